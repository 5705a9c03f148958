#include "desktop/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

namespace corvane::desktop {

namespace {

int signal_fds[2] = {-1, -1};

// Async-signal-safe: one byte into the socket; the event loop does the rest.
void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signal_fds[0], &byte, 1);
}

}  // namespace

void quit_on_termination_signals(QObject* parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_fds) != 0) {
    std::cerr << "termination signals: socketpair failed; they will end the process at once" << std::endl;
    return;
  }
  auto* notifier = new QSocketNotifier(signal_fds[1], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    char buf[16];
    while (::read(signal_fds[1], buf, sizeof buf) > 0) {
    }
    QCoreApplication::exit(0);
  });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace corvane::desktop
