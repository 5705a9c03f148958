/*
 * Shared helpers for the daemon code: environment reads that drop values that are not valid UTF-8,
 * the profile folder taken from HOME, and path joining, executable naming and folder comparison,
 * all in the platform's native path style. The other daemon files build their paths through these.
 */
#include "daemon/common.h"

#include "platform/paths.h"
#include "platform/text.h"

namespace corvane::daemon::detail {

using platform::kNativeStyle;

std::optional<std::string> env_text(const platform::Env& env, const std::string& name) {
  auto v = env.get(name);
  if (!v || !platform::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::optional<std::string> env_not_blank(const platform::Env& env, const std::string& name) {
  auto v = env_text(env, name);
  // Blankness is judged on the trimmed text, but the untrimmed value is returned, so " x " comes
  // back with its spaces.
  if (!v || platform::trim_unicode(*v).empty()) return std::nullopt;
  return v;
}

// An unset or non-UTF-8 HOME gives "", so every path joined onto it becomes relative.
std::string profile_dir(const platform::Env& env) { return env_text(env, "HOME").value_or(""); }

std::string join(std::string_view a, std::string_view b) { return platform::join_path(kNativeStyle, a, b); }

std::string exe(std::string_view name) { return platform::executable_name(kNativeStyle, name); }

std::optional<std::string> app_folder(platform::System& sys) {
  auto path = sys.self.executable_path();
  if (!path) return std::nullopt;
  return platform::parent_path(kNativeStyle, *path);
}

bool same_folder(platform::System& sys, const std::string& a, const std::string& b) {
  const auto ca = sys.fs.canonical(a);
  const auto cb = sys.fs.canonical(b);
  // Canonical forms are used only when both resolve; otherwise the texts as written are compared.
  if (ca && cb) return platform::same_path(kNativeStyle, *ca, *cb);
  return platform::same_path(kNativeStyle, a, b);
}


}  // namespace corvane::daemon::detail
