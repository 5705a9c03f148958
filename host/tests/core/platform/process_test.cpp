#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/daemon/fake_corv.h"
#include "core/platform/test_system.h"
#include "platform/system.h"

namespace corvane::platform {
namespace {

using testing::FakeCorv;
using testing::TempDir;

// The processes whose parent is this one, zombies included.
std::set<pid_t> children() {
  std::set<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line;
    std::getline(std::ifstream(e.path() / "stat"), line);
    const auto name_end = line.rfind(')');  // the command name may hold spaces and parentheses
    if (name_end == std::string::npos) continue;
    std::istringstream rest(line.substr(name_end + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == ::getpid()) out.insert(std::stoi(name));
  }
  return out;
}

class ProcessRunnerTest : public ::testing::Test {
 protected:
  TempDir root;
  FakeCorv fake{root.path()};
  std::string corv = fake.install(root.sub("bin"));
  ProcessRunner& runner = real_system().runner;
};

TEST_F(ProcessRunnerTest, CollectsBothPipesAndTheExitCode) {
  fake.set("up.out", "A");
  fake.set("up.err", "B");
  fake.set("up.exit", "3");
  auto r = runner.run({corv, {"up"}, std::nullopt});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "A");
  EXPECT_EQ(r->err, "B");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST_F(ProcessRunnerTest, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  const std::vector<std::string> args{"up", "--default-model", "a b; touch " + root.sub("pwned") + " $(id) \"q\""};
  auto r = runner.run({corv, args, std::nullopt});
  ASSERT_TRUE(r);
  const auto runs = fake.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, args);
  EXPECT_FALSE(testing::exists(root.sub("pwned")));
}

TEST_F(ProcessRunnerTest, DrainsTwoFloodingPipesTogether) {
  fake.set("up.flood", std::to_string(4 << 20));
  auto r = runner.run({corv, {"up"}, std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_GE(r->out.size(), 4u << 20);
  EXPECT_GE(r->err.size(), 4u << 20);
  EXPECT_EQ(r->exit_code, 0);
}

TEST_F(ProcessRunnerTest, AHungProgramIsEndedAtItsTimeLimit) {
  fake.set("version.hang", "1");
  const auto before = children();
  auto r = runner.run({corv, {"version"}, std::chrono::milliseconds(200)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
  // Killed and reaped, however far a busy machine let it get before the limit.
  EXPECT_EQ(children(), before);
  EXPECT_LE(fake.runs().size(), 1u);
}

TEST_F(ProcessRunnerTest, ADetachedProcessHoldingThePipesDoesNotKeepTheRunOpen) {
  const std::string pidfile = root.sub("daemon.pid");
  fake.set("up.daemon_ms", "60000");
  fake.set("up.daemon_pidfile", pidfile);
  fake.set("up.out", "started\n");
  auto r = runner.run({corv, {"up"}, std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "started\n");
  EXPECT_EQ(r->exit_code, 0);
  // The run ended while the detached process still lives.
  pid_t daemon = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang guard only
  while (daemon == 0 && std::chrono::steady_clock::now() < give_up) {
    std::ifstream(pidfile) >> daemon;
    if (daemon == 0) ::usleep(10000);
  }
  ASSERT_GT(daemon, 0);
  EXPECT_EQ(::kill(daemon, 0), 0);
  ::kill(daemon, SIGKILL);
}

TEST_F(ProcessRunnerTest, StandardInputIsTheNullDevice) {
  // /bin/cat copies standard input; from the null device it ends at once.
  auto r = runner.run({"/bin/cat", {}, std::chrono::milliseconds(5000)});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "");
}

TEST_F(ProcessRunnerTest, AProgramThatCannotStartIsAnOsError) {
  auto r = runner.run({root.sub("missing"), {"version"}, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
  testing::write_file(root.sub("plain"), "not a program", 0644);
  r = runner.run({root.sub("plain"), {}, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EACCES);
}

}  // namespace
}  // namespace corvane::platform
