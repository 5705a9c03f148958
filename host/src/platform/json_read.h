#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::platform {

// How deep arrays and objects may nest in JSON read from outside the process.
inline constexpr std::size_t kJsonMaxDepth = 128;

enum class DuplicateKeys { LastWins, Refused };

// Reads one JSON value from text that comes from outside the process. Besides
// what the parser refuses: a NUL byte anywhere (the parser would stop at one
// after the value and ignore the rest), arrays and objects nested deeper than
// kJsonMaxDepth, and with DuplicateKeys::Refused a key given twice in one
// object. A value read never nests deeper than that, so copying, writing or
// freeing it cannot exhaust a stack. The error is the parser's description.
template <class Json>
std::expected<Json, std::string> read_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::LastWins);

extern template std::expected<nlohmann::json, std::string> read_json(std::string_view, DuplicateKeys);
extern template std::expected<nlohmann::ordered_json, std::string> read_json(std::string_view, DuplicateKeys);

}  // namespace corvane::platform
