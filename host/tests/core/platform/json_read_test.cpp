#include "platform/json_read.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"k":)";
  return text + "1" + std::string(depth, '}');
}

// The same verdict from both value types the host reads into.
std::expected<std::string, std::string> read_both(std::string_view text,
                                                  DuplicateKeys duplicates = DuplicateKeys::LastWins) {
  auto plain = read_json<json>(text, duplicates);
  auto ordered = read_json<ordered_json>(text, duplicates);
  EXPECT_EQ(plain.has_value(), ordered.has_value()) << text.substr(0, 80);
  if (!plain || !ordered) {
    if (!plain && !ordered) EXPECT_EQ(plain.error(), ordered.error());
    return std::unexpected(!plain ? plain.error() : ordered.error());
  }
  return ordered->dump();
}

TEST(JsonRead, RefusesNulBytesAndDeepNesting) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> refused[] = {
      {"{\"a\":1}\0garbage"s, "unexpected NUL byte at offset 7"},
      {"[1]\0"s, "unexpected NUL byte at offset 3"},
      {"[1] \0 "s, "unexpected NUL byte at offset 4"},
      {"\0{}"s, "unexpected NUL byte at offset 0"},
      {"[\"a\0b\"]"s, "unexpected NUL byte at offset 3"},
      {nested_arrays(129), "nesting deeper than 128 levels"},
      {nested_objects(129), "nesting deeper than 128 levels"},
      {"[" + nested_objects(128) + "]", "nesting deeper than 128 levels"},
      // Far deeper than a recursive copy or writer of the value could follow.
      {nested_arrays(1'000'000), "nesting deeper than 128 levels"},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
  };
  for (const auto& [text, error] : refused) {
    const auto duplicates = error.starts_with("duplicate") ? DuplicateKeys::Refused : DuplicateKeys::LastWins;
    auto r = read_both(text, duplicates);
    ASSERT_FALSE(r) << text.substr(0, 80);
    EXPECT_EQ(r.error(), error) << text.substr(0, 80);
  }
  // Unbalanced depth is refused as well, whichever fault is named.
  EXPECT_FALSE(read_both(std::string(1'000'000, '[')));
  // The parser's own faults keep its description, without the exception prefix.
  EXPECT_EQ(read_both("{\"a\":").error(),
            "parse error at line 1, column 6: syntax error while parsing value - unexpected end of input; "
            "expected '[', '{', or a literal");
}

TEST(JsonRead, AcceptsWhatTheParserAcceptsWithinTheBounds) {
  const std::pair<std::string, DuplicateKeys> accepted[] = {
      {nested_arrays(128), DuplicateKeys::Refused},
      {nested_objects(128), DuplicateKeys::Refused},
      {R"(["a\u0000b"])", DuplicateKeys::Refused},
      {R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", DuplicateKeys::Refused},
      {" \n{} \t", DuplicateKeys::LastWins},
  };
  for (const auto& [text, duplicates] : accepted) EXPECT_TRUE(read_both(text, duplicates)) << text.substr(0, 80);
  EXPECT_EQ(read_both(R"({"a":1,"b":2,"a":3})"), R"({"a":3,"b":2})");
  // A deepest value copies and writes like any other.
  const auto deepest = read_json<ordered_json>(nested_arrays(128));
  ASSERT_TRUE(deepest);
  const ordered_json copy = *deepest;
  EXPECT_EQ(copy.dump(), nested_arrays(128));
}

}  // namespace
}  // namespace corvane::platform
