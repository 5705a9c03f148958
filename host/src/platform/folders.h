#pragma once

#include <optional>
#include <string>

namespace corvane::platform {

class Env;

// An environment variable's value, none when unset.
std::optional<std::string> get_env(const char* name);

// The user's profile folder (HOME); empty when unset.
std::string home_dir();

// The per-user configuration folder: XDG_CONFIG_HOME when it is an absolute
// path, else ".config" in the profile folder; none when neither is known.
std::optional<std::string> config_home();
std::optional<std::string> config_home(const Env& env);

// The application's own per-user configuration folder: config_home() followed
// by the application identifier.
std::optional<std::string> app_config_dir();

// The per-user data folder: XDG_DATA_HOME when absolute, else ".local/share"
// in the profile folder; none when neither is known.
std::optional<std::string> data_home();

// Folder for per-user sockets: XDG_RUNTIME_DIR when absolute, else the system
// temporary folder.
std::string runtime_dir();

}  // namespace corvane::platform
