#include "desktop/bridge_host.h"

#include "app/start_minimized.h"
#include "assistants/clients.h"
#include "assistants/connect.h"
#include "daemon/connection.h"
#include "daemon/install_state.h"
#include "daemon/jobs.h"
#include "daemon/service.h"
#include "desktop/application.h"
#include "desktop/tray_icon.h"

namespace corvane::desktop {

namespace {

template <typename T>
app::JsonResult json_result(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_same_v<T, std::string>) {
    return nlohmann::ordered_json(*r);
  } else {
    using daemon::to_json;
    return to_json(*r);
  }
}

}  // namespace

void AppBridgeHost::show_window() { app_.show_main_window(); }

std::optional<std::string> AppBridgeHost::take_pending_code() { return app_.pending().take(); }

bool AppBridgeHost::start_minimized_enabled() { return app::start_minimized_enabled(); }

std::expected<void, std::string> AppBridgeHost::set_start_minimized(bool minimized) {
  return app::set_start_minimized(minimized);
}

bool AppBridgeHost::updater_enabled() { return manifest::updater_enabled(app_.manifest().plugins); }

std::expected<void, std::string> AppBridgeHost::tray_apply(const tray::TrayModel& model) {
  if (app_.tray() == nullptr) return std::unexpected("tray not built");
  return tray::tray_apply(model, app_.tray_record(), *app_.tray());
}

nlohmann::ordered_json AppBridgeHost::node_connection() {
  return daemon::to_json(daemon::resolve_node_connection());
}

nlohmann::ordered_json AppBridgeHost::daemon_service() { return daemon::to_json(daemon::daemon_service()); }

app::JsonResult AppBridgeHost::read_daemon_config() { return json_result(daemon::read_daemon_config()); }

nlohmann::ordered_json AppBridgeHost::daemon_config_mtime() {
  auto ms = daemon::daemon_config_mtime();
  return ms ? nlohmann::ordered_json(*ms) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json AppBridgeHost::install_state() { return daemon::to_json(daemon::probe_install_state()); }

nlohmann::ordered_json AppBridgeHost::find_daemon() { return daemon::to_json(daemon::find_daemon()); }

app::JsonResult AppBridgeHost::start_daemon_job(const std::optional<std::string>& default_model) {
  return json_result(daemon::start_daemon_job(default_model));
}

app::JsonResult AppBridgeHost::upgrade_daemon_job(const std::optional<std::string>& default_model) {
  return json_result(daemon::upgrade_daemon_job(default_model));
}

app::JsonResult AppBridgeHost::restart_daemon_job(const std::optional<std::string>& default_model) {
  return json_result(daemon::restart_daemon_job(default_model));
}

app::JsonResult AppBridgeHost::mcp_clients() {
  return json_result(assistants::mcp_clients(platform::real_system(), assistants::ClientFolders::from_platform()));
}

app::JsonResult AppBridgeHost::connect_mcp_client(const std::string& client) {
  const auto id = assistants::parse_client_id(client);
  if (!id) return std::unexpected("unknown client " + client);
  return json_result(
      assistants::connect_mcp_client(platform::real_system(), assistants::ClientFolders::from_platform(), *id));
}

}  // namespace corvane::desktop
