#include "desktop/run.h"

#include <QApplication>

namespace corvane::desktop {

int app_main(int argc, char** argv) { return run(argc, argv); }

int run(int argc, char** argv) {
  QApplication app(argc, argv);
  return 0;
}

}  // namespace corvane::desktop
