#include "updater/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/replace_file.h"

namespace corvane::updater {

namespace fs = std::filesystem;

namespace {

std::string os_text(const std::string& what, int e) {
  return what + ": " + std::strerror(e) + " (os error " + std::to_string(e) + ")";
}

bool sync_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void step(const InstallJob& job, Step s) {
  if (job.at_step) job.at_step(s);
}

// The name of the version folder `current` leads to, none when it leads nowhere in versions/.
std::optional<std::string> current_version(const Layout& layout) {
  std::error_code ec, versions_ec;
  const fs::path real = fs::canonical(layout.current(), ec);
  const fs::path versions = fs::canonical(layout.versions(), versions_ec);
  if (ec || versions_ec || real.parent_path() != versions) return std::nullopt;
  return real.filename().string();
}

// A fresh name beside the versions for folder `name` to be moved to before it
// is removed (remove_leftovers clears any left behind).
std::string aside_path(const Layout& layout, const std::string& name) {
  return layout.versions() + "/.old-" + name + "-" + platform::fresh_suffix();
}

// Removes version folders but those in `keep` and those a process runs from.
// Each is first renamed to a hidden work name, so a removal cut short leaves a
// leftover for remove_leftovers, never part of a version.
void remove_old_versions(const InstallJob& job, const std::vector<std::string>& keep) {
  const auto log = [](const std::string& line) { std::cerr << line << std::endl; };
  auto running = job.running ? job.running() : running_executables();
  if (!running) return log("old versions are kept: " + running.error());
  std::error_code ec;
  const fs::path versions = fs::canonical(job.layout.versions(), ec);
  if (ec) return log(os_text("old versions are kept: read " + job.layout.versions(), ec.value()));

  std::vector<std::string> names;
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") || std::ranges::find(keep, name) != keep.end()) continue;
    // Only a folder of its own is a version: a link is never followed out of versions/.
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
    const std::string inside = (versions / name).string() + "/";
    if (std::ranges::any_of(*running, [&](const std::string& exe) { return exe.starts_with(inside); })) continue;
    names.push_back(name);
  }
  if (ec) return log(os_text("old versions are kept: read " + job.layout.versions(), ec.value()));

  for (const std::string& name : names) {
    const std::string dir = job.layout.versions() + "/" + name;
    const std::string aside = aside_path(job.layout, name);
    if (::rename(dir.c_str(), aside.c_str()) != 0) {
      log(os_text("removing the old version " + dir + " failed", errno));
      continue;
    }
    std::error_code removed;
    fs::remove_all(aside, removed);
    if (removed) log(os_text("removing the old version " + dir + " failed", removed.value()));
  }
}

}  // namespace

std::expected<std::vector<std::string>, std::string> running_executables() {
  std::error_code ec;
  std::vector<std::string> executables;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code link_ec;  // another user's process, or one that just ended
    const fs::path exe = fs::read_symlink(it->path() / "exe", link_ec);
    if (!link_ec) executables.push_back(exe.string());
  }
  if (ec) return std::unexpected(os_text("list /proc", ec.value()));
  return executables;
}

std::optional<Layout> find_layout(const std::string& running_executable) {
  const fs::path exe(running_executable);
  const fs::path version_dir = exe.parent_path();
  if (version_dir.parent_path().filename() != "versions") return std::nullopt;
  Layout layout{version_dir.parent_path().parent_path().string()};
  std::error_code ec;
  if (!fs::is_symlink(layout.current(), ec)) return std::nullopt;
  return layout;
}

bool user_writable(const Layout& layout) {
  return ::access(layout.root.c_str(), W_OK | X_OK) == 0 && ::access(layout.versions().c_str(), W_OK | X_OK) == 0;
}

void remove_leftovers(const Layout& layout) {
  std::error_code ec;
  for (const auto& dir : {layout.root, layout.versions()}) {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".download-") || name.starts_with(".unpack-") || name.starts_with(".old-") ||
          name == ".current-new") {
        remove_tree(it->path().string());
      }
    }
  }
}

std::expected<void, std::string> install_package(const InstallJob& job) {
  const Layout& layout = job.layout;
  const std::string& version = job.release.version;
  if (!parse_version(version)) return std::unexpected("not a release version: " + version);

  Fd package;
  package.fd = ::open(job.package_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (package.fd < 0) return std::unexpected(os_text("open " + job.package_path, errno));
  if (auto ok = verify_fd(package.fd, job.signature, job.key, job.max_package_bytes); !ok) return ok;
  if (auto ok = check_trusted_comment(job.signature.trusted_comment, job.release); !ok) return ok;
  step(job, Step::Verified);

  const std::string target = layout.versions() + "/" + version;
  std::error_code ec;
  if (fs::equivalent(layout.current(), target, ec)) {
    ::unlink(job.package_path.c_str());
    return {};  // installed before; a restart has not happened yet
  }

  const std::optional<std::string> previous = current_version(layout);

  std::string unpack_dir = layout.versions() + "/.unpack-" + version + "-XXXXXX";
  if (::mkdtemp(unpack_dir.data()) == nullptr) return std::unexpected(os_text("create " + unpack_dir, errno));
  auto unpacked = unpack_package(package.fd, unpack_dir, job.rules, [&](const std::string&) {
    step(job, Step::FileWritten);
  });
  if (!unpacked) {
    remove_tree(unpack_dir);
    return unpacked;
  }
  step(job, Step::Unpacked);

  // A folder of this version that `current` does not name (an earlier,
  // unfinished attempt) is moved aside, then removed.
  std::string replaced;
  if (fs::exists(fs::symlink_status(target, ec))) {
    replaced = aside_path(layout, version);
    if (::rename(target.c_str(), replaced.c_str()) != 0) {
      const int e = errno;
      remove_tree(unpack_dir);
      return std::unexpected(os_text("move " + target, e));
    }
  }
  if (::rename(unpack_dir.c_str(), target.c_str()) != 0 || !sync_dir(layout.versions())) {
    const int e = errno;
    remove_tree(unpack_dir);
    return std::unexpected(os_text("install " + target, e));
  }
  step(job, Step::InPlace);

  const std::string link = layout.root + "/.current-new";
  ::unlink(link.c_str());
  if (::symlink(("versions/" + version).c_str(), link.c_str()) != 0) {
    return std::unexpected(os_text("create " + link, errno));
  }
  step(job, Step::LinkMade);
  if (::rename(link.c_str(), layout.current().c_str()) != 0) {
    const int e = errno;
    ::unlink(link.c_str());
    return std::unexpected(os_text("switch " + layout.current(), e));
  }
  sync_dir(layout.root);
  step(job, Step::Switched);

  ::unlink(job.package_path.c_str());
  if (!replaced.empty()) remove_tree(replaced);
  std::vector<std::string> keep{version};
  if (previous) keep.push_back(*previous);
  remove_old_versions(job, keep);
  return {};
}

}  // namespace corvane::updater
