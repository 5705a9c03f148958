#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/task_runtime.h"
#include "tray/tray_model.h"

namespace corvane::app {

// Sends the one reply of a call: ok with the compact JSON text of the value,
// or not ok with the plain error text. May be called on any thread; the shell
// marshals it to the page.
using Reply = std::function<void(bool ok, std::string payload)>;

// One call of an application command from the page.
struct Call {
  std::string name;
  std::string args;  // JSON text of the argument object ("{}" when none)
  Reply reply;
};

// What the bridge needs of the rest of the host. The shell supplies it.
// Functions marked "pool" are called on a runtime thread, the others on the
// thread that called dispatch_command.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;

  virtual void show_window() = 0;
  // Takes the pending enrolment code out (under its lock), leaving none.
  virtual std::optional<std::string> take_pending_code() = 0;
  virtual bool start_minimized_enabled() = 0;
  // "no config dir" or the file error's text on failure.
  virtual std::expected<void, std::string> set_start_minimized(bool minimized) = 0;
  virtual bool updater_enabled() = 0;
  // "tray not built" or the shell's text on failure (tray::tray_apply).
  virtual std::expected<void, std::string> tray_apply(const tray::TrayModel& model) = 0;

  virtual nlohmann::ordered_json node_connection() = 0;  // NodeConnection
  virtual nlohmann::ordered_json daemon_service() = 0;   // DaemonService
  virtual JsonResult read_daemon_config() = 0;           // the text, or the read's error
  virtual nlohmann::ordered_json daemon_config_mtime() = 0;  // milliseconds or null

  virtual nlohmann::ordered_json install_state() = 0;  // pool; InstallState
  virtual nlohmann::ordered_json find_daemon() = 0;    // pool; DaemonLocation
  virtual JsonResult start_daemon_job(const std::optional<std::string>& default_model) = 0;    // pool
  virtual JsonResult upgrade_daemon_job(const std::optional<std::string>& default_model) = 0;  // pool
  virtual JsonResult restart_daemon_job(const std::optional<std::string>& default_model) = 0;  // pool

  // pool; McpClients. Until assistant registration is built: not available.
  virtual JsonResult mcp_clients();
  // pool; `client` is one of "claude-desktop", "cursor", "claude-code".
  virtual JsonResult connect_mcp_client(const std::string& client);
};

// The command bridge: matches the 17 application commands by exact name,
// decodes their arguments and sends exactly one reply per taken call.
class Bridge {
 public:
  explicit Bridge(BridgeHost& host, TaskRuntime& runtime = TaskRuntime::shared());

  // True when the name is one of the 17 commands: the reply is sent now or
  // later. False leaves the call (and its reply) to the caller.
  bool dispatch_command(Call call);

  static bool is_command(std::string_view name);

 private:
  BridgeHost& host_;
  TaskRuntime& runtime_;
};

// "invalid args `<key>` for command `<command>`: <description>"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view description);

// The reply for a name the bridge does not take.
std::string unknown_command_text(std::string_view name);

// Compact JSON text; text that is not valid UTF-8 is replaced, never thrown on.
std::string reply_text(const nlohmann::ordered_json& value);

}  // namespace corvane::app
