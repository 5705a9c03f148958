#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "app/launch_args.h"

namespace corvane::desktop {

// Keeps one running instance per user. The first instance holds an exclusive
// lock file and listens on a local socket, both in the user's runtime folder and
// named after the application identifier; a later launch sends its working
// folder and arguments there and exits.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Role { First, HandedOver, Ordinary };

  // `dir` and `name` locate the lock file and socket ("<dir>/<name>.lock", "<dir>/<name>.sock").
  SingleInstance(std::string dir, std::string name, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Becomes the first instance, or hands `handover` to the running one. When the
  // running instance cannot be reached it goes on as an ordinary instance.
  Role acquire(const app::Handover& handover);

  // Called on the main thread for each later launch.
  std::function<void(const app::Handover&)> on_second_instance;

  void release();

 private:
  void accept_connections();
  bool send_to_running(const app::Handover& handover);

  std::string lock_path_;
  std::string socket_path_;
  int lock_fd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace corvane::desktop
