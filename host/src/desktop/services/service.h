#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::desktop {

// Sends the one reply of a call: ok with the JSON text of the value, or not ok
// with a plain error text. May be called from any thread.
using Reply = std::function<void(bool ok, std::string payload)>;

inline void reply_value(const Reply& reply, const nlohmann::ordered_json& value) {
  reply(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
inline void reply_error(const Reply& reply, std::string text) { reply(false, std::move(text)); }

// One service the page may call as "service|command".
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string name() const = 0;
  // Runs `command`; false when the service has no such command (nothing replied).
  virtual bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) = 0;
};

}  // namespace corvane::desktop
