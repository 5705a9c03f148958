#include "app/bridge.h"

#include <array>
#include <exception>
#include <memory>

#include "deeplink/deep_link.h"
#include "platform/json_read.h"

namespace corvane::app {

using nlohmann::ordered_json;

namespace {

constexpr std::array<std::string_view, 17> kCommands = {
    "tray_apply",      "find_daemon",        "show_window",         "mcp_clients",         "start_daemon",
    "upgrade_daemon",  "restart_daemon",     "daemon_service",      "take_deep_link",      "node_connection",
    "updater_enabled", "read_daemon_config", "connect_mcp_client",  "daemon_config_mtime", "get_start_minimized",
    "set_start_minimized", "daemon_install_state",
};

constexpr std::array<std::string_view, 3> kClients = {"claude-desktop", "cursor", "claude-code"};

// The argument object of a call, or the full error text naming `key`.
std::expected<ordered_json, std::string> argument_object(
    const Call& call, std::string_view key, platform::DuplicateKeys duplicates = platform::DuplicateKeys::LastWins) {
  auto v = platform::read_json<ordered_json>(call.args.empty() ? std::string_view("{}") : call.args, duplicates);
  if (!v) return std::unexpected(invalid_args_text(key, call.name, v.error()));
  if (!v->is_object())
    return std::unexpected(
        invalid_args_text(key, call.name, "invalid type: " + tray::json_value_text(*v) + ", expected an object"));
  return v;
}

std::expected<std::optional<std::string>, std::string> default_model(const Call& call) {
  auto obj = argument_object(call, "defaultModel");
  if (!obj) return std::unexpected(obj.error());
  auto it = obj->find("defaultModel");
  if (it == obj->end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return std::unexpected(
        invalid_args_text("defaultModel", call.name, "invalid type: " + tray::json_value_text(*it) + ", expected a string or null"));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<bool, std::string> minimized(const Call& call) {
  auto obj = argument_object(call, "minimized");
  if (!obj) return std::unexpected(obj.error());
  auto it = obj->find("minimized");
  if (it == obj->end()) return std::unexpected(invalid_args_text("minimized", call.name, "missing required key"));
  if (!it->is_boolean())
    return std::unexpected(
        invalid_args_text("minimized", call.name, "invalid type: " + tray::json_value_text(*it) + ", expected a boolean"));
  return it->get<bool>();
}

std::expected<std::string, std::string> client(const Call& call) {
  auto obj = argument_object(call, "client");
  if (!obj) return std::unexpected(obj.error());
  auto it = obj->find("client");
  if (it == obj->end()) return std::unexpected(invalid_args_text("client", call.name, "missing required key"));
  const std::string expected = "expected one of `claude-desktop`, `cursor`, `claude-code`";
  if (!it->is_string())
    return std::unexpected(invalid_args_text("client", call.name, "invalid type: " + tray::json_value_text(*it) + ", " + expected));
  const auto id = it->get<std::string>();
  for (auto known : kClients)
    if (id == known) return id;
  return std::unexpected(invalid_args_text("client", call.name, "unknown variant `" + id + "`, " + expected));
}

std::expected<tray::TrayModel, std::string> tray_model(const Call& call) {
  auto obj = argument_object(call, "model", platform::DuplicateKeys::Refused);
  if (!obj) return std::unexpected(obj.error());
  auto it = obj->find("model");
  if (it == obj->end()) return std::unexpected(invalid_args_text("model", call.name, "missing required key"));
  auto model = tray::read_tray_model(*it);
  if (!model) return std::unexpected(invalid_args_text("model", call.name, model.error()));
  return model;
}

void send(const Reply& reply, const JsonResult& result) {
  if (!reply) return;
  if (result)
    reply(true, reply_text(*result));
  else
    reply(false, result.error());
}

JsonResult unit(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return ordered_json(nullptr);
}

}  // namespace

JsonResult BridgeHost::mcp_clients() { return std::unexpected("mcp_clients is not available in this build"); }

JsonResult BridgeHost::connect_mcp_client(const std::string&) {
  return std::unexpected("connect_mcp_client is not available in this build");
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(description);
}

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

std::string reply_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Bridge::Bridge(BridgeHost& host, TaskRuntime& runtime) : host_(host), runtime_(runtime) {}

bool Bridge::is_command(std::string_view name) {
  for (auto c : kCommands)
    if (c == name) return true;
  return false;
}

bool Bridge::dispatch_command(Call call) {
  if (!is_command(call.name)) return false;
  const std::string& name = call.name;
  BridgeHost& host = host_;
  BridgeHost* const pool_host = &host_;  // outlives the call: the bridge lives as long as the shell

  // Work that blocks (jobs, child processes) runs on the runtime; its reply
  // follows whenever it ends, possibly after replies to later calls.
  auto off_thread = [&](std::function<JsonResult()> job) {
    run_task(runtime_, name, std::move(job), [reply = call.reply](JsonResult r) { send(reply, r); });
  };

  if (name == "start_daemon" || name == "upgrade_daemon" || name == "restart_daemon") {
    off_thread([pool_host, call]() -> JsonResult {
      auto model = default_model(call);
      if (!model) return std::unexpected(model.error());
      if (call.name == "start_daemon") return pool_host->start_daemon_job(*model);
      if (call.name == "upgrade_daemon") return pool_host->upgrade_daemon_job(*model);
      return pool_host->restart_daemon_job(*model);
    });
    return true;
  }
  if (name == "connect_mcp_client") {
    off_thread([pool_host, call]() -> JsonResult {
      auto id = client(call);
      if (!id) return std::unexpected(id.error());
      return pool_host->connect_mcp_client(*id);
    });
    return true;
  }
  // These start child processes; answered off the calling thread so the
  // window never waits on them. Their replies are the same.
  if (name == "daemon_install_state") {
    off_thread([pool_host]() -> JsonResult { return pool_host->install_state(); });
    return true;
  }
  if (name == "find_daemon") {
    off_thread([pool_host]() -> JsonResult { return pool_host->find_daemon(); });
    return true;
  }
  if (name == "mcp_clients") {
    off_thread([pool_host]() -> JsonResult { return pool_host->mcp_clients(); });
    return true;
  }

  // Answered within the call. Nothing thrown crosses back to the caller.
  JsonResult result;
  try {
    if (name == "tray_apply") {
      auto model = tray_model(call);
      result = model ? unit(host.tray_apply(*model)) : JsonResult(std::unexpected(model.error()));
    } else if (name == "show_window") {
      host.show_window();
      result = ordered_json(nullptr);
    } else if (name == "take_deep_link") {
      auto code = host.take_pending_code();
      result = code ? ordered_json::parse(deeplink::deep_link_payload(*code)) : ordered_json(nullptr);
    } else if (name == "node_connection") {
      result = host.node_connection();
    } else if (name == "daemon_service") {
      result = host.daemon_service();
    } else if (name == "updater_enabled") {
      result = ordered_json(host.updater_enabled());
    } else if (name == "read_daemon_config") {
      result = host.read_daemon_config();
    } else if (name == "daemon_config_mtime") {
      result = host.daemon_config_mtime();
    } else if (name == "get_start_minimized") {
      result = ordered_json(host.start_minimized_enabled());
    } else if (name == "set_start_minimized") {
      auto value = minimized(call);
      result = value ? unit(host.set_start_minimized(*value)) : JsonResult(std::unexpected(value.error()));
    }
  } catch (const std::exception& e) {
    result = std::unexpected("command `" + name + "` failed: " + e.what());
  } catch (...) {
    result = std::unexpected("command `" + name + "` failed");
  }
  send(call.reply, result);
  return true;
}

}  // namespace corvane::app
