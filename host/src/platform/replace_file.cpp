#include "platform/replace_file.h"

namespace corvane::platform {

std::expected<void, OsError> replace_file(FileSystem& fs, Clock& clock, const std::string& temporary,
                                          const std::string& target,
                                          const std::function<std::string(int attempt)>& aside_name,
                                          ReplacePolicy policy) {
  OsError last{};
  for (int attempt = 0; attempt < policy.attempts; ++attempt) {
    if (attempt > 0) clock.sleep_for(policy.pause);
    auto moved = fs.rename(temporary, target);
    if (moved) return {};
    if (!moved.error().retryable()) return std::unexpected(moved.error());
    last = moved.error();
    if (!fs.stat(target)) continue;

    const std::string aside = aside_name(attempt);
    if (!fs.rename(target, aside)) continue;
    auto second = fs.rename(temporary, target);
    if (second) {
      (void)fs.remove(aside);  // fails while a program still runs from it
      return {};
    }
    (void)fs.rename(aside, target);
    if (!second.error().retryable()) return std::unexpected(second.error());
    last = second.error();
  }
  return std::unexpected(last);
}

}  // namespace corvane::platform
