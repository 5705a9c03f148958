#include "assistants/config_json.h"

#include <gtest/gtest.h>

namespace corvane::assistants::json {
namespace {

TEST(ConfigJson, WritesBackNumbersStringsAndOrderAsRead) {
  // Numbers no double holds exactly, and forms a double would rewrite.
  const std::string text =
      "{\"z\":12345678901234567890123,\"a\":[1.0,-0,1E+2,1e400,0.1000000000000000055511151231257827],"
      "\"s\":\"tab\\t nl\\n \\u0001 \\u001F quote\\\" back\\\\ slash\\/ \\u00e9 \\ud83d\\ude00 \xC3\xA9\",\"e\":{},\"f\":[]}";
  auto v = parse(text);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(write_pretty(*v),
            "{\n"
            "  \"z\": 12345678901234567890123,\n"
            "  \"a\": [\n"
            "    1.0,\n"
            "    -0,\n"
            "    1E+2,\n"
            "    1e400,\n"
            "    0.1000000000000000055511151231257827\n"
            "  ],\n"
            "  \"s\": \"tab\\t nl\\n \\u0001 \\u001f quote\\\" back\\\\ slash/ \xC3\xA9 \xF0\x9F\x98\x80 \xC3\xA9\",\n"
            "  \"e\": {},\n"
            "  \"f\": []\n"
            "}");
}

TEST(ConfigJson, DuplicateKeysKeepTheFirstPlaceAndTheLastValue) {
  auto v = parse(R"({"a": 1, "b": 2, "a": {"x": 3}, "b": null})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_pretty(*v), "{\n  \"a\": {\n    \"x\": 3\n  },\n  \"b\": null\n}");
}

TEST(ConfigJson, RefusesWhatIsNotStrictJsonAndSaysWhere) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "unexpected end of the text at line 1 column 1"},
      {"{\"a\":", "unexpected end of the text at line 1 column 6"},
      {"{\n  \"a\": 1,\n}", "expected a string key at line 3 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{} x", "trailing characters after the value at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "a byte-order mark is not allowed at line 1 column 1"},
      {"01", "trailing characters after the value at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"-", "unexpected end of the text at line 1 column 2"},
      {"[+1]", "expected a value at line 1 column 2"},
      {"NaN", "expected a value at line 1 column 1"},
      {"\"a\tb\"", "control character inside a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid \\u escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in a \\u escape at line 1 column 8"},
      {"\"\\udc00\"", "lone trailing surrogate in a \\u escape at line 1 column 8"},
      {"\"\xC3\xA9\" x", "trailing characters after the value at line 1 column 5"},
      {"tru", "expected a value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

TEST(ConfigJson, StringsAndKeysMustBeValidUtf8) {
  // Each boundary of the well-formed sequences, kept as read.
  for (const std::string text : {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                                 "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
    auto v = parse("[\"" + text + "\"]");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->items.at(0).text, text);
  }
  struct Case {
    std::string text, error;
  } cases[] = {
      {"[\"\xFF\"]", "invalid UTF-8 inside a string at line 1 column 3"},
      {"[\"\xED\xA0\x80\"]", "invalid UTF-8 inside a string at line 1 column 3"},      // a surrogate
      {"[\"ab\xC0\xAF\"]", "invalid UTF-8 inside a string at line 1 column 5"},         // overlong '/'
      {"[\"\xE0\x80\xAF\"]", "invalid UTF-8 inside a string at line 1 column 3"},      // overlong '/'
      {"[\"\xF0\x80\x80\xAF\"]", "invalid UTF-8 inside a string at line 1 column 3"},  // overlong '/'
      {"[\"\xF4\x90\x80\x80\"]", "invalid UTF-8 inside a string at line 1 column 3"},  // above U+10FFFF
      {"[\"\xF5\x80\x80\x80\"]", "invalid UTF-8 inside a string at line 1 column 3"},
      {"[\"\x80\"]", "invalid UTF-8 inside a string at line 1 column 3"},              // a lone continuation
      {"[\"\xC3\"]", "invalid UTF-8 inside a string at line 1 column 3"},              // cut before the quote
      {"[\"\xE2\x82", "invalid UTF-8 inside a string at line 1 column 3"},             // cut at the end
      {"{\"k\xFF\": 1}", "invalid UTF-8 inside a string at line 1 column 4"},
      {"[\xFF]", "expected a value at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

TEST(ConfigJson, NestingIsBoundedWithoutExhaustingTheStack) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)));
  auto over = parse(nested(129));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "nesting deeper than 128 levels at line 1 column 129");
  // Far deeper than any stack would hold in a recursive reader without a bound.
  auto huge = parse(std::string(10'000'000, '['));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "nesting deeper than 128 levels at line 1 column 129");
}

}  // namespace
}  // namespace corvane::assistants::json
