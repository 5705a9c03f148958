#include "desktop/services/autostart_service.h"

namespace corvane::desktop {

bool AutostartService::call(const std::string& command, const nlohmann::json&, const Reply& reply) {
  if (command == "is_enabled") {
    auto enabled = autostart_.is_enabled();
    enabled ? reply_value(reply, *enabled) : reply_error(reply, enabled.error());
    return true;
  }
  if (command == "enable" || command == "disable") {
    auto done = command == "enable" ? autostart_.enable() : autostart_.disable();
    done ? reply_value(reply, nullptr) : reply_error(reply, done.error());
    return true;
  }
  return false;
}

}  // namespace corvane::desktop
