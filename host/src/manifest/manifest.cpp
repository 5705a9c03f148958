/*
 * Builds the application's fixed description from build settings and parses its version text.
 * parse_semver turns "MAJOR.MINOR.PATCH[-pre][+build]" into numbers and texts, throwing on
 * anything else; build_context fills one hidden main window, the development and output locations,
 * the bundled helper binaries, the deep-link and updater settings and the package details, and
 * calls parse_semver on the build version, so a malformed version throws at start. updater_enabled
 * later reads the "plugins" object that build_context produced.
 */
#include "manifest/manifest.h"

#include <charconv>
#include <stdexcept>

#include "app/text.h"
#include "build_settings.h"

namespace corvane::manifest {

SemVer parse_semver(const std::string& text) {
  SemVer v;
  std::string_view s = text;
  // '+' is split off first, so a '-' inside the build text stays there: "1.2.3-rc.1+b-5" gives
  // build "b-5", pre "rc.1", core "1.2.3".
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.build = std::string(s.substr(plus + 1));
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(s.substr(dash + 1));
    s = s.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) throw std::invalid_argument("not a semantic version: " + text);
    std::string_view num = s.substr(0, dot);
    // Refuses an empty part ("1..2") and leading zeros ("01"); a lone "0" is accepted.
    if (num.empty() || (num.size() > 1 && num[0] == '0')) throw std::invalid_argument("not a semantic version: " + text);
    // An overflowing part sets ec to result_out_of_range and throws like any other misread.
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), *parts[i]);
    if (ec != std::errc() || p != num.data() + num.size()) throw std::invalid_argument("not a semantic version: " + text);
    s = i < 2 ? s.substr(dot + 1) : std::string_view{};
  }
  return v;
}

Manifest build_context() {
  Manifest m;
  m.product_name = build::kProductName;
  m.main_binary_name = build::kProductName;
  m.identifier = build::kIdentifier;

  WindowDef w;
  w.title = build::kProductName;
  w.width = 1240;
  w.height = 820;
  w.min_width = 940;
  w.min_height = 640;
  w.visible = false;
  w.drag_drop_enabled = false;
  w.background = {0x0b, 0x0e, 0x14, 0xff};
  m.windows.push_back(w);

  m.dev_url = "http://localhost:1420/";
  m.frontend_dist = "../dist";
  m.external_binaries = {"binaries/vaned", "binaries/corv"};

  m.plugins = nlohmann::ordered_json::object();
  m.plugins["deep-link"] = {{"desktop", {{"schemes", {"corvane"}}}}};
  m.plugins["updater"] = {
      {"endpoints", {build::kUpdaterEndpoint}},
      {"pubkey", build::kUpdaterPubkey},
      {"windows", {{"installMode", build::kUpdaterInstallMode}}},
  };

  m.package.name = build::kProductName;
  m.package.version_text = build::kVersion;
  // Throws std::invalid_argument when the build's version is not a semantic version.
  m.package.version = parse_semver(build::kVersion);
  m.package.description = build::kDescription;
  m.package.crate_name = build::kPackageName;
  return m;
}

bool updater_enabled(const nlohmann::ordered_json& plugins) {
  if (!plugins.is_object()) return false;
  auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return false;
  auto key = updater->find("pubkey");
  if (key == updater->end() || !key->is_string()) return false;
  // A key that trims to nothing counts as absent, so the updater is off.
  return !app::trim_unicode(key->get_ref<const std::string&>()).empty();
}

}  // namespace corvane::manifest
