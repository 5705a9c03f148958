#pragma once

#include "app/bridge.h"

namespace corvane::desktop {

class DesktopApp;

// What the command bridge reaches of the running application: the window, the
// pending enrolment code, the tray, the marker, the daemon's management and the
// assistants' tool registration.
class AppBridgeHost : public app::BridgeHost {
 public:
  explicit AppBridgeHost(DesktopApp& app) : app_(app) {}

  void show_window() override;
  std::optional<std::string> take_pending_code() override;
  bool start_minimized_enabled() override;
  std::expected<void, std::string> set_start_minimized(bool minimized) override;
  bool updater_enabled() override;
  std::expected<void, std::string> tray_apply(const tray::TrayModel& model) override;

  nlohmann::ordered_json node_connection() override;
  nlohmann::ordered_json daemon_service() override;
  app::JsonResult read_daemon_config() override;
  nlohmann::ordered_json daemon_config_mtime() override;

  nlohmann::ordered_json install_state() override;
  nlohmann::ordered_json find_daemon() override;
  app::JsonResult start_daemon_job(const std::optional<std::string>& default_model) override;
  app::JsonResult upgrade_daemon_job(const std::optional<std::string>& default_model) override;
  app::JsonResult restart_daemon_job(const std::optional<std::string>& default_model) override;

  app::JsonResult mcp_clients() override;
  app::JsonResult connect_mcp_client(const std::string& client) override;

 private:
  DesktopApp& app_;
};

}  // namespace corvane::desktop
