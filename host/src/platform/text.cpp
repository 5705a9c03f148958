#include "platform/text.h"

#include <cstdint>

namespace corvane::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at bytes[i], or 0 when it is invalid; on
// failure `bad` is how many bytes make up the maximal invalid subpart.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad, char32_t* cp = nullptr) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  char32_t value = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const std::uint8_t t = b(i + k);
    const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    value = (value << 6) | (t & 0x3F);
    bad = k + 1;
  }
  if (cp) *cp = value;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  std::size_t bad = 0;
  return at < bytes.size() ? sequence_at(bytes, at, bad) : 0;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

namespace {

// Decodes the characters of valid UTF-8 text with their byte spans.
template <typename F>
void each_char(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    char32_t cp = 0xFFFD;
    std::size_t n = sequence_at(text, i, bad, &cp);
    if (n == 0) n = bad;
    f(i, n, cp);
    i += n;
  }
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t first = text.size(), end = 0;
  each_char(text, [&](std::size_t at, std::size_t n, char32_t cp) {
    if (is_unicode_space(cp)) return;
    if (first == text.size()) first = at;
    end = at + n;
  });
  if (first == text.size()) return text.substr(text.size());
  return text.substr(first, end - first);
}

std::vector<std::string> split_unicode_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  bool in_word = false;
  each_char(text, [&](std::size_t at, std::size_t n, char32_t cp) {
    if (is_unicode_space(cp)) {
      if (in_word) words.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.append(text.substr(at, n));
      in_word = true;
    }
  });
  if (in_word) words.push_back(std::move(current));
  return words;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace corvane::platform
