#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "daemon/install_state.h"
#include "daemon/runner.h"
#include "platform/system.h"

// Installing the daemon and tool shipped beside the application into the
// per-user install folder. Every caller holds the install lock (jobs.h).
namespace corvane::daemon {

inline constexpr int kReplaceAttempts = 50;
inline constexpr std::chrono::milliseconds kReplacePause{200};
inline constexpr std::chrono::seconds kOldDaemonWait{15};
inline constexpr std::chrono::milliseconds kOldDaemonCheck{200};

// Stops the running daemon, copies the shipped files, waits for the old
// daemon's moved-aside file to go and starts the daemon from the install
// folder. When the copy fails, the daemon that was installed is started again.
std::expected<StartOutcome, std::string> install_bundled_daemon(platform::System& sys, const InstallState& state,
                                                                const std::optional<std::string>& default_model);

// Copies the shipped daemon and tool into the install folder (temporary name,
// then a replacing rename). Gives the installed tool's path.
std::expected<std::string, std::string> copy_bundled_binaries(platform::System& sys);

// Deletes temporary and moved-aside files ("vaned.tmp-", "vaned.old-",
// "corv.tmp-", "corv.old-") of any process from the folder.
void clean_stale_files(platform::System& sys, const std::string& folder);

}  // namespace corvane::daemon
