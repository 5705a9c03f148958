#pragma once

#include "app/autostart.h"
#include "desktop/services/service.h"

namespace corvane::desktop {

// is_enabled, enable and disable of launch at log-in: the XDG autostart entry
// that starts the running executable minimized.
class AutostartService : public Service {
 public:
  explicit AutostartService(app::Autostart autostart) : autostart_(std::move(autostart)) {}
  std::string name() const override { return "autostart"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

 private:
  app::Autostart autostart_;
};

}  // namespace corvane::desktop
