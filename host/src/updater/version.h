#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::updater {

// A release version "MAJOR.MINOR.PATCH[-PRE][+BUILD]" read strictly: numbers
// without leading zeros, identifiers of ASCII letters, digits and "-". Such a
// text is safe as a folder name.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-separated identifiers, empty for a release
  std::string build;  // ignored when comparing
  std::string text;   // as read
};

std::optional<Version> parse_version(std::string_view text);

// Precedence: negative when a < b, 0 when equal, positive when a > b (a
// pre-release sorts before its release; build metadata does not count).
int compare(const Version& a, const Version& b);

}  // namespace corvane::updater
