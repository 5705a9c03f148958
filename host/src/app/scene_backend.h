#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

// Which scene graph backend draws the windows, and the start-up line that says
// so and why ("scene graph backend: software (OpenGL renderer llvmpipe ...)").
struct SceneBackend {
  enum class Source { User, Software, OpenGl };
  Source source;
  std::string line;
};

// True when an OpenGL renderer string names a software rasteriser: llvmpipe,
// softpipe or swrast, in any case.
bool is_software_renderer(std::string_view renderer);

// An environment variable's value; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The renderer string of a short-lived OpenGL context; nullopt when none can be made.
using RendererProbe = std::function<std::optional<std::string>()>;

// A backend the user named wins (QT_QUICK_BACKEND, its older name
// QMLSCENE_DEVICE, then QSG_RHI_BACKEND; an empty value names none), and then
// nothing is probed. Otherwise the software backend where OpenGL is drawn in
// software or no context can be made, OpenGL where it is accelerated.
SceneBackend choose_scene_backend(const EnvLookup& env, const RendererProbe& probe);

}  // namespace corvane::app
