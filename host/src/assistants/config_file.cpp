#include "assistants/config_file.h"

#include <cerrno>
#include <map>
#include <memory>
#include <random>

#include "platform/paths.h"

namespace corvane::assistants {

std::unique_lock<std::mutex> lock_config_file(const std::string& target) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;  // a handful of paths; kept for the process
  std::mutex* lock = nullptr;
  {
    std::lock_guard guard(registry_mutex);
    auto& slot = locks[target];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();
  }
  return std::unique_lock(*lock);
}

namespace {

std::string fresh_suffix() {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(8, ' ');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

std::expected<void, ReplaceFailure> replace_beside(platform::FileSystem& fs, const std::string& target,
                                                   const std::string& bytes, std::optional<unsigned> mode) {
  std::string temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = target + "." + fresh_suffix() + ".tmp";
    auto written = fs.create_file_synced(temporary, bytes, mode);
    if (written) break;
    // Someone else's file stands at that name: leave it alone and pick another.
    if (written.error().at_create && written.error().error.code == EEXIST && attempt < 16) continue;
    if (!written.error().at_create) (void)fs.remove(temporary);
    return std::unexpected(ReplaceFailure{ReplaceStep::Write, temporary, written.error().error});
  }
  if (auto r = fs.rename(temporary, target); !r) {
    (void)fs.remove(temporary);
    return std::unexpected(ReplaceFailure{ReplaceStep::Rename, temporary, r.error()});
  }
  const std::string folder = platform::parent_path(platform::kNativeStyle, target).value_or("/");
  if (auto r = fs.sync_dir(folder.empty() ? "." : folder); !r)
    return std::unexpected(ReplaceFailure{ReplaceStep::Flush, temporary, r.error()});
  return {};
}

}  // namespace corvane::assistants
