#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "core/daemon/fake_corv.h"
#include "core/platform/test_system.h"
#include "platform/replace_file.h"
#include "platform/system.h"

extern char** environ;

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(LinuxFileSystem, LockTestTellsARunningProgramFromAPlainOrMissingFile) {
  TempDir root;
  testing::FakeCorv fake(root.path());
  const std::string vaned = fake.install(root.sub("app"), "vaned");
  FileSystem& fs = real_system().fs;
  EXPECT_EQ(fs.lock_test(vaned), LockState::Unlocked);
  EXPECT_EQ(fs.lock_test(root.sub("app/none")), LockState::Missing);
  EXPECT_EQ(fs.lock_test(root.sub("none/vaned")), LockState::Missing);

  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(vaned.c_str()), nullptr};
  ASSERT_EQ(::posix_spawn(&pid, vaned.c_str(), nullptr, nullptr, argv, environ), 0);
  while (fake.runs().empty()) ::usleep(5000);  // running once it has logged
  EXPECT_EQ(fs.lock_test(vaned), LockState::Locked);  // text file busy
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(LinuxFileSystem, WrittenExecutablesGetMode0755WhateverTheUmask) {
  TempDir root;
  const mode_t old = ::umask(077);
  auto w = real_system().fs.write_file_synced(root.sub("x"), "bytes", 0755);
  ::umask(old);
  ASSERT_TRUE(w);
  struct stat st {};
  ASSERT_EQ(::stat(root.sub("x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(testing::read_file(root.sub("x")), "bytes");

  auto bad = real_system().fs.write_file_synced(root.sub("no/x"), "", 0755);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().at_create);
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  TempDir root;
  testing::BusyFileSystem fs{real_system().fs};
  testing::FakeClock clock;
  std::string tmp = root.sub("vaned.tmp-7"), target = root.sub("vaned");
  std::function<std::string(int)> aside = [&](int n) { return root.sub("vaned.old-7-" + std::to_string(n)); };

  void SetUp() override {
    fs.busy_from = tmp;
    testing::write_file(tmp, "new");
    testing::write_file(target, "old");
  }
  std::expected<void, OsError> replace() { return replace_file(fs, clock, tmp, target, aside, {50, 200ms}); }
};

TEST_F(ReplaceFileTest, ABusyTargetIsMovedAsideAndKeptWhileItCannotBeDeleted) {
  fs.busy_target = target;
  fs.busy_renames = 1;  // the first plain rename meets the running program
  fs.busy_error = ETXTBSY;
  fs.undeletable_prefix = "vaned.old-";
  ASSERT_TRUE(replace());
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(testing::read_file(root.sub("vaned.old-7-0")), "old");
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(ReplaceFileTest, RetryableFailuresRunFiftyAttemptsThenReportTheLast) {
  fs.busy_target = target;
  fs.busy_renames = -1;
  fs.busy_error = EACCES;
  auto r = replace();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EACCES);
  EXPECT_EQ(clock.sleeps.size(), 49u);
  EXPECT_EQ(clock.elapsed(), 49 * 200ms);
  // Every moved-aside target got its name back.
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(testing::list_names(root.path()), (std::vector<std::string>{"vaned", "vaned.tmp-7"}));
}

TEST_F(ReplaceFileTest, ANonRetryableFailureStopsAtOnce) {
  fs.busy_target = target;
  fs.busy_renames = -1;
  fs.busy_error = EXDEV;
  auto r = replace();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EXDEV);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(fs.renames.size(), 1u);
}

TEST_F(ReplaceFileTest, AMissingTargetIsNotMovedAsideButRetried) {
  ::unlink(target.c_str());
  fs.busy_target = target;
  fs.busy_renames = 2;
  fs.busy_error = EACCES;
  ASSERT_TRUE(replace());
  EXPECT_EQ(fs.renames.size(), 3u);  // three plain attempts, nothing moved aside
  EXPECT_EQ(clock.sleeps.size(), 2u);
  EXPECT_EQ(testing::read_file(target), "new");
}

}  // namespace
}  // namespace corvane::platform
