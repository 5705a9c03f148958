/*
 * Keeps a restart request under a mutex and ends the event loop; whoever runs after the loop
 * collects the program once through take_restart_request. ProcessService resolves the stable
 * program, checks that it can run, answers the page and then hands the program to its Restart
 * callback, which defaults to request_restart.
 */
#include "desktop/services/process_service.h"

#include <QCoreApplication>
#include <QTimer>

#include <mutex>

#include "updater/relaunch.h"

namespace corvane::desktop {

namespace {

std::mutex g_mutex;
std::optional<std::string> g_restart;

}  // namespace

void request_restart(const std::string& program) {
  {
    std::lock_guard lock(g_mutex);
    g_restart = program;
  }
  // After the reply has left.
  QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}

std::optional<std::string> take_restart_request() {
  std::lock_guard lock(g_mutex);
  // std::exchange leaves nothing behind, so a second call returns nullopt until another restart is
  // requested.
  return std::exchange(g_restart, std::nullopt);
}

ProcessService::ProcessService(std::string running_executable, Restart restart)
    : running_executable_(std::move(running_executable)), restart_(restart ? std::move(restart) : request_restart) {}

bool ProcessService::call(const std::string& command, const nlohmann::json&, const Reply& reply) {
  if (command != "restart") return false;
  const std::string program = updater::stable_program(running_executable_);
  if (auto ok = updater::check_runnable(program); !ok) {
    reply_error(reply, ok.error());
    return true;
  }
  // The answer goes out before restart_ so the page has it before the loop ends.
  reply_value(reply, nullptr);
  restart_(program);
  return true;
}

}  // namespace corvane::desktop
