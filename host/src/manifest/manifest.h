#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::manifest {

struct Rgba {
  uint8_t r, g, b, a;
};

struct WindowDef {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  bool visible = false;
  bool drag_drop_enabled = false;
  Rgba background{0, 0, 0, 0};
  bool resizable = true;
  bool decorations = true;
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; throws std::invalid_argument otherwise.
SemVer parse_semver(const std::string& text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// The fixed description of the application, built once at start.
struct Manifest {
  std::string product_name;
  std::string main_binary_name;
  std::string identifier;
  std::vector<WindowDef> windows;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> external_binaries;
  // Service settings: "deep-link" and "updater".
  nlohmann::ordered_json plugins;
  PackageInfo package;
};

Manifest build_context();

// True when the updater's settings hold a "pubkey" text that is not blank.
bool updater_enabled(const nlohmann::ordered_json& plugins);

}  // namespace corvane::manifest
