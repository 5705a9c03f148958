#pragma once

#include <memory>

#include "app/sql_service.h"
#include "desktop/services/service.h"

namespace corvane::desktop {

// load, execute, select and close over the SQL engine; replies come from the
// database's worker thread and are marshalled to the page by the bridge.
class SqlBridgeService : public Service {
 public:
  explicit SqlBridgeService(std::unique_ptr<app::SqlService> engine) : engine_(std::move(engine)) {}
  std::string name() const override { return "sql"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

 private:
  std::unique_ptr<app::SqlService> engine_;
};

}  // namespace corvane::desktop
