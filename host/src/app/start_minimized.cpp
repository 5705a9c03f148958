/*
 * Keeps the start-minimized setting as the presence of a marker file named `start-minimized` in
 * the configuration folder: the path helper builds its location, the check treats a regular file
 * there as on, and the setter writes or removes it. Each overload without a folder asks
 * platform::app_config_dir and hands the answer to the overload that takes one, so the
 * folder-taking forms work with any folder.
 */
#include "app/start_minimized.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/folders.h"

namespace corvane::app {

namespace fs = std::filesystem;

namespace {

// Joins the system's message for the code with the number, as in "<message> (os error N)".
std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Uses only the numeric value, so a filesystem error reads the same way as an errno from a failed
// stream.
std::string error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace

std::optional<std::string> start_minimized_marker_path(const std::optional<std::string>& config_dir) {
  if (!config_dir) return std::nullopt;
  return (fs::path(*config_dir) / "start-minimized").string();
}

std::optional<std::string> start_minimized_marker_path() {
  return start_minimized_marker_path(platform::app_config_dir());
}

bool start_minimized_enabled(const std::optional<std::string>& config_dir) {
  auto path = start_minimized_marker_path(config_dir);
  if (!path) return false;
  std::error_code ec;
  // The error_code overload turns any stat failure into false instead of throwing; links are
  // followed, so a link to a regular file counts as on.
  return fs::is_regular_file(*path, ec);
}

bool start_minimized_enabled() { return start_minimized_enabled(platform::app_config_dir()); }

std::expected<void, std::string> set_start_minimized(bool minimized, const std::optional<std::string>& config_dir) {
  auto path = start_minimized_marker_path(config_dir);
  if (!path) return std::unexpected("no config dir");
  std::error_code ec;
  if (minimized) {
    const fs::path parent = fs::path(*path).parent_path();
    if (!parent.empty()) {
      // create_directories succeeds without error when the folder already exists.
      fs::create_directories(parent, ec);
      if (ec) return std::unexpected(error_text(ec));
    }
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(os_error_text(errno));
    out << "1\n";
    out.close();
    // close flushes, and a failed flush sets the fail bit; when errno is still zero the text falls
    // back to EIO, so a failed write never returns success.
    if (!out) return std::unexpected(os_error_text(errno ? errno : EIO));
    return {};
  }
  // symlink_status does not follow links, so a link in the marker's place is removed itself rather
  // than its target; a stat error or a missing marker counts as already off.
  const fs::file_status st = fs::symlink_status(*path, ec);
  if (ec || !fs::exists(st)) return {};
  // A folder in the marker's place is not removed: the delete fails as a file delete would.
  if (fs::is_directory(st)) return std::unexpected(os_error_text(EISDIR));
  // remove answers false with no error when the file is already gone, which is also success.
  if (!fs::remove(*path, ec) && ec) return std::unexpected(error_text(ec));
  return {};
}

std::expected<void, std::string> set_start_minimized(bool minimized) {
  return set_start_minimized(minimized, platform::app_config_dir());
}

}  // namespace corvane::app
