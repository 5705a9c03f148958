#include "platform/folders.h"

#include <cstdlib>

#include "build_settings.h"
#include "platform/system.h"

namespace corvane::platform {

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string home_dir() { return get_env("HOME").value_or(""); }

namespace {

std::optional<std::string> xdg_folder(const std::optional<std::string>& value, const std::string& home,
                                      const char* fallback_in_home) {
  if (value && !value->empty() && value->front() == '/') return *value;
  if (home.empty()) return std::nullopt;
  return home + (home.back() == '/' ? "" : "/") + fallback_in_home;
}

std::optional<std::string> xdg_folder(const char* var, const char* fallback_in_home) {
  return xdg_folder(get_env(var), home_dir(), fallback_in_home);
}

}  // namespace

std::optional<std::string> config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::string> config_home(const Env& env) {
  return xdg_folder(env.get("XDG_CONFIG_HOME"), env.get("HOME").value_or(""), ".config");
}

std::optional<std::string> data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::string> app_config_dir() {
  auto base = config_home();
  if (!base) return std::nullopt;
  return *base + "/" + build::kIdentifier;
}

std::string runtime_dir() {
  if (auto v = get_env("XDG_RUNTIME_DIR"); v && !v->empty() && v->front() == '/') return *v;
  if (auto t = get_env("TMPDIR"); t && !t->empty() && t->front() == '/') return *t;
  return "/tmp";
}

}  // namespace corvane::platform
