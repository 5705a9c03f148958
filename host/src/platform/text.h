#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts at bytes[at], 0 when
// none does (or `at` is past the end).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// Decodes bytes as UTF-8, replacing every maximal invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Unicode White_Space.
bool is_unicode_space(char32_t c);

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Splits valid UTF-8 text into words at runs of Unicode white space.
std::vector<std::string> split_unicode_words(std::string_view text);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace corvane::platform
