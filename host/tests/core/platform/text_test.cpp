/*
 * Checks that invalid UTF-8 is replaced per invalid sequence, and that trimming and word splitting
 * treat Unicode white space like ASCII white space.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

namespace corvane::platform {
namespace {

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSequence) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(lossy_utf8("plain \xC3\xA9"), "plain \xC3\xA9");
  // One stray byte between valid text becomes exactly one replacement.
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a" + r + "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82" "x"), r + "x");        // truncated sequence: one replacement
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), r + r + r);      // an encoded surrogate
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98"), r);              // cut at the end
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));               // overlong
}

TEST(Text, TrimAndSplitUseUnicodeWhiteSpace) {
  // Unicode white space at both ends is removed, while the tab inside the text stays.
  EXPECT_EQ(trim_unicode("\xC2\xA0 tok\tx \r\n\xE3\x80\x80"), "tok\tx");
  EXPECT_EQ(trim_unicode(" \t\n"), "");
  // A multi-byte space between words splits them just as an ASCII space does, and the version text
  // stays one word.
  EXPECT_EQ(split_unicode_words("  corv\xE2\x80\x83v0.9.11-rc.1\n build 7 "),
            (std::vector<std::string>{"corv", "v0.9.11-rc.1", "build", "7"}));
  EXPECT_TRUE(split_unicode_words(" \n ").empty());
}

}  // namespace
}  // namespace corvane::platform
