/*
 * Implements the test helpers: a temporary folder and a working-folder guard that undo themselves
 * on destruction, plain file reads and writes through standard streams, and the overridden methods
 * of BusyFileSystem and ShortLimitRunner. Those two methods inject a refusal or a shorter time
 * limit and then forward to the real system.
 */
#include "core/platform/test_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::testing {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, hence the writable buffer; a failure throws
  // rather than leaving an empty path.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::string& dir) : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  // Restoring uses the non-throwing overload for the same reason.
  std::filesystem::current_path(previous_, ec);
}

void write_file(const std::string& path, const std::string& bytes, unsigned mode) {
  // The chmod after the write sets the given mode exactly, whatever the process umask; the default
  // mode is 0644.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symbolic link still counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::vector<std::string> list_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so names are sorted to make listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<void, platform::OsError> BusyFileSystem::rename(const std::string& from, const std::string& to) {
  // Recorded before deciding, so refused renames appear in the log too.
  renames.emplace_back(from, to);
  // A negative busy_renames never counts down and refuses every time; for example 2 refuses two
  // matching renames and lets the third through.
  if (to == busy_target && (busy_from.empty() || from == busy_from) && busy_renames != 0) {
    if (busy_renames > 0) --busy_renames;
    return std::unexpected(platform::OsError::from_errno(busy_error));
  }
  return real_.rename(from, to);
}

std::expected<void, platform::OsError> BusyFileSystem::remove(const std::string& p) {
  const std::string name = std::filesystem::path(p).filename().string();
  // undeletable() is asked only for names with the prefix, and never when the prefix is empty.
  if (!undeletable_prefix.empty() && name.starts_with(undeletable_prefix) && undeletable()) {
    return std::unexpected(platform::OsError::from_errno(EACCES));
  }
  return real_.remove(p);
}

std::expected<platform::RunResult, platform::OsError> ShortLimitRunner::run(const platform::RunRequest& r) {
  platform::RunRequest shorter = r;
  // Only runs that have a time limit are touched, and std::min never lengthens one; an empty
  // which_ picks every run.
  if (shorter.time_limit && (!which_ || which_(r))) shorter.time_limit = std::min(*shorter.time_limit, limit_);
  return platform::real_system().runner.run(shorter);
}

// busy_fs is declared before fs and runner, so it exists before fs points at it; by default both
// pointers aim at the doubles.
TestSystem::TestSystem() : busy_fs(platform::real_system().fs), fs(&busy_fs), runner(&short_runner) {}

}  // namespace corvane::testing
