#include "app/launch_args.h"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

using Args = std::vector<std::string>;

TEST(LaunchArgs, OnlyTheExactMinimizedArgumentCounts) {
  EXPECT_TRUE(has_minimized_arg({"corvane", "--minimized"}));
  EXPECT_TRUE(has_minimized_arg({"--minimized"}));  // the program path counts too
  EXPECT_TRUE(has_minimized_arg({"corvane", "x", "--minimized"}));
  for (const char* other : {"--Minimized", "-minimized", "--minimized=1", " --minimized", "--minimized "}) {
    EXPECT_FALSE(has_minimized_arg({"corvane", other})) << other;
  }
  EXPECT_FALSE(has_minimized_arg({}));
}

TEST(LaunchArgs, LinkArgument) {
  EXPECT_EQ(link_argument({"corvane", "corvane://enroll?code=ABCDEFGH"}), "corvane://enroll?code=ABCDEFGH");
  EXPECT_EQ(link_argument({"corvane", "CorVane://enroll?code=%41BCDEFGH"}), "corvane://enroll?code=%41BCDEFGH");
  EXPECT_EQ(link_argument({"corvane", "https://example.com"}), std::nullopt);
  EXPECT_EQ(link_argument({"corvane", "--minimized", "corvane://enroll?code=ABCDEFGH"}), std::nullopt);
  EXPECT_EQ(link_argument({"corvane"}), std::nullopt);
  EXPECT_EQ(link_argument({"corvane", "corvane"}), std::nullopt);
  EXPECT_EQ(link_argument({"corvane", "1corvane://x"}), std::nullopt);
}

TEST(Handover, ArgumentsArriveWhole) {
  Handover h{"/home/u/dir|x", {"/usr/bin/Corvane", "a|b", "line\nbreak", "", "\xff\xfe"}};
  auto back = decode_handover(encode_handover(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->working_dir, h.working_dir);
  ASSERT_EQ(back->args.size(), 5u);
  EXPECT_EQ(back->args[1], "a|b");
  EXPECT_EQ(back->args[2], "line\nbreak");
  EXPECT_EQ(back->args[3], "");
  EXPECT_EQ(back->args[4], "\xEF\xBF\xBD\xEF\xBF\xBD");  // invalid UTF-8 replaced
  EXPECT_EQ(encode_handover(h).find('\n'), encode_handover(h).size() - 1);

  EXPECT_EQ(decode_handover("garbage"), std::nullopt);
  EXPECT_EQ(decode_handover(R"({"cwd":"/","args":[1]})"), std::nullopt);
  EXPECT_EQ(decode_handover(R"({"args":[]})"), std::nullopt);
  std::string line = encode_handover(h);
  line.pop_back();  // the line feed
  for (const std::string& text : {line + std::string(1, '\0') + "garbage", line + std::string(1, '\0')})
    EXPECT_EQ(decode_handover(text), std::nullopt) << text;
}

TEST(Handover, SecondLaunchPlan) {
  struct Case {
    Args args;
    std::optional<std::string> link;
    bool show;
  };
  const Case cases[] = {
      {{"c"}, std::nullopt, true},
      {{"c", "--minimized"}, std::nullopt, false},
      {{"c", "corvane://enroll?code=ABCDEFGH"}, "corvane://enroll?code=ABCDEFGH", true},
      {{"c", "corvane://join"}, "corvane://join", true},
      {{"c", "https://x.example"}, std::nullopt, true},
      {{"c", "corvane://enroll?code=ABCDEFGH", "--minimized"}, std::nullopt, false},
      {{"c", "a", "b"}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto plan = plan_second_launch({"/", c.args});
    EXPECT_EQ(plan.link, c.link);
    EXPECT_EQ(plan.show_window, c.show);
  }
}

}  // namespace
}  // namespace corvane::app
