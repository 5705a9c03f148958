#include "desktop/scene_backend_probe.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <iostream>

#include "app/scene_backend.h"

namespace corvane::desktop {

namespace {

// The renderer string of an OpenGL context. The one the web engine shares
// exists already (Qt::AA_ShareOpenGLContexts), so its driver is loaded: making
// it current costs a few milliseconds. A context of its own only without it.
std::optional<std::string> probe_renderer() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext own;
  QOpenGLContext* context = QOpenGLContext::globalShareContext();
  if (!context) {
    own.create();
    context = &own;
  }
  if (!context->isValid() || !context->makeCurrent(&surface)) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
  std::string renderer = text ? text : "";
  context->doneCurrent();
  return renderer;
}

}  // namespace

void apply_scene_backend() {
  const app::SceneBackend backend = app::choose_scene_backend(
      [](const char* name) -> std::optional<std::string> {
        if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
        return qEnvironmentVariable(name).toStdString();
      },
      probe_renderer);
  if (backend.source == app::SceneBackend::Source::Software) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  std::cerr << backend.line << std::endl;
}

}  // namespace corvane::desktop
