#include "desktop/run.h"

#include <QApplication>
#include <QDir>
#include <QPalette>

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

#include "app/launch_args.h"
#include "build_settings.h"
#include "desktop/application.h"
#include "desktop/page_scheme.h"
#include "desktop/scene_backend_probe.h"
#include "desktop/services/process_service.h"
#include "desktop/single_instance.h"
#include "desktop/termination.h"
#include "manifest/embedded_files.h"
#include "manifest/manifest.h"
#include "manifest/permissions.h"
#include "platform/folders.h"
#include "updater/relaunch.h"

// Resources live in the static desktop library; their initialiser must be named.
static void init_resources() { Q_INIT_RESOURCE(resources); }

namespace corvane::desktop {

namespace {

constexpr size_t kManifestStack = 8 * 1024 * 1024;

struct ManifestJob {
  std::optional<manifest::Manifest> manifest;
  std::string error;
};

void* context_thread_body(void* arg) {
  auto* job = static_cast<ManifestJob*>(arg);
  try {
    job->manifest = manifest::build_context();
    manifest::PermissionSet::instance();  // the permission set is built with the manifest
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

// Builds the manifest on a thread of its own with an 8 MiB stack and waits for it.
manifest::Manifest build_manifest_on_thread() {
  ManifestJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kManifestStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << " (os error " << rc << ")"
              << std::endl;
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.manifest) {
    std::cerr << "building the application manifest failed: " << job.error << std::endl;
    std::exit(101);
  }
  return std::move(*job.manifest);
}

void add_chromium_flags() {
  // Timers keep running while the window is hidden; the page's visibility still
  // follows the window.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  flags += " --disable-background-timer-throttling --disable-renderer-backgrounding";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

// Native parts (menu bar, menus, dialogs) in the page's colours.
void apply_dark_palette() {
  QApplication::setStyle(QStringLiteral("Fusion"));
  QPalette p;
  const QColor bg(0x0b, 0x0e, 0x14), panel(0x16, 0x1b, 0x28), ink(0xe6, 0xeb, 0xf4), dim(0x8b, 0x95, 0xa9);
  p.setColor(QPalette::Window, bg);
  p.setColor(QPalette::WindowText, ink);
  p.setColor(QPalette::Base, panel);
  p.setColor(QPalette::AlternateBase, bg);
  p.setColor(QPalette::Text, ink);
  p.setColor(QPalette::Button, panel);
  p.setColor(QPalette::ButtonText, ink);
  p.setColor(QPalette::ToolTipBase, panel);
  p.setColor(QPalette::ToolTipText, ink);
  p.setColor(QPalette::Highlight, QColor(0xf5, 0xb6, 0x0d));
  p.setColor(QPalette::HighlightedText, bg);
  p.setColor(QPalette::Disabled, QPalette::Text, dim);
  p.setColor(QPalette::Disabled, QPalette::WindowText, dim);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
  QApplication::setPalette(p);
}

[[noreturn]] void fail_run(const std::string& text) {
  std::cerr << "error while running corvane desktop: " << text << std::endl;
  std::exit(101);
}

}  // namespace

int app_main(int argc, char** argv) {
  const int code = run(argc, argv);
  // run() has torn everything down as for a quit; a restart now becomes the new program.
  if (auto program = take_restart_request()) {
    std::cerr << updater::exec_replacing(*program) << std::endl;
    return 1;
  }
  return code;
}

int run(int argc, char** argv) {
  init_resources();
  std::vector<std::string> args(argv, argv + argc);
  const manifest::EmbeddedFiles files(manifest::embedded_table());

  add_chromium_flags();
  register_page_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(build::kProductName));
  QApplication::setOrganizationDomain(QStringLiteral("corvane.app"));
  QApplication::setApplicationVersion(QString::fromUtf8(build::kVersion));
  QApplication::setDesktopFileName(QString::fromUtf8(build::kIdentifier));
  QApplication::setQuitOnLastWindowClosed(false);
  apply_dark_palette();
  quit_on_termination_signals(&qapp);

  manifest::Manifest manifest = build_manifest_on_thread();

  // Single instance first: a second launch hands over and ends here.
  SingleInstance single(platform::runtime_dir(), manifest.identifier);
  const app::Handover handover{QDir::currentPath().toStdString(), args};
  if (single.acquire(handover) == SingleInstance::Role::HandedOver) return 0;

  // Before the web engine's profile and the first window: both follow the backend.
  apply_scene_backend();

  DesktopApp app(std::move(manifest), files, args);
  try {
    app.build();
  } catch (const std::exception& e) {
    fail_run(e.what());
  }
  single.on_second_instance = [&app](const app::Handover& h) { app.on_second_instance(h); };

  if (std::string err = app.setup(); !err.empty()) {
    fail_run("failed to set up the application: " + err);
  }
  const int code = qapp.exec();
  single.release();
  return code;
}

}  // namespace corvane::desktop
