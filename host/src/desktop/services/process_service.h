#pragma once

#include <functional>
#include <optional>
#include <string>

#include "desktop/services/service.h"

namespace corvane::desktop {

// restart: answers the page, then ends the event loop so that the window, the
// web profile (its storage written out), the single-instance guard and every
// other resource are released as at a normal quit; the process then becomes
// the installation's stable path (see take_restart_request). A program that
// cannot run is reported before anything is torn down. `exit` is not offered.
class ProcessService : public Service {
 public:
  // Receives the program to become once the page has its answer.
  using Restart = std::function<void(const std::string& program)>;
  explicit ProcessService(std::string running_executable, Restart restart = {});
  std::string name() const override { return "process"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

 private:
  std::string running_executable_;
  Restart restart_;
};

// Records `program` and ends the event loop.
void request_restart(const std::string& program);

// The program a restart asked for, taken once; none when none was asked for.
std::optional<std::string> take_restart_request();

}  // namespace corvane::desktop
