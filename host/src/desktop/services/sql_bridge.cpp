/*
 * Forwards the four SQL commands to the engine and turns each Result into a value reply or an
 * error reply. Any other command returns false with nothing replied.
 */
#include "desktop/services/sql_bridge.h"

namespace corvane::desktop {

bool SqlBridgeService::call(const std::string& command, const nlohmann::json& args, const Reply& reply) {
  if (command != "load" && command != "execute" && command != "select" && command != "close") return false;
  engine_->call(command, args, [reply](app::SqlService::Result result) {
    if (result) reply_value(reply, *result);
    else reply_error(reply, result.error());
  });
  return true;
}

}  // namespace corvane::desktop
