#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/feed.h"
#include "updater/minisign.h"
#include "updater/package.h"

namespace corvane::updater {

inline constexpr const char* kAppExecutable = "Corvane";

// Where an updatable installation lives:
//   <root>/versions/<version>/Corvane   one folder per installed version
//   <root>/current -> versions/<version> the stable path, a symbolic link
// The launcher, the autostart entry and the link-scheme entry run
// <root>/current/Corvane; an update switches `current` in one rename.
struct Layout {
  std::string root;
  std::string versions() const { return root + "/versions"; }
  std::string current() const { return root + "/current"; }
  std::string stable_executable() const { return current() + "/" + kAppExecutable; }
  // Where a package is downloaded to before it is checked.
  std::string download_path(const std::string& version) const { return root + "/.download-" + version; }
};

// The layout the executable at `running_executable` (its real path) runs from:
// its folder sits in a folder named "versions" whose parent holds the link
// `current`. None otherwise (a build folder, a system-wide install).
std::optional<Layout> find_layout(const std::string& running_executable);

// Whether this user may write the layout's root and versions folder.
bool user_writable(const Layout& layout);

// The executables of the processes this user may look at: the targets of
// /proc/<pid>/exe that can be read. An error when /proc cannot be listed.
std::expected<std::vector<std::string>, std::string> running_executables();

// The steps of an installation, in order; an installation stopped after any of
// them leaves `current` on a complete version.
enum class Step { Verified, FileWritten, Unpacked, InPlace, LinkMade, Switched };

struct InstallJob {
  Layout layout;
  std::string package_path;
  Signature signature;
  PublicKey key;
  Release release;  // what the trusted comment must name; its version names the folder
  uint64_t max_package_bytes = 0;
  PackageRules rules;
  std::function<void(Step)> at_step;  // for tests
  // What runs, asked once `current` was switched; tests replace it.
  std::function<std::expected<std::vector<std::string>, std::string>()> running = running_executables;
};

// Checks the package's signature and trusted comment, unpacks it into
// versions/<version> and points `current` at it. A version that `current`
// already names is left as it is.
// Once switched, removes the other version folders but the one `current`
// named before and those a process still runs from (by `job.running`). Hidden
// work folders and links in versions/ are left alone. A folder that cannot be
// removed is reported on standard error, one line each; the installation
// still succeeded.
std::expected<void, std::string> install_package(const InstallJob& job);

// Removes what an interrupted installation left: partial downloads, unpacked
// folders never moved into place, a link never switched, replaced folders.
void remove_leftovers(const Layout& layout);

}  // namespace corvane::updater
