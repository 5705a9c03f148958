#pragma once

#include <string>

namespace corvane::platform {

// An operating-system failure: the system's code and its description.
struct OsError {
  int code = 0;
  std::string message;

  // "<description> (os error <code>)".
  std::string text() const;

  // The error of errno value `code`, described by the system.
  static OsError from_errno(int code);

  // Permission denied, or the file is busy (the platform's answer for a file
  // that a running program holds): a replacement may succeed later.
  bool retryable() const;

  bool not_found() const;
};

}  // namespace corvane::platform
