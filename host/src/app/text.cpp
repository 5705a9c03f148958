/*
 * Trims Unicode white space from both ends of UTF-8 text by decoding code points forward from the
 * start and backward from the end. A byte sequence that does not decode stops trimming on that
 * side, so malformed text there is kept.
 */
#include "app/text.h"

#include <cstdint>

namespace corvane::app {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at s[i]; len 0 for an invalid sequence.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t c = b(0);
  // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4; a continuation
  // byte or any other lead gives 0.
  len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    len = 0;
    return 0;
  }
  if (len == 1) return c;
  // Keeps the lead byte's payload bits: for len 2, 0x7F >> 2 is 0x1F, the five low bits.
  char32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) {
      len = 0;
      return 0;
    }
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  return cp;
}

// Start of the code point that ends right before position `end`.
size_t previous_start(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = 0;
    char32_t cp = decode_at(s, begin, len);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = previous_start(s, end);
    size_t len = 0;
    char32_t cp = decode_at(s, start, len);
    // start + len must equal end, so a backward step that landed on a sequence not ending exactly
    // at `end` stops trimming.
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace corvane::app
