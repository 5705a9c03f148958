#include "app/scene_backend.h"

#include <algorithm>
#include <cctype>

namespace corvane::app {

namespace {

constexpr std::string_view kPrefix = "scene graph backend: ";

bool contains_folded(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != text.end();
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  return std::ranges::any_of(std::initializer_list<std::string_view>{"llvmpipe", "softpipe", "swrast"},
                             [&](std::string_view word) { return contains_folded(renderer, word); });
}

SceneBackend choose_scene_backend(const EnvLookup& env, const RendererProbe& probe) {
  for (const char* name : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"}) {
    if (auto value = env(name); value && !value->empty()) {
      return {SceneBackend::Source::User, std::string(kPrefix) + *value + " (set by " + name + ")"};
    }
  }
  const std::optional<std::string> renderer = probe();
  if (!renderer) return {SceneBackend::Source::Software, std::string(kPrefix) + "software (no OpenGL context)"};
  const std::string why = " (OpenGL renderer " + *renderer + ")";
  if (is_software_renderer(*renderer)) return {SceneBackend::Source::Software, std::string(kPrefix) + "software" + why};
  return {SceneBackend::Source::OpenGl, std::string(kPrefix) + "opengl" + why};
}

}  // namespace corvane::app
