#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

// True when one argument, the program path included, is exactly "--minimized".
bool has_minimized_arg(const std::vector<std::string>& args);

// The link a command line carries: exactly one argument after the program path,
// a URL of the `corvane` scheme. The text is kept as written, but for the
// scheme, which is lower-cased, and surrounding control characters and blanks.
std::optional<std::string> link_argument(const std::vector<std::string>& args);

// What a second launch hands to the running instance.
struct Handover {
  std::string working_dir;
  std::vector<std::string> args;  // the second program's path first
};

// One line of JSON; arguments may hold any character, "|" and line breaks included.
std::string encode_handover(const Handover& h);
std::optional<Handover> decode_handover(std::string_view line);

// What the running instance does for a second launch: hand the link (if any)
// to the link handler, then show the window unless asked not to.
struct SecondLaunchPlan {
  std::optional<std::string> link;
  bool show_window = true;
};
SecondLaunchPlan plan_second_launch(const Handover& h);

}  // namespace corvane::app
