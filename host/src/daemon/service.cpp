#include "daemon/service.h"

#include "daemon/common.h"
#include "daemon/connection.h"

namespace corvane::daemon {

using detail::join;

nlohmann::ordered_json to_json(const DaemonService& s) {
  nlohmann::ordered_json j;
  j["kind"] = s.kind;
  j["name"] = s.name;
  j["definition_path"] = s.definition_path;
  j["log_path"] = s.log_path ? nlohmann::ordered_json(*s.log_path) : nlohmann::ordered_json(nullptr);
  return j;
}

std::string task_definition_path(platform::System& sys) {
  std::string config = detail::env_not_blank(sys.env, "XDG_CONFIG_HOME")
                           .value_or(join(detail::profile_dir(sys.env), ".config"));
  return join(join(join(config, "systemd"), "user"), "vaned.service");
}

DaemonService daemon_service(platform::System& sys) {
  const NodeConnection c = resolve_node_connection(sys);
  return DaemonService{"systemd-user", "vaned", task_definition_path(sys), join(c.data_dir, "vaned.log")};
}

std::string task_definition_path() { return task_definition_path(platform::real_system()); }
DaemonService daemon_service() { return daemon_service(platform::real_system()); }

}  // namespace corvane::daemon
