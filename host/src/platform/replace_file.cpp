#include "platform/replace_file.h"

#include <cerrno>
#include <random>

#include "platform/paths.h"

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

std::string fresh_suffix() {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(8, ' ');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

std::string ReplaceFailure::text(const std::string& target) const {
  switch (step) {
    case ReplaceStep::Write: return "write " + temporary + ": " + error.text();
    case ReplaceStep::Check: return "rename into " + target + ": the file changed meanwhile";
    case ReplaceStep::Rename: return "rename into " + target + ": " + error.text();
    case ReplaceStep::Flush: return "flush " + folder + ": " + error.text();
  }
  return error.text();
}

std::expected<void, ReplaceFailure> replace_beside(FileSystem& fs, const std::string& target,
                                                   const std::string& bytes, std::optional<unsigned> mode,
                                                   const std::function<bool()>& still_current) {
  const std::string parent = parent_path(kNativeStyle, target).value_or("/");
  const std::string folder = parent.empty() ? "." : parent;
  const auto failure = [&](ReplaceStep step, const std::string& temporary, OsError error = {}) {
    return std::unexpected(ReplaceFailure{step, temporary, folder, std::move(error)});
  };
  std::string temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = target + "." + fresh_suffix() + ".tmp";
    auto written = fs.create_file_synced(temporary, bytes, mode);
    if (written) break;
    // Someone else's file stands at that name: leave it alone and pick another.
    if (written.error().at_create && written.error().error.code == EEXIST && attempt < 16) continue;
    if (!written.error().at_create) (void)fs.remove(temporary);
    return failure(ReplaceStep::Write, temporary, written.error().error);
  }
  if (still_current && !still_current()) {
    (void)fs.remove(temporary);
    return failure(ReplaceStep::Check, temporary);
  }
  if (auto r = fs.rename(temporary, target); !r) {
    (void)fs.remove(temporary);
    return failure(ReplaceStep::Rename, temporary, r.error());
  }
  if (auto r = fs.sync_dir(folder); !r) return failure(ReplaceStep::Flush, temporary, r.error());
  return {};
}

}  // namespace corvane::platform
