#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "manifest/manifest.h"
#include "updater/minisign.h"

namespace corvane {
namespace {

// The shipped build takes its version and update feed from build-settings.json
// and nothing else: no extra certificate, the key as written.
TEST(BuildSettings, TheDefaultBuildEmbedsTheSettingsFile) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/build-settings.json");
  const auto settings = nlohmann::json::parse(in);
  EXPECT_EQ(build::kVersion, settings.at("version").get<std::string>());
  EXPECT_EQ(build::kUpdaterEndpoint, settings.at("updaterEndpoint").get<std::string>());
  EXPECT_EQ(build::kUpdaterPubkey, settings.at("updaterPubkey").get<std::string>());
  EXPECT_STREQ(build::kUpdaterExtraCa, "");

  const manifest::Manifest m = manifest::build_context();
  EXPECT_EQ(m.package.version_text, settings.at("version").get<std::string>());
  EXPECT_EQ(m.plugins["updater"]["endpoints"], nlohmann::ordered_json::array({settings.at("updaterEndpoint")}));
  EXPECT_EQ(m.plugins["updater"]["pubkey"], settings.at("updaterPubkey"));
  EXPECT_TRUE(updater::parse_public_key(build::kUpdaterPubkey)) << "the shipped key must be a minisign public key";
}

}  // namespace
}  // namespace corvane
