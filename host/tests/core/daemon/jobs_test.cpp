#include <gtest/gtest.h>

#include <filesystem>

#include <thread>

#include "core/daemon/sandbox.h"
#include "daemon/jobs.h"

namespace corvane::daemon {
namespace {

using testing::DaemonSandbox;
using V = std::vector<std::string>;

class Jobs : public DaemonSandbox {
 protected:
  platform::System s = sys();
};

TEST_F(Jobs, StartFollowsThePlan) {
  auto r = start_daemon_job(s, "m");
  EXPECT_EQ(r.error(), "this build carries no daemon and none is installed — install vaned first");
  EXPECT_TRUE(fake.runs().empty());

  // install-bundled: copied and started, nothing stopped first.
  ship();
  r = start_daemon_job(s, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->installed);
  EXPECT_EQ(r->corv, managed_corv);
  EXPECT_EQ(tool_commands(), V{managed_corv + " up"});

  // Now use-installed; a failing `up` is an outcome with the tool's words.
  fake.set_for(install_dir, "up.exit", "4");
  fake.set_for(install_dir, "up.err", "already running\n");
  r = start_daemon_job(s, "none");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_FALSE(r->installed);
  EXPECT_EQ(r->output, "daemon started\nalready running\n");
  EXPECT_EQ(fake.runs().back().args, (V{"up", "--default-model", "none"}));
}

TEST_F(Jobs, StartWithAFailedCopyRunsNoTool) {
  ship();
  testing::write_file(home + "/.corvane", "in the way");
  auto r = start_daemon_job(s, std::nullopt);
  EXPECT_EQ(r.error(), "mkdir " + install_dir + ": Not a directory (os error 20)");
  EXPECT_TRUE(fake.runs().empty());
}

TEST_F(Jobs, StartAnOutdatedHomebrewCopyUsesIt) {
  ship();
  const std::string brew = path_copy(root.sub("Cellar/corv/0.9.9/bin"), "0.9.9");
  auto r = start_daemon_job(s, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->corv, brew);
  EXPECT_FALSE(r->installed);
}

TEST_F(Jobs, UpgradeRefusalsAndInstallOverANewerDaemon) {
  install_copy("0.10.0");
  EXPECT_EQ(upgrade_daemon_job(s, std::nullopt).error(), "this build carries no daemon to install");

  ship();
  auto r = upgrade_daemon_job(s, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->installed);
  EXPECT_EQ(tool_commands(), (V{managed_corv + " down", managed_corv + " up"}));

  std::filesystem::remove_all(install_dir);
  path_copy(root.sub("Cellar/corv/0.9.9/bin"), "0.9.9");
  std::filesystem::remove(fake.log_path());
  EXPECT_EQ(upgrade_daemon_job(s, std::nullopt).error(),
            "vaned is installed with Homebrew — run `brew upgrade --cask corv` instead");
  EXPECT_EQ(tool_commands(), V{});
}

TEST_F(Jobs, RestartStopsAndStartsWithTheToolInUse) {
  const std::string corv = install_copy("0.9.10");
  fake.set_for(install_dir, "down.out", "stopped");
  fake.set_for(install_dir, "up.out", "started\n");
  auto r = restart_daemon_job(s, "m");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "stoppedstarted\n");
  EXPECT_EQ(tool_commands(), (V{corv + " down", corv + " up --help", corv + " up --default-model m"}));
}

TEST_F(Jobs, RestartFailures) {
  EXPECT_EQ(restart_daemon_job(s, std::nullopt).error(), "corv not found — install it first");

  const std::string corv = install_copy("0.9.10");
  fake.set_for(install_dir, "down.out", "  no daemon to stop\n");
  fake.set_for(install_dir, "down.exit", "1");
  EXPECT_EQ(restart_daemon_job(s, std::nullopt).error(), "corv down failed: no daemon to stop");
  EXPECT_EQ(tool_commands(), V{corv + " down"});  // up never runs

  // An `up` that fails is a failed restart, with the tool's words.
  fake.set_for(install_dir, "down.exit", "0");
  fake.set_for(install_dir, "up.err", "\nport 7777 in use\n");
  fake.set_for(install_dir, "up.out", "");
  fake.set_for(install_dir, "up.exit", "1");
  EXPECT_EQ(restart_daemon_job(s, std::nullopt).error(), "corv up failed: port 7777 in use");
}

TEST_F(Jobs, RestartWithNothingInstalledInstallsTheShippedDaemon) {
  ship();
  auto r = restart_daemon_job(s, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "daemon started\n");
  EXPECT_EQ(tool_commands(), (V{app + "/corv down", managed_corv + " up"}));

  std::filesystem::remove_all(install_dir);
  fake.set_for(install_dir, "up.exit", "1");
  fake.set_for(install_dir, "up.out", "no GPU\n");
  EXPECT_EQ(restart_daemon_job(s, std::nullopt).error(), "corv up failed: no GPU");
}

TEST_F(Jobs, TwoJobsStartedTogetherNeverOverlap) {
  install_copy("0.9.10");
  fake.set_for(install_dir, "up.sleep_ms", "300");
  std::expected<StartOutcome, std::string> a, b;
  std::thread first([&] { a = start_daemon_job(s, "a"); });
  std::thread second([&] { b = start_daemon_job(s, "b"); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);

  // At most one tool run at a time, and each job's runs (probe, help, up) together.
  int open = 0;
  for (const auto& line : fake.log_lines()) {
    open += line.starts_with("B ") ? 1 : -1;
    EXPECT_LE(open, 1) << line;
  }
  const auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 6u);
  const std::string first_model = runs[2].args.back();
  EXPECT_EQ(runs[0].args, V{"version"});
  EXPECT_EQ(runs[3].args, V{"version"});
  EXPECT_NE(runs[5].args.back(), first_model);
}

class ThrowingRunner final : public platform::ProcessRunner {
 public:
  std::expected<platform::RunResult, platform::OsError> run(const platform::RunRequest&) override {
    throw std::runtime_error("boom");
  }
};

TEST_F(Jobs, AJobThatThrowsReleasesTheLock) {
  install_copy("0.9.10");
  ThrowingRunner throwing;
  ts.runner = &throwing;
  auto bad = sys();
  EXPECT_THROW((void)start_daemon_job(bad, std::nullopt), std::runtime_error);
  ASSERT_TRUE(install_lock().try_lock());
  install_lock().unlock();
  ts.runner = &ts.short_runner;
  EXPECT_TRUE(restart_daemon_job(s, std::nullopt));
}

}  // namespace
}  // namespace corvane::daemon
