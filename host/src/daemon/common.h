#pragma once

// Helpers shared by the daemon code: environment texts, the profile folder and
// path rules in the native style.

#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace corvane::daemon::detail {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const platform::Env& env, const std::string& name);

// The variable's whole (untrimmed) value when it is set, valid UTF-8 and not
// blank (Unicode white space only).
std::optional<std::string> env_not_blank(const platform::Env& env, const std::string& name);

// The user's profile folder (HOME); the empty path when unusable.
std::string profile_dir(const platform::Env& env);

std::string join(std::string_view a, std::string_view b);

// "name" as an executable file name on this platform.
std::string exe(std::string_view name);

// The folder of the running executable, none when unknown.
std::optional<std::string> app_folder(platform::System& sys);

// Same folder: canonical forms compared when both can be had, else the texts as
// written, component by component.
bool same_folder(platform::System& sys, const std::string& a, const std::string& b);


}  // namespace corvane::daemon::detail
