#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::desktop {

// What the page may put on the wire, judged before anything is sent, as a
// browser's fetch judges it: the method and every header name are HTTP tokens,
// no header value holds a carriage return, a line feed or NUL, and the headers
// that frame the message or manage the connection stay the host's (Host,
// Content-Length, Transfer-Encoding, Connection, Keep-Alive, Upgrade, TE,
// Trailer, Expect; any case). The error names the method, the position of a bad
// header name or the name of a header with a bad value; it never repeats a
// value or the URL.
std::optional<std::string> request_fault(std::string_view method,
                                         const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace corvane::desktop
