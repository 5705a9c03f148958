/*
 * Validates and serves the event commands and the app's version. Each event command needs a valid
 * event name. listen hands out increasing ids, and unlisten only acknowledges. emit and emit_to
 * both hand the payload as JSON text to the bridge. The app service answers version with the
 * string it was built with.
 */
#include "desktop/services/event_service.h"

#include "desktop/web_bridge.h"

namespace corvane::desktop {

namespace {

// Event names are letters, digits and "-", "/", ":", "_".
bool valid_event_name(const nlohmann::json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool EventService::call(const std::string& command, const nlohmann::json& args, const Reply& reply) {
  // Any other command returns false so that it is left unhandled here; from this point every path
  // sends a reply and returns true.
  if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") return false;
  auto ev = args.find("event");
  if (ev == args.end() || !valid_event_name(*ev)) {
    reply_error(reply, "invalid args `event` for command " + command + ": expected an event name");
    return true;
  }
  if (command == "listen") {
    // Ids start at 1 and count up for each service; nothing records them, and unlisten reads no id
    // at all.
    reply_value(reply, next_id_++);
  } else if (command == "unlisten") {
    reply_value(reply, nullptr);
  } else {
    auto payload = args.find("payload");
    // A missing payload is sent as the text "null", so listeners always receive valid JSON; for
    // example, a payload {"a":1} is passed on as {"a":1}.
    const std::string text = payload == args.end() ? "null" : payload->dump();
    bridge_.emit_event(ev->get<std::string>(), text);
    reply_value(reply, nullptr);
  }
  return true;
}

bool AppService::call(const std::string& command, const nlohmann::json&, const Reply& reply) {
  if (command != "version") return false;
  reply_value(reply, version_);
  return true;
}

}  // namespace corvane::desktop
