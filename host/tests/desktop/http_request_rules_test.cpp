/*
 * Runs a table of requests through request_fault, which takes a method and an ordered list of
 * header pairs and returns either nothing or the text of the first fault it finds. The cases
 * require the method and every header name to be HTTP tokens, forbid carriage return, line feed
 * and NUL in values, and refuse Host, Content-Length, Transfer-Encoding, Connection, Upgrade and
 * Expect in any letter case. A bad name is reported by its 1-based position, while a bad value or
 * a forbidden name is reported by quoting the name as given.
 */
#include "desktop/services/http_request_rules.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(HttpRequestRules, MethodsAndHeadersMustNotReshapeTheRequest) {
  // An empty fault means the request must pass; otherwise it is the exact text request_fault must
  // return.
  struct Case {
    const char* what;
    std::string method;
    Headers headers;
    std::optional<std::string> fault;
  };
  // The passing cases show that underscore, dot and bang count as token characters and that tab,
  // DEL and UTF-8 bytes in a value are allowed. In the NUL case the length 10 keeps the NUL byte,
  // which a plain literal would cut off. "header 2" in the colon case shows the first good header
  // is counted.
  const Case cases[] = {
      {"plain GET with a token", "GET", {{"Authorization", "Bearer abc"}, {"Accept", "text/event-stream"}}, {}},
      {"custom method and tchars", "PURGE", {{"X-Api_Key.v2!", "a\tb \x7f \xc3\xa9"}}, {}},
      {"empty value", "POST", {{"X-Empty", ""}}, {}},
      {"method with CRLF", "GET\r\nX-Evil: 1", {}, "invalid method: not an HTTP token"},
      {"method with a space", "GET /x", {}, "invalid method: not an HTTP token"},
      {"empty method", "", {}, "invalid method: not an HTTP token"},
      {"injected header line", "GET", {{"X-Ok", "1"}, {"b", "b\r\nInjected: 1"}},
       "invalid header value for \"b\": holds a carriage return, line feed or NUL"},
      {"bare line feed", "GET", {{"Authorization", "Bearer a\n"}},
       "invalid header value for \"Authorization\": holds a carriage return, line feed or NUL"},
      {"NUL", "GET", {{"Authorization", std::string("Bearer a\0b", 10)}},
       "invalid header value for \"Authorization\": holds a carriage return, line feed or NUL"},
      {"name with a colon", "GET", {{"X-Ok", "1"}, {"Injected: 1\r\nX", "v"}},
       "invalid header name (header 2): not an HTTP token"},
      {"name with a space", "GET", {{"X Y", "v"}}, "invalid header name (header 1): not an HTTP token"},
      {"empty name", "GET", {{"", "v"}}, "invalid header name (header 1): not an HTTP token"},
      {"non-ASCII name", "GET", {{"X-\xc3\xa9", "v"}}, "invalid header name (header 1): not an HTTP token"},
      {"Host", "GET", {{"host", "evil.example"}}, "forbidden header name \"host\": the host sets it"},
      {"Content-Length", "POST", {{"Content-Length", "0"}}, "forbidden header name \"Content-Length\": the host sets it"},
      {"Transfer-Encoding", "POST", {{"TRANSFER-ENCODING", "chunked"}},
       "forbidden header name \"TRANSFER-ENCODING\": the host sets it"},
      {"Connection", "GET", {{"Connection", "close"}}, "forbidden header name \"Connection\": the host sets it"},
      {"Upgrade", "GET", {{"Upgrade", "h2c"}}, "forbidden header name \"Upgrade\": the host sets it"},
      {"Expect", "POST", {{"Expect", "100-continue"}}, "forbidden header name \"Expect\": the host sets it"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name so the failing row can be found in the table.
    SCOPED_TRACE(c.what);
    // Comparing optionals means a passing request must give no value at all, not an empty string.
    EXPECT_EQ(request_fault(c.method, c.headers), c.fault);
  }
}

}  // namespace
}  // namespace corvane::desktop
