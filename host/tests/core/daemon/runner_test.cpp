#include <gtest/gtest.h>

#include "core/daemon/sandbox.h"
#include "daemon/runner.h"

namespace corvane::daemon {
namespace {

using testing::DaemonSandbox;
using V = std::vector<std::string>;

class Runner : public DaemonSandbox {
 protected:
  std::string corv = fake.install(root.sub("bin"));
  platform::System s = sys();
};

TEST_F(Runner, OutputIsStandardOutputThenStandardErrorDecodedLossily) {
  struct Case {
    std::string out, err, exit;
    bool success;
    std::string output;
  } cases[] = {
      {"A", "B", "0", true, "AB"},
      {"", "only err\n", "0", true, "only err\n"},
      {"bad \xFF\n", "", "1", false, "bad \xEF\xBF\xBD\n"},
  };
  for (const auto& c : cases) {
    fake.set("down.out", c.out);
    fake.set("down.err", c.err);
    fake.set("down.exit", c.exit);
    auto r = run_cli(s, corv, {"down"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->success, c.success);
    EXPECT_EQ(r->output, c.output);
  }
}

TEST_F(Runner, AToolThatCannotStartNamesTheRunAndTheOsError) {
  const std::string missing = root.sub("nowhere/corv");
  EXPECT_EQ(run_cli(s, missing, {"down"}).error(),
            "run " + missing + " down: No such file or directory (os error 2)");
  EXPECT_EQ(run_cli(s, missing, {"up", "--default-model", "m"}).error(),
            "run " + missing + " up --default-model m: No such file or directory (os error 2)");
  // With a model the probe answers false, then the start names `up` alone.
  EXPECT_EQ(run_cli_up(s, missing, "m", false).error(), "run " + missing + " up: No such file or directory (os error 2)");
}

TEST(UpArguments, ModelOnlyWhenGivenAndSupported) {
  EXPECT_EQ(up_arguments(std::nullopt, true), V{"up"});
  EXPECT_EQ(up_arguments(std::nullopt, false), V{"up"});
  EXPECT_EQ(up_arguments("m", false), V{"up"});
  EXPECT_EQ(up_arguments("m", true), (V{"up", "--default-model", "m"}));
  EXPECT_EQ(up_arguments("", true), (V{"up", "--default-model", ""}));
}

TEST_F(Runner, DefaultModelSupportIsReadFromStandardOutputOnly) {
  EXPECT_TRUE(cli_supports_default_model(s, corv));
  fake.set("help.out", "Usage: corv up\n");
  fake.set("help.err", "hint: --default-model\n");
  EXPECT_FALSE(cli_supports_default_model(s, corv));
  fake.set("help.out", "--Default-Model");
  EXPECT_FALSE(cli_supports_default_model(s, corv));
}

TEST_F(Runner, AHungHelpCountsAsUnsupported) {
  ts.short_runner = testing::ShortLimitRunner(std::chrono::milliseconds(200));
  fake.set("help.hang", "1");
  EXPECT_FALSE(cli_supports_default_model(s, corv));
}

TEST_F(Runner, UpAsksForHelpOnlyWithAModelAndPassesTheModelAsOneArgument) {
  auto r = run_cli_up(s, corv, std::nullopt, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(fake.commands(), V{corv + " up"});

  const std::string model = "llama 3; rm -rf / \"$HOME\"";
  r = run_cli_up(s, corv, model, true);
  ASSERT_TRUE(r);
  const auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].args, (V{"up", "--help"}));
  EXPECT_EQ(runs[2].args, (V{"up", "--default-model", model}));
  EXPECT_TRUE(r->installed);
  EXPECT_EQ(r->corv, corv);

  fake.set("help.out", "no such option here");
  ASSERT_TRUE(run_cli_up(s, corv, model, false));
  EXPECT_EQ(fake.runs().back().args, V{"up"});  // the model is dropped
}

TEST_F(Runner, AFailedUpIsAnOutcomeNotAnError) {
  fake.set("up.out", "starting\n");
  fake.set("up.err", "port in use\n");
  fake.set("up.exit", "1");
  auto r = run_cli_up(s, corv, std::nullopt, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(to_json(*r).dump(),
            R"({"ok":false,"output":"starting\nport in use\n","corv":")" + corv + R"(","installed":false})");
}

}  // namespace
}  // namespace corvane::daemon
