#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "platform/system.h"

namespace corvane::platform {

struct ReplacePolicy {
  int attempts;
  std::chrono::milliseconds pause;
};

// Moves `temporary` over `target`. When the target cannot be replaced with a
// retryable error (a program runs from it), the target is moved aside to
// aside_name(attempt) and the move retried; the moved-aside file is deleted when
// possible. Attempts are `policy.pause` apart. The error is the first one that
// is not retryable, or the last one of the final attempt. The temporary file is
// left where it is on failure.
std::expected<void, OsError> replace_file(FileSystem& fs, Clock& clock, const std::string& temporary,
                                          const std::string& target,
                                          const std::function<std::string(int attempt)>& aside_name,
                                          ReplacePolicy policy);

}  // namespace corvane::platform
