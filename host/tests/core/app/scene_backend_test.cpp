#include "app/scene_backend.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::app {
namespace {

using Source = SceneBackend::Source;
using Env = std::map<std::string, std::string>;

TEST(SceneBackend, ProbesOnlyWithoutTheUsersChoice) {
  struct Case {
    Env env;
    std::optional<std::string> renderer;
    Source source;
    std::string line;
    bool probed;
  };
  const Case cases[] = {
      {{}, "llvmpipe (LLVM 15.0.6, 256 bits)", Source::Software,
       "scene graph backend: software (OpenGL renderer llvmpipe (LLVM 15.0.6, 256 bits))", true},
      {{}, "softpipe", Source::Software, "scene graph backend: software (OpenGL renderer softpipe)", true},
      {{}, "Gallium 0.4 on SWRAST", Source::Software, "scene graph backend: software (OpenGL renderer Gallium 0.4 on SWRAST)",
       true},
      {{}, std::nullopt, Source::Software, "scene graph backend: software (no OpenGL context)", true},
      {{}, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Source::OpenGl,
       "scene graph backend: opengl (OpenGL renderer Mesa Intel(R) UHD Graphics 620 (KBL GT2))", true},
      {{{"QT_QUICK_BACKEND", "software"}}, "AMD Radeon RX 6600", Source::User,
       "scene graph backend: software (set by QT_QUICK_BACKEND)", false},
      {{{"QT_QUICK_BACKEND", "rhi"}, {"QSG_RHI_BACKEND", "vulkan"}}, "llvmpipe", Source::User,
       "scene graph backend: rhi (set by QT_QUICK_BACKEND)", false},
      {{{"QMLSCENE_DEVICE", "software"}}, "AMD Radeon RX 6600", Source::User,
       "scene graph backend: software (set by QMLSCENE_DEVICE)", false},
      {{{"QSG_RHI_BACKEND", "opengl"}}, "llvmpipe", Source::User, "scene graph backend: opengl (set by QSG_RHI_BACKEND)",
       false},
      // An empty value names no backend, as for Qt itself.
      {{{"QT_QUICK_BACKEND", ""}}, "llvmpipe", Source::Software, "scene graph backend: software (OpenGL renderer llvmpipe)",
       true},
  };
  for (const Case& c : cases) {
    bool probed = false;
    const SceneBackend got = choose_scene_backend(
        [&](const char* name) -> std::optional<std::string> {
          auto it = c.env.find(name);
          return it == c.env.end() ? std::nullopt : std::optional(it->second);
        },
        [&] {
          probed = true;
          return c.renderer;
        });
    EXPECT_EQ(got.source, c.source) << c.line;
    EXPECT_EQ(got.line, c.line);
    EXPECT_EQ(probed, c.probed) << c.line;
  }
}

TEST(SceneBackend, SoftwareRenderersByName) {
  for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "LLVMPIPE", "softpipe", "swrast", "zink (llvmpipe)"}) {
    EXPECT_TRUE(is_software_renderer(name)) << name;
  }
  for (const char* name : {"", "Mesa Intel(R) Xe Graphics (TGL GT2)", "NVIDIA GeForce RTX 3060/PCIe/SSE2", "virgl", "llvm"}) {
    EXPECT_FALSE(is_software_renderer(name)) << name;
  }
}

}  // namespace
}  // namespace corvane::app
