#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/system.h"

// Finding the daemon's installations and deciding the install plan. Nothing
// here is cached, written or locked; every call looks afresh.
namespace corvane::daemon {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "v1.2.3-rc.1" -> 1.2.3: white space trimmed, leading "v"s removed, cut at
// the first "-" or "+", three dot-separated decimal numbers (more are ignored).
std::optional<Version> parse_version(std::string_view text);

// Trimmed and without leading "v"s: the form in which versions are reported.
std::string normalize_version(std::string_view text);

// The daemon version this build ships ("0.9.10").
std::string bundled_daemon_version();

enum class InstallPlan { UseInstalled, InstallBundled, BrewOutdated, Nothing };
enum class InstallSource { Bundled, Brew, Curl, Path };

std::string to_string(InstallPlan plan);
std::string to_string(InstallSource source);

struct Installation {
  std::string corv;
  std::optional<std::string> vaned;
  std::optional<std::string> version;
  InstallSource source = InstallSource::Path;
};

struct InstallState {
  std::optional<std::string> bundled_version;
  std::optional<Installation> installed;
  InstallPlan plan = InstallPlan::Nothing;
  std::string install_dir;
  std::optional<std::string> active_corv;
};

// Reply of find_daemon.
struct DaemonLocation {
  std::optional<std::string> vaned;
  std::optional<std::string> corv;
  bool brew = false;
};

nlohmann::ordered_json to_json(const Installation& installation);
nlohmann::ordered_json to_json(const InstallState& state);
nlohmann::ordered_json to_json(const DaemonLocation& location);

// The shipped executable `name` beside the running application, when it is a
// regular file.
std::optional<std::string> bundled_binary(platform::System& sys, std::string_view name);
std::optional<std::string> bundled_binary(std::string_view name);

// ".corvane/bin" in the profile folder (relative when HOME is unusable).
std::string default_install_dir(platform::System& sys);
std::string default_install_dir();

// The first executable `name` in the absolute PATH folders, skipping the
// application's own folder: a regular file, with an execute bit when
// `needs_exec_bit`.
std::optional<std::string> find_on_path(platform::System& sys, std::string_view name, bool needs_exec_bit = false);
std::optional<std::string> find_on_path(std::string_view name);

// Homebrew / install-script / plain PATH copy, from the copy's path as found,
// its canonical form, and whether a Homebrew cask folder for corv exists.
InstallSource classify_path_copy(std::string_view path, std::string_view canonical, bool cask_present);
InstallSource classify_path_copy(platform::System& sys, const std::string& path);

// One installation: the tool, the daemon that goes with it and the version the
// tool reports (asked with a time limit; a tool that does not answer in time
// has no version).
Installation probe_installation(platform::System& sys, const std::string& tool_path, InstallSource source);

InstallState probe_install_state(platform::System& sys);
InstallState probe_install_state();

// The tool that daemon and assistant operations run with.
std::optional<std::string> cli_to_use(platform::System& sys);
std::optional<std::string> cli_to_use();

DaemonLocation find_daemon(platform::System& sys);
DaemonLocation find_daemon();

}  // namespace corvane::daemon
