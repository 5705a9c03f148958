/*
 * Runs the daemon's start, upgrade and restart jobs. Each job takes the single process-wide
 * install lock, probes the install state afresh under it, and then installs, starts or stops the
 * daemon through the tool. This way two jobs in one process never copy files or run these steps at
 * the same time. Failures come back as texts. Start and upgrade give run_cli_up's StartOutcome,
 * and restart gives the tool's combined output.
 */
#include "daemon/jobs.h"

#include "daemon/install.h"
#include "daemon/install_state.h"
#include "platform/text.h"

namespace corvane::daemon {

std::mutex& install_lock() {
  // A function-local static is created once, on first use, and that creation is thread-safe. The
  // same mutex serves every job.
  static std::mutex lock;
  return lock;
}

namespace {

std::string up_failed(const std::string& output) {
  // The tool's output is trimmed of surrounding white space before it is appended.
  return "corv up failed: " + std::string(platform::trim_unicode(output));
}

}  // namespace

std::expected<StartOutcome, std::string> start_daemon_job(platform::System& sys,
                                                          std::optional<std::string> default_model) {
  std::lock_guard hold(install_lock());
  const InstallState state = probe_install_state(sys);
  switch (state.plan) {
    case InstallPlan::InstallBundled: {
      // The files are copied and the daemon is started with install set, but no running daemon is
      // stopped first, unlike in install_bundled_daemon.
      auto corv = copy_bundled_binaries(sys);
      if (!corv) return std::unexpected(corv.error());
      return run_cli_up(sys, *corv, default_model, true);
    }
    case InstallPlan::UseInstalled:
    case InstallPlan::BrewOutdated:
      // For these plans active_corv is set only when an installation was found.
      if (!state.active_corv) return std::unexpected(std::string("no corv to start the daemon with"));
      return run_cli_up(sys, *state.active_corv, default_model, false);
    case InstallPlan::Nothing:
      break;
  }
  // Only the Nothing plan reaches this point.
  return std::unexpected(std::string("this build carries no daemon and none is installed — install vaned first"));
}

std::expected<StartOutcome, std::string> upgrade_daemon_job(platform::System& sys,
                                                            std::optional<std::string> default_model) {
  std::lock_guard hold(install_lock());
  const InstallState state = probe_install_state(sys);
  if (!state.bundled_version) return std::unexpected(std::string("this build carries no daemon to install"));
  // A Homebrew installation is refused whatever its version.
  if (state.installed && state.installed->source == InstallSource::Brew) {
    return std::unexpected(std::string("vaned is installed with Homebrew — run `brew upgrade --cask corv` instead"));
  }
  return install_bundled_daemon(sys, state, default_model);
}

std::expected<std::string, std::string> restart_daemon_job(platform::System& sys,
                                                           std::optional<std::string> default_model) {
  std::lock_guard hold(install_lock());
  const InstallState state = probe_install_state(sys);
  // With nothing installed but a daemon shipped, the restart becomes a full install. A
  // StartOutcome that is not ok is turned into error text.
  if (!state.installed && state.bundled_version) {
    auto outcome = install_bundled_daemon(sys, state, default_model);
    if (!outcome) return std::unexpected(outcome.error());
    if (!outcome->ok) return std::unexpected(up_failed(outcome->output));
    return outcome->output;
  }

  const auto corv = cli_to_use(sys);
  if (!corv) return std::unexpected(std::string("corv not found — install it first"));
  // down must succeed before up runs. A failed down ends the job and leaves the daemon as it is.
  auto down = run_cli(sys, *corv, {"down"});
  if (!down) return std::unexpected(down.error());
  if (!down->success) return std::unexpected("corv down failed: " + std::string(platform::trim_unicode(down->output)));

  // The support check runs only when a model is given, and the model is passed only if the tool
  // supports it.
  const bool supported = default_model && cli_supports_default_model(sys, *corv);
  auto up = run_cli(sys, *corv, up_arguments(default_model, supported));
  if (!up) return std::unexpected(up.error());
  if (!up->success) return std::unexpected(up_failed(up->output));
  // The texts are joined with down's output first.
  return down->output + up->output;
}

std::expected<StartOutcome, std::string> start_daemon_job(std::optional<std::string> default_model) {
  return start_daemon_job(platform::real_system(), std::move(default_model));
}
std::expected<StartOutcome, std::string> upgrade_daemon_job(std::optional<std::string> default_model) {
  return upgrade_daemon_job(platform::real_system(), std::move(default_model));
}
std::expected<std::string, std::string> restart_daemon_job(std::optional<std::string> default_model) {
  return restart_daemon_job(platform::real_system(), std::move(default_model));
}

}  // namespace corvane::daemon
