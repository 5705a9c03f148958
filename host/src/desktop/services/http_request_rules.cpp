/*
 * Checks a request's method and then each header in turn. It returns the first fault as text, or
 * nullopt when all of them pass, so the caller can refuse the request before sending it.
 */
#include "desktop/services/http_request_rules.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace corvane::desktop {

namespace {

bool is_token(std::string_view s) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::ranges::all_of(s, [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    // The u < 0x80 test stops isalnum from accepting non-ASCII bytes under some locale; an empty
    // string is never a token.
    return u < 0x80 && (std::isalnum(u) || kSymbols.find(c) != std::string_view::npos);
  });
}

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // This is an ASCII case-insensitive match, and equal also requires the same length, so "Hostx"
    // never matches "Host".
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

constexpr std::array<std::string_view, 9> kHostHeaders = {
    "Host", "Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive", "Upgrade", "TE", "Trailer", "Expect",
};

}  // namespace

std::optional<std::string> request_fault(std::string_view method,
                                         const std::vector<std::pair<std::string, std::string>>& headers) {
  if (!is_token(method)) return "invalid method: not an HTTP token";
  // The first bad header stops the scan; i + 1 gives a one-based position, so the third header is
  // reported as "header 3".
  for (size_t i = 0; i < headers.size(); ++i) {
    const auto& [name, value] = headers[i];
    if (!is_token(name)) return "invalid header name (header " + std::to_string(i + 1) + "): not an HTTP token";
    for (std::string_view owned : kHostHeaders) {
      if (same_name(name, owned)) return "forbidden header name \"" + name + "\": the host sets it";
    }
    // The length 3 is passed explicitly so that NUL is part of the set; built from the literal
    // alone, the view would end at the NUL.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return "invalid header value for \"" + name + "\": holds a carriage return, line feed or NUL";
    }
  }
  return std::nullopt;
}

}  // namespace corvane::desktop
