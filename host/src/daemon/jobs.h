#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/runner.h"
#include "platform/system.h"

// The daemon jobs behind start_daemon, upgrade_daemon and restart_daemon. Each
// holds the process-wide install lock from before its install-state probe until
// its result is complete; the lock is released on every path, exceptions too.
namespace corvane::daemon {

// The one lock that serialises the jobs and the relocation at start-up.
std::mutex& install_lock();

std::expected<StartOutcome, std::string> start_daemon_job(platform::System& sys,
                                                          std::optional<std::string> default_model);
std::expected<StartOutcome, std::string> start_daemon_job(std::optional<std::string> default_model);

std::expected<StartOutcome, std::string> upgrade_daemon_job(platform::System& sys,
                                                            std::optional<std::string> default_model);
std::expected<StartOutcome, std::string> upgrade_daemon_job(std::optional<std::string> default_model);

// The text the tool printed (`down`, then `up`).
std::expected<std::string, std::string> restart_daemon_job(platform::System& sys,
                                                           std::optional<std::string> default_model);
std::expected<std::string, std::string> restart_daemon_job(std::optional<std::string> default_model);

}  // namespace corvane::daemon
