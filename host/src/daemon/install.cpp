/*
 * Installs the daemon (vaned) and the tool (corv) shipped beside the application into the per-user
 * install folder. copy_bundled_binaries writes each file under a "tmp-" name and then replaces the
 * target through replace_file, which is given a namer for "old-" aside names. clean_stale_files
 * deletes such leftovers from any process. install_bundled_daemon stops the running daemon with a
 * tool, copies the files, waits until the old daemon's aside file can be deleted and starts the
 * new daemon with run_cli_up. If the copy fails, it restarts the previous installation.
 */
#include "daemon/install.h"

#include <array>
#include <string_view>

#include "daemon/common.h"
#include "platform/paths.h"
#include "platform/replace_file.h"
#include "platform/text.h"

namespace corvane::daemon {

using detail::exe;
using detail::join;
using platform::kNativeStyle;

namespace {

// Names are matched after lossy UTF-8 conversion, so a name that is not valid UTF-8 can still
// match by its readable start.
constexpr std::array<std::string_view, 4> kStalePrefixes{"vaned.old-", "vaned.tmp-", "corv.old-", "corv.tmp-"};

bool moved_aside_daemon_present(platform::System& sys, const std::string& folder) {
  auto names = sys.fs.list_dir(folder);
  if (!names) return false;
  for (const auto& name : *names) {
    // Only vaned's moved-aside files are waited for; corv's are not.
    if (name.starts_with("vaned.old-")) return true;
  }
  return false;
}

// Waits until no moved-aside daemon file is left (the old daemon has ended and
// its file could be deleted), at most kOldDaemonWait.
void wait_for_old_daemon(platform::System& sys, const std::string& folder) {
  // Each round first deletes what it can. A file that cannot be removed yet keeps the loop polling
  // every kOldDaemonCheck, and reaching the deadline simply returns without an error.
  const auto deadline = sys.clock.now() + kOldDaemonWait;
  for (;;) {
    clean_stale_files(sys, folder);
    if (!moved_aside_daemon_present(sys, folder)) return;
    if (sys.clock.now() >= deadline) return;
    sys.clock.sleep_for(kOldDaemonCheck);
  }
}

}  // namespace

void clean_stale_files(platform::System& sys, const std::string& folder) {
  auto names = sys.fs.list_dir(folder);
  if (!names) return;
  for (const auto& name : *names) {
    const std::string text = platform::lossy_utf8(name);
    for (auto prefix : kStalePrefixes) {
      if (text.starts_with(prefix)) {
        (void)sys.fs.remove(join(folder, name));
        break;
      }
    }
  }
}

std::expected<std::string, std::string> copy_bundled_binaries(platform::System& sys) {
  const std::string folder = default_install_dir(sys);
  // Without a profile folder the install folder would be relative to wherever
  // the application happens to run; executables are never copied there.
  if (!platform::is_absolute_path(kNativeStyle, folder)) {
    return std::unexpected("refusing to install into the relative folder " + folder + ": HOME is not an absolute path");
  }
  if (auto made = sys.fs.create_directories(folder); !made) {
    return std::unexpected("mkdir " + folder + ": " + made.error().text());
  }
  // Leftovers of earlier runs are cleared before new temporary names are created.
  clean_stale_files(sys, folder);

  // The process id in the temporary and aside names keeps names made by different processes apart.
  const std::string pid = std::to_string(sys.self.pid());
  // vaned is copied before corv, so a failure on corv leaves the new daemon beside the old tool.
  for (const std::string_view name : {"vaned", "corv"}) {
    const auto source = bundled_binary(sys, name);
    if (!source) return std::unexpected("this build carries no " + std::string(name) + " sidecar");
    const std::string target = join(folder, exe(name));
    auto bytes = sys.fs.read_file(*source);
    if (!bytes) return std::unexpected("read " + *source + ": " + bytes.error().text());

    const std::string temporary = platform::with_extension(kNativeStyle, target, "tmp-" + pid);
    // The mode 0755 makes the copy executable. The file is synced before the rename, so the target
    // is never replaced by unwritten content.
    if (auto written = sys.fs.write_file_synced(temporary, *bytes, 0755); !written) {
      const char* step = written.error().at_create ? "create " : "write ";
      return std::unexpected(step + temporary + ": " + written.error().error.text());
    }
    // The attempt number keeps the aside names of one replacement distinct across retries: attempt
    // 2 gives "old-<pid>-2".
    const auto aside = [&](int attempt) {
      return platform::with_extension(kNativeStyle, target, "old-" + pid + "-" + std::to_string(attempt));
    };
    auto replaced = platform::replace_file(sys.fs, sys.clock, temporary, target, aside,
                                           {kReplaceAttempts, kReplacePause});
    if (!replaced) {
      (void)sys.fs.remove(temporary);
      return std::unexpected("install " + target + ": " + replaced.error().text());
    }
  }
  return join(folder, exe("corv"));
}

std::expected<StartOutcome, std::string> install_bundled_daemon(platform::System& sys, const InstallState& state,
                                                                const std::optional<std::string>& default_model) {
  // bundled_version is set only when both shipped files are present.
  if (!state.bundled_version) return std::unexpected(std::string("this build carries no daemon to install"));

  // The daemon is stopped with the installed tool if there is one, otherwise with the shipped
  // tool.
  std::optional<std::string> stopper = state.installed ? std::optional(state.installed->corv) : bundled_binary(sys, "corv");
  if (stopper) (void)run_cli(sys, *stopper, {"down"});  // whatever it answers, the copy goes ahead

  auto copied = copy_bundled_binaries(sys);
  if (!copied) {
    if (state.installed) {
      // The previous installation is started again without installing (last argument false). Its
      // success is only mentioned in the error text.
      auto again = run_cli_up(sys, state.installed->corv, default_model, false);
      if (again && again->ok) return std::unexpected(copied.error() + ". The daemon that was installed is running again.");
    }
    return std::unexpected(copied.error());
  }

  // The new daemon is started only after the old daemon's aside file is gone or the wait has run
  // out.
  wait_for_old_daemon(sys, default_install_dir(sys));
  return run_cli_up(sys, *copied, default_model, true);
}

}  // namespace corvane::daemon
