#pragma once

#include "desktop/services/service.h"

namespace corvane::desktop {

class WebBridge;

// listen, unlisten and emit. Listeners live in the page; the host only hands out
// ids. An emitted event reaches the page's listeners and host-side listeners.
class EventService : public Service {
 public:
  explicit EventService(WebBridge& bridge) : bridge_(bridge) {}
  std::string name() const override { return "event"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

 private:
  WebBridge& bridge_;
  double next_id_ = 1;
};

// version: the application's package version.
class AppService : public Service {
 public:
  explicit AppService(std::string version) : version_(std::move(version)) {}
  std::string name() const override { return "app"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

 private:
  std::string version_;
};

}  // namespace corvane::desktop
