#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace corvane::platform {

std::string OsError::text() const { return message + " (os error " + std::to_string(code) + ")"; }

OsError OsError::from_errno(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return OsError{code, msg};
}

bool OsError::retryable() const {
  return code == EACCES || code == EPERM || code == ETXTBSY || code == EBUSY;
}

bool OsError::not_found() const { return code == ENOENT || code == ENOTDIR; }

}  // namespace corvane::platform
