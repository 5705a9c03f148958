#include "updater/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/support/file_faults.h"
#include "core/updater/support.h"
#include "updater/relaunch.h"

namespace corvane::updater {
namespace {

namespace fs = std::filesystem;

std::string app_script(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

// <root>/versions/0.2.22 with `current` on it, and a signed package of 0.2.23.
class AppInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new test::MinisignKey(); }
  static void TearDownTestSuite() { delete key_; }

  void SetUp() override {
    layout_.root = root_.str();
    fs::create_directories(layout_.versions() + "/0.2.22");
    test::write_file(layout_.versions() + "/0.2.22/Corvane", app_script("0.2.22"), 0755);
    fs::create_directory_symlink("versions/0.2.22", layout_.current());
  }

  InstallJob job(const std::string& signed_for = "0.2.23", const std::string& offered = "0.2.23") {
    const std::string package = layout_.download_path(offered);
    test::write_file(package, test::brotli(test::tar_archive({{"Corvane", app_script(offered)}, {"vaned", "d"}})));
    const std::string sig = key_->sign(
        package, trusted_comment_for({"corvane-desktop", "linux-x86_64", signed_for}));
    return InstallJob{layout_, package, *parse_signature(sig), *parse_public_key(key_->pubkey_base64()),
                      Release{"corvane-desktop", "linux-x86_64", offered}, 1 << 20, app_package_rules(1 << 20), {}};
  }

  // What the stable path runs.
  std::string runs() { return test::run_tool(layout_.stable_executable(), {}); }

  static inline test::MinisignKey* key_ = nullptr;
  test::TempDir root_;
  Layout layout_;
};

TEST_F(AppInstall, SwitchesTheStablePathAndKeepsThePreviousVersion) {
  auto r = install_package(job());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(runs(), "0.2.23\n");
  EXPECT_EQ(fs::read_symlink(layout_.current()), "versions/0.2.23");
  EXPECT_EQ(test::run_tool(layout_.versions() + "/0.2.22/Corvane", {}), "0.2.22\n");
  EXPECT_FALSE(fs::exists(layout_.download_path("0.2.23")));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(layout_.versions())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0.2.22", "0.2.23"}));
  // Installing what `current` already names again changes nothing.
  ASSERT_TRUE(install_package(job()));
  EXPECT_EQ(runs(), "0.2.23\n");
}

TEST_F(AppInstall, ARefusedPackageLeavesTheOldVersionInPlace) {
  // Genuinely signed, but for another version: replayed under a higher one.
  auto replayed = install_package(job("0.2.22", "0.2.23"));
  ASSERT_FALSE(replayed);
  EXPECT_NE(replayed.error().find("version 0.2.22, not 0.2.23"), std::string::npos) << replayed.error();

  InstallJob tampered = job();
  test::write_file(tampered.package_path, test::read_file(tampered.package_path) + "x");
  EXPECT_FALSE(install_package(tampered));

  EXPECT_EQ(runs(), "0.2.22\n");
  EXPECT_FALSE(fs::exists(layout_.versions() + "/0.2.23"));
  for (const auto& e : fs::directory_iterator(layout_.versions())) EXPECT_EQ(e.path().filename(), "0.2.22");
}

TEST_F(AppInstall, InterruptedAtAnyStepTheStablePathRunsACompleteVersion) {
  const struct {
    Step step;
    const char* runs;
  } cases[] = {
      {Step::Verified, "0.2.22\n"}, {Step::FileWritten, "0.2.22\n"}, {Step::Unpacked, "0.2.22\n"},
      {Step::InPlace, "0.2.22\n"},  {Step::LinkMade, "0.2.22\n"},    {Step::Switched, "0.2.23\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    fs::remove(layout_.current());
    fs::create_directory_symlink("versions/0.2.22", layout_.current());
    InstallJob j = job();
    j.at_step = [&](Step s) {
      if (s == c.step) ::_exit(0);  // killed: nothing is cleaned up
    };
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      install_package(j);
      ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the step was not reached";
    EXPECT_EQ(runs(), c.runs);
    EXPECT_EQ(test::run_tool(layout_.versions() + "/0.2.22/Corvane", {}), "0.2.22\n");

    // The next attempt clears what was left and completes.
    remove_leftovers(layout_);
    InstallJob again = job();
    auto r = install_package(again);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(runs(), "0.2.23\n");
    for (const auto& e : fs::directory_iterator(layout_.root)) EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    for (const auto& e : fs::directory_iterator(layout_.versions())) EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    fs::remove_all(layout_.versions() + "/0.2.23");
  }
}

// The folders of older versions, hidden work folders, and links that lead out
// of versions/ to folders of the test's own.
class OldVersions : public AppInstall {
 protected:
  void SetUp() override {
    AppInstall::SetUp();
    for (const char* v : {"0.2.20", "0.2.21"}) {
      fs::create_directories(layout_.versions() + "/" + v);
      test::write_file(layout_.versions() + "/" + v + "/Corvane", app_script(v), 0755);
    }
    fs::create_directories(layout_.versions() + "/.unpack-0.2.24-abc123");
    fs::create_directories(layout_.versions() + "/.old-0.2.23-abc123");
    fs::create_directories(outside_);
    test::write_file(outside_ + "/keep", "keep");
    fs::create_directory_symlink(outside_, layout_.versions() + "/0.2.21/lib");
    fs::create_directory_symlink(outside_, layout_.versions() + "/0.2.19");
  }

  std::vector<std::string> versions() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(layout_.versions())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string outside_ = root_.str() + "/elsewhere";
};

TEST_F(OldVersions, AreRemovedAfterASwitchButThePreviousOneAndThoseStillRunning) {
  using Running = std::expected<std::vector<std::string>, std::string>;
  const std::string v = layout_.versions();
  const struct {
    const char* name;
    Running running;
    std::vector<std::string> left;
  } cases[] = {
      {"nothing runs from them", Running{},
       {".old-0.2.23-abc123", ".unpack-0.2.24-abc123", "0.2.19", "0.2.22", "0.2.23"}},
      {"a daemon runs from one", Running{{"/usr/bin/sh", v + "/0.2.21/vaned"}},
       {".old-0.2.23-abc123", ".unpack-0.2.24-abc123", "0.2.19", "0.2.21", "0.2.22", "0.2.23"}},
      {"its file was deleted meanwhile", Running{{v + "/0.2.20/Corvane (deleted)"}},
       {".old-0.2.23-abc123", ".unpack-0.2.24-abc123", "0.2.19", "0.2.20", "0.2.22", "0.2.23"}},
      {"a folder whose name only starts alike", Running{{v + "/0.2.2/Corvane", v + "/0.2.201/Corvane"}},
       {".old-0.2.23-abc123", ".unpack-0.2.24-abc123", "0.2.19", "0.2.22", "0.2.23"}},
      {"the processes cannot be listed", std::unexpected("list /proc: No such file or directory (os error 2)"),
       {".old-0.2.23-abc123", ".unpack-0.2.24-abc123", "0.2.19", "0.2.20", "0.2.21", "0.2.22", "0.2.23"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(layout_.root)) fs::remove_all(e.path());
    SetUp();
    InstallJob j = job();
    j.running = [&] { return c.running; };
    auto r = install_package(j);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(runs(), "0.2.23\n");
    EXPECT_EQ(versions(), c.left);
    EXPECT_EQ(test::run_tool(layout_.versions() + "/0.2.22/Corvane", {}), "0.2.22\n");
    EXPECT_EQ(test::read_file(outside_ + "/keep"), "keep");
  }
}

TEST_F(OldVersions, AFolderAProcessRunsFromIsKept) {
  // A copy of a small program, running from the folder of version 0.2.20.
  const std::string copy = layout_.versions() + "/0.2.20/sleep";
  fs::copy_file(test::on_path("sleep"), copy);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(copy.c_str()), const_cast<char*>("60"), nullptr};
  ASSERT_EQ(::posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto running = running_executables();

  auto r = install_package(job());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(running) << running.error();
  EXPECT_NE(std::ranges::find(*running, fs::canonical(copy).string()), running->end());
  EXPECT_EQ(versions(),
            (std::vector<std::string>{".old-0.2.23-abc123", ".unpack-0.2.24-abc123", "0.2.19", "0.2.20", "0.2.22",
                                      "0.2.23"}));
}

TEST_F(OldVersions, AFolderThatCannotBeRemovedIsReportedAndTheUpdateSucceeds) {
  // Nobody but its owner may empty it: as root the installation runs as another user.
  fs::permissions(layout_.versions() + "/0.2.21", fs::perms(0555));
  InstallJob j = job();
  j.running = [] { return std::vector<std::string>{}; };
  const std::vector<std::string> owned{layout_.root, layout_.versions(), layout_.versions() + "/0.2.20",
                                       layout_.current(), j.package_path};
  ::testing::internal::CaptureStderr();
  const std::string result = testing::as_unprivileged(owned, [&] {
    auto r = install_package(j);
    return r ? std::string("ok") : r.error();
  });
  const std::string logged = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> left = versions();
  for (const auto& name : left) {
    if (name.starts_with(".old-0.2.21-")) fs::permissions(layout_.versions() + "/" + name, fs::perms(0755));
  }
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(runs(), "0.2.23\n");
  EXPECT_EQ(logged, "removing the old version " + layout_.versions() +
                        "/0.2.21 failed: Permission denied (os error 13)\n");
  // What is left goes with the leftovers of the next update.
  ASSERT_EQ(left.size(), 6u);
  EXPECT_THAT(left[0], ::testing::MatchesRegex("\\.old-0\\.2\\.21-[a-z0-9]{8}"));
  left.erase(left.begin());
  EXPECT_EQ(left, (std::vector<std::string>{".old-0.2.23-abc123", ".unpack-0.2.24-abc123", "0.2.19", "0.2.22",
                                            "0.2.23"}));
  EXPECT_EQ(test::read_file(outside_ + "/keep"), "keep");
}

TEST_F(AppInstall, FindsTheLayoutFromTheRunningExecutable) {
  auto found = find_layout(layout_.versions() + "/0.2.22/Corvane");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root, layout_.root);
  EXPECT_EQ(found->stable_executable(), layout_.root + "/current/Corvane");
  EXPECT_TRUE(user_writable(*found));
  EXPECT_EQ(stable_program(layout_.versions() + "/0.2.22/Corvane"), layout_.root + "/current/Corvane");

  // A build folder or a system-wide install is no layout; a restart reruns the executable itself.
  EXPECT_FALSE(find_layout("/usr/bin/Corvane"));
  EXPECT_FALSE(find_layout(root_.str() + "/build/Corvane"));
  fs::remove(layout_.current());
  fs::create_directory(layout_.current());
  EXPECT_FALSE(find_layout(layout_.versions() + "/0.2.22/Corvane"));
  EXPECT_EQ(stable_program("/opt/corvane/Corvane"), "/opt/corvane/Corvane");
}

}  // namespace
}  // namespace corvane::updater
