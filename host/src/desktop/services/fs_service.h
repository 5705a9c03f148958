#pragma once

#include <cstddef>

#include "app/task_runtime.h"
#include "desktop/services/service.h"

namespace corvane::desktop {

// exists and read_text_file, for the paths the permission set admits (checked
// before a command reaches the service). Both run on the task runtime, never
// on the window's thread, and take only regular files: a folder, a FIFO or a
// device at the path is refused without being opened.
//   exists {path} -> true for a regular file, false when nothing is there
//   read_text_file {path} -> the text, decoded as UTF-8 with a leading
//     byte-order mark dropped and invalid sequences replaced
class FsService : public Service {
 public:
  static constexpr std::size_t kReadLimit = 64u << 20;

  explicit FsService(app::TaskRuntime& runtime = app::TaskRuntime::shared()) : runtime_(runtime) {}
  std::string name() const override { return "fs"; }
  bool call(const std::string& command, const nlohmann::json& args, const Reply& reply) override;

 private:
  app::TaskRuntime& runtime_;
};

}  // namespace corvane::desktop
