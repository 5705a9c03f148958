#include "updater/install.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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
