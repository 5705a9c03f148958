#include "deeplink/deep_link.h"

#include <gtest/gtest.h>

namespace corvane::deeplink {
namespace {

TEST(EnrollCode, AcceptanceTable) {
  const std::string code64(64, 'a');
  struct Case {
    std::string link;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"corvane://enroll?code=ABCDEFGH", "ABCDEFGH"},
      {"corvane://enroll?code=" + code64, code64},
      {"corvane://enroll?code=" + code64 + "a", std::nullopt},
      {"corvane://enroll?code=ABCDEFG", std::nullopt},
      {"corvane://ENROLL/?code=abc-DEF_123", "abc-DEF_123"},
      {"corvane:///enroll//?code=abc-DEF_123", "abc-DEF_123"},
      {"corvane://enroll?ref=x&code=ABCDEFGH", "ABCDEFGH"},
      {"corvane://enroll?code=bad!&code=ABCDEFGH", std::nullopt},
      {"corvane://enroll?Code=ABCDEFGH", std::nullopt},
      {"corvane://join?code=ABCDEFGH", std::nullopt},
      {"corvane://enroll?code=%41BCDEFGH", std::nullopt},
      {"corvane://enroll?code=ABCD+EFGH", std::nullopt},
      {"corvane://enroll?code=ABCDEFGH#top", "ABCDEFGH"},
      {"corvane://enroll#frag?code=ABCDEFGH", "ABCDEFGH"},
      {"  corvane://enroll?code=ABCDEFGH \n", "ABCDEFGH"},
      {"corvane://enroll?code= ABCDEFGH ", "ABCDEFGH"},
      {"corvane://enroll?code=ABCD\r\nEFGH", std::nullopt},
      {"corvane://enroll?code=ABCDEFGH\r\n", "ABCDEFGH"},
      {"\u00a0corvane://enroll?code=ABCDEFGH\u3000", "ABCDEFGH"},
      {"CORVANE://enroll?code=ABCDEFGH", std::nullopt},
      {"corvane:enroll?code=ABCDEFGH", std::nullopt},
      {"https://enroll?code=ABCDEFGH", std::nullopt},
      {"corvane://enroll?codes=ABCDEFGH&code=ABCDEFGH", "ABCDEFGH"},
      {"corvane://enroll?code&code=ABCDEFGH", "ABCDEFGH"},
      {"corvane://enroll", std::nullopt},
      {"corvane://enroll?code=ÄBCDEFGH", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(enroll_code(c.link), c.code);
  }
}

TEST(DeepLinkPayload, IsCompactWithKindFirst) {
  EXPECT_EQ(deep_link_payload("ABCDEFGH"), R"({"kind":"enroll","code":"ABCDEFGH"})");
  std::string out = "x";
  write_deep_link_payload("a\"b", out);
  EXPECT_EQ(out, R"(x{"kind":"enroll","code":"a\"b"})");
}

TEST(NewUrlPayload, OnlyArraysOfTexts) {
  EXPECT_EQ(parse_new_url_payload(R"(["corvane://a","b"])"), (std::vector<std::string>{"corvane://a", "b"}));
  EXPECT_EQ(parse_new_url_payload("[]"), std::vector<std::string>{});
  EXPECT_EQ(parse_new_url_payload(R"(["a",1])"), std::nullopt);
  EXPECT_EQ(parse_new_url_payload(R"({"a":1})"), std::nullopt);
  EXPECT_EQ(parse_new_url_payload("not json"), std::nullopt);
  EXPECT_EQ(parse_new_url_payload(std::string(R"(["corvane://a"])") + '\0' + "garbage"), std::nullopt);
}

struct RecordingSink : DeepLinkSink {
  std::vector<std::string> calls;
  void emit_deep_link(const std::string& p) override { calls.push_back("emit " + p); }
  void show_main_window() override { calls.push_back("show"); }
  void log_line(const std::string& l) override { calls.push_back("log " + l); }
};

TEST(HandleDeepLink, AcceptedLinkStoresEmitsThenShows) {
  Pending pending;
  RecordingSink sink;
  handle_deep_link("corvane://enroll?code=FIRSTCODE", pending, sink);
  handle_deep_link("corvane://enroll?code=SECONDCODE", pending, sink);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{
                            R"(emit {"kind":"enroll","code":"FIRSTCODE"})", "show",
                            R"(emit {"kind":"enroll","code":"SECONDCODE"})", "show"}));
  EXPECT_EQ(pending.take(), "SECONDCODE");
  EXPECT_EQ(pending.take(), std::nullopt);
}

TEST(HandleDeepLink, RejectedLinkOnlyLogsTheTextAsGiven) {
  Pending pending;
  RecordingSink sink;
  handle_deep_link(" corvane://join?code=ABCDEFGH", pending, sink);
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0], "log deep link ignored (not corvane://enroll?code=\u2026):  corvane://join?code=ABCDEFGH");
  EXPECT_EQ(pending.take(), std::nullopt);
}

}  // namespace
}  // namespace corvane::deeplink
