#pragma once

class QObject;

namespace corvane::desktop {

// SIGTERM, SIGINT and SIGHUP end the event loop with code 0 instead of killing
// the process, so the window and its web profile are torn down and the page's
// web storage reaches the disk (a log-out sends SIGTERM). Call once, after the
// application object exists; `parent` owns the notifier.
void quit_on_termination_signals(QObject* parent);

}  // namespace corvane::desktop
