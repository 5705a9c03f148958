#include "assistants/config_file.h"

#include <map>
#include <memory>

namespace corvane::assistants {

std::unique_lock<std::mutex> lock_config_file(const std::string& target) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;  // a handful of paths; kept for the process
  std::mutex* lock = nullptr;
  {
    std::lock_guard guard(registry_mutex);
    auto& slot = locks[target];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();
  }
  return std::unique_lock(*lock);
}

}  // namespace corvane::assistants
