#include "manifest/manifest.h"

#include <gtest/gtest.h>

namespace corvane::manifest {
namespace {

TEST(Manifest, IdentityWindowAndPackage) {
  const Manifest m = build_context();
  EXPECT_EQ(m.product_name, "Corvane");
  EXPECT_EQ(m.identifier, "app.corvane.desktop");
  ASSERT_EQ(m.windows.size(), 1u);
  const WindowDef& w = m.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Corvane");
  EXPECT_EQ(w.width, 1240);
  EXPECT_EQ(w.height, 820);
  EXPECT_EQ(w.min_width, 940);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_EQ(w.background.r, 0x0b);
  EXPECT_EQ(w.background.g, 0x0e);
  EXPECT_EQ(w.background.b, 0x14);
  EXPECT_EQ(w.background.a, 0xff);
  EXPECT_EQ(m.package.version_text, "0.2.22");
  EXPECT_EQ(m.package.version.minor, 2u);
  EXPECT_EQ(m.package.version.patch, 22u);
  EXPECT_EQ(m.package.description, "Corvane \u2014 run models on your own hardware, serve the mesh while you sleep");
  EXPECT_EQ(m.package.crate_name, "corvane-desktop");
}

TEST(Manifest, ServiceSettings) {
  const Manifest m = build_context();
  EXPECT_EQ(m.plugins["deep-link"].dump(), R"({"desktop":{"schemes":["corvane"]}})");
  const auto& up = m.plugins["updater"];
  ASSERT_EQ(up["endpoints"].size(), 1u);
  const std::string endpoint = up["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/desktop/latest.json"));
  EXPECT_EQ(up["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(up["windows"]["installMode"], "passive");
  EXPECT_TRUE(updater_enabled(m.plugins));
}

TEST(Manifest, UpdaterEnabledNeedsANonBlankKey) {
  using J = nlohmann::ordered_json;
  EXPECT_FALSE(updater_enabled(J()));
  EXPECT_FALSE(updater_enabled(J::object()));
  EXPECT_FALSE(updater_enabled(J::parse(R"({"updater":{}})")));
  EXPECT_FALSE(updater_enabled(J::parse(R"({"updater":{"pubkey":7}})")));
  EXPECT_FALSE(updater_enabled(J::parse(R"({"updater":{"pubkey":" \t\u3000 "}})")));
  EXPECT_TRUE(updater_enabled(J::parse(R"({"updater":{"pubkey":" k "}})")));
}

TEST(Manifest, SemVer) {
  auto v = parse_semver("1.20.3-rc.1+b7");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.pre, "rc.1");
  EXPECT_EQ(v.build, "b7");
  for (const char* bad : {"1.2", "1.2.x", "01.2.3", "", "1..3"}) {
    EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace corvane::manifest
