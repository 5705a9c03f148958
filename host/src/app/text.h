#pragma once

#include <string_view>

namespace corvane::app {

// The UTF-8 text without Unicode white space (the White_Space property) at
// either end.
std::string_view trim_unicode(std::string_view s);

}  // namespace corvane::app
