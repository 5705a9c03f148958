#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/system.h"

// The daemon's service facts. Here the daemon runs as a systemd user unit.
namespace corvane::daemon {

struct DaemonService {
  std::string kind;
  std::string name;
  std::string definition_path;
  std::optional<std::string> log_path;
};

nlohmann::ordered_json to_json(const DaemonService& service);

// The unit file "vaned.service" in "systemd/user" of the configuration folder
// (XDG_CONFIG_HOME when not blank, else ".config" in the profile folder).
std::string task_definition_path(platform::System& sys);
std::string task_definition_path();

DaemonService daemon_service(platform::System& sys);
DaemonService daemon_service();

}  // namespace corvane::daemon
