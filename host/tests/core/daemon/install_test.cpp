/*
 * Tests installing the shipped corv and vaned into the install folder and restarting the daemon
 * around that. The old daemon is stopped with its own tool, the files are copied through temporary
 * names, and the new daemon is started from the install folder. If the copy fails, the old daemon
 * is restarted. `ts.busy_fs` makes chosen renames, reads, writes or deletions fail, and `ts.clock`
 * records retry sleeps instead of waiting. `tool_commands` lists the tool runs in order.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/daemon/sandbox.h"
#include "daemon/install.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;
using testing::DaemonSandbox;
using V = std::vector<std::string>;

// `s` is built once per test. `install` probes the state again on each call, so files placed
// earlier in the test are seen.
class Install : public DaemonSandbox {
 protected:
  platform::System s = sys();
  std::expected<StartOutcome, std::string> install(const std::optional<std::string>& model = std::nullopt) {
    return install_bundled_daemon(s, probe_install_state(s), model);
  }
};

TEST_F(Install, WithoutAShippedDaemonNothingRuns) {
  install_copy("0.9.1");
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "this build carries no daemon to install");
  EXPECT_EQ(tool_commands(), V{});
}

// The old daemon is stopped with the shipped tool. When a model is given, `up --help` runs before
// the start that passes `--default-model`. Both files are copied with mode 0755 and identical
// contents.
TEST_F(Install, FreshInstallStopsWithTheShippedToolCopiesAndStartsFromTheInstallFolder) {
  ship();
  auto r = install("m1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok);
  EXPECT_TRUE(r->installed);
  EXPECT_EQ(r->corv, managed_corv);
  EXPECT_EQ(tool_commands(),
            (V{app + "/corv down", managed_corv + " up --help", managed_corv + " up --default-model m1"}));
  EXPECT_EQ(testing::list_names(install_dir), (V{"corv", "vaned"}));
  for (const auto* name : {"corv", "vaned"}) {
    struct stat st {};
    ASSERT_EQ(::stat((install_dir + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(testing::read_file(install_dir + "/" + name), testing::read_file(app + "/" + name));
  }
}

TEST_F(Install, AnOlderPathCopyIsStoppedAndRestartedWhenTheCopyFails) {
  ship();
  const std::string old = path_copy(root.sub("pathbin"), "0.9.9");
  ASSERT_TRUE(install());
  EXPECT_EQ(tool_commands(), (V{old + " down", managed_corv + " up"}));

  // The install folder cannot be made: the PATH daemon runs again.
  std::filesystem::remove_all(home + "/.corvane");
  testing::write_file(home + "/.corvane", "a file in the way");
  std::filesystem::remove(fake.log_path());
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "mkdir " + install_dir + ": Not a directory (os error 20). The daemon that was installed is running again.");
  EXPECT_EQ(tool_commands(), (V{old + " down", old + " up"}));

  // When that start fails too, the copy's error stands alone.
  fake.set_for(root.sub("pathbin"), "up.exit", "1");
  EXPECT_EQ(install().error(), "mkdir " + install_dir + ": Not a directory (os error 20)");
}

TEST_F(Install, AFailedToolCopyKeepsTheNewDaemonAndDropsItsTemporaryFile) {
  ship();
  ts.busy_fs.busy_target = install_dir + "/corv";
  ts.busy_fs.busy_renames = -1;
  // EXDEV is not retried, so no sleeps happen. vaned is already in place, and the temporary corv
  // file is removed.
  ts.busy_fs.busy_error = EXDEV;  // not retryable
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "install " + install_dir + "/corv: Invalid cross-device link (os error 18)");
  EXPECT_EQ(testing::list_names(install_dir), V{"vaned"});
  EXPECT_TRUE(ts.clock.sleeps.empty());
}

// EACCES on the rename is retried: 50 attempts with 49 sleeps of 200 ms between them, about 9.8 s
// in total. The temporary file is then removed, leaving the folder empty.
TEST_F(Install, ATargetThatStaysBusyFailsAfterFiftyAttempts) {
  ship();
  ts.busy_fs.busy_target = install_dir + "/vaned";
  ts.busy_fs.busy_renames = -1;
  ts.busy_fs.busy_error = EACCES;
  auto r = copy_bundled_binaries(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "install " + install_dir + "/vaned: Permission denied (os error 13)");
  EXPECT_EQ(ts.clock.sleeps, std::vector<std::chrono::milliseconds>(49, 200ms));
  EXPECT_EQ(testing::list_names(install_dir), V{});
}

TEST_F(Install, TheNewDaemonStartsOnceTheOldDaemonsFileIsGone) {
  install_copy("0.9.1");
  ship();
  // The running daemon's file can be moved aside but not deleted until it ends
  // (here: one second after the copy).
  ts.busy_fs.busy_target = install_dir + "/vaned";
  ts.busy_fs.busy_from = install_dir + "/vaned.tmp-4242";
  ts.busy_fs.busy_renames = 1;
  ts.busy_fs.busy_error = ETXTBSY;
  ts.busy_fs.undeletable_prefix = "vaned.old-";
  ts.busy_fs.undeletable = [&] { return ts.clock.elapsed() < 1s; };
  bool aside_seen = false;
  ts.clock.on_sleep = [&] { aside_seen = aside_seen || testing::exists(install_dir + "/vaned.old-4242-0"); };

  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok);
  EXPECT_TRUE(aside_seen);
  EXPECT_EQ(ts.clock.sleeps, std::vector<std::chrono::milliseconds>(5, 200ms));
  EXPECT_EQ(testing::list_names(install_dir), (V{"corv", "vaned"}));
  EXPECT_EQ(tool_commands(), (V{managed_corv + " down", managed_corv + " up"}));
}

// When the old file can never be deleted, the wait stops at 15 s. The daemon starts anyway and the
// set-aside file is left in place.
TEST_F(Install, AnOldDaemonThatNeverEndsDelaysTheStartBy15Seconds) {
  ship();
  ts.busy_fs.busy_target = install_dir + "/vaned";
  ts.busy_fs.busy_from = install_dir + "/vaned.tmp-4242";
  ts.busy_fs.busy_renames = 1;
  ts.busy_fs.busy_error = ETXTBSY;
  testing::make_dirs(install_dir);
  testing::write_file(install_dir + "/vaned", "old daemon");
  ts.busy_fs.undeletable_prefix = "vaned.old-";
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ts.clock.elapsed(), 15s);
  EXPECT_EQ(testing::list_names(install_dir), (V{"corv", "vaned", "vaned.old-4242-0"}));
  EXPECT_EQ(r->corv, managed_corv);
}

// Leftover ".tmp-" and ".old-" files of corv and vaned are removed whatever number they carry.
// Other names, and names differing in case such as "Corv.old-1-1", are kept.
TEST_F(Install, StaleFilesOfAnyProcessAreCleanedAndOthersKept) {
  ship();
  testing::make_dirs(install_dir);
  for (const auto* name : {"vaned.tmp-999", "corv.old-1-3", "corv.tmp-4242", "vaned.old-7-49", "vaned.log", "Corv.old-1-1"}) {
    testing::write_file(install_dir + "/" + name, "x");
  }
  ASSERT_TRUE(copy_bundled_binaries(s));
  EXPECT_EQ(testing::list_names(install_dir), (V{"Corv.old-1-1", "corv", "vaned", "vaned.log"}));
}

TEST_F(Install, ErrorTextsOfTheCopy) {
  // Only one of the two shipped files.
  fake.install(app, "corv");
  // A missing shipped vaned and a folder in its place give the same error.
  EXPECT_EQ(copy_bundled_binaries(s).error(), "this build carries no vaned sidecar");

  // A shipped "file" that is a folder is no shipped file.
  testing::make_dirs(app + "/vaned");
  EXPECT_EQ(copy_bundled_binaries(s).error(), "this build carries no vaned sidecar");
  std::filesystem::remove(app + "/vaned");
  fake.install(app, "vaned");

  // A shipped file that cannot be read.
  ts.busy_fs.read_errors[app + "/vaned"] = EIO;
  EXPECT_EQ(copy_bundled_binaries(s).error(), "read " + app + "/vaned: Input/output error (os error 5)");
  ts.busy_fs.read_errors.clear();

  // Writing the temporary file fails: it is left for the next clean-up.
  ts.busy_fs.write_errors[install_dir + "/corv.tmp-4242"] = ENOSPC;
  // A failed write leaves the temporary file behind, and the next run's clean-up removes it.
  EXPECT_EQ(copy_bundled_binaries(s).error(),
            "write " + install_dir + "/corv.tmp-4242: No space left on device (os error 28)");
  EXPECT_EQ(testing::list_names(install_dir), (V{"corv.tmp-4242", "vaned"}));
  ts.busy_fs.write_errors.clear();

  // The temporary file cannot be created: a folder holds its name.
  testing::make_dirs(install_dir + "/vaned.tmp-4242/x");
  // The folder has contents and its prefix is made undeletable, so clean-up cannot remove it, and
  // creating the temporary file fails.
  ts.busy_fs.undeletable_prefix = "vaned.tmp-";
  EXPECT_EQ(copy_bundled_binaries(s).error(),
            "create " + install_dir + "/vaned.tmp-4242: Is a directory (os error 21)");
}

// Without HOME the install folder would be relative to the working folder. The install is refused
// before anything is copied, so the working folder stays empty.
TEST_F(Install, NoExecutablesAreCopiedIntoARelativeFolder) {
  ship();
  ts.env.vars.erase("HOME");
  const std::string cwd = root.sub("cwd");
  testing::make_dirs(cwd);
  testing::ScopedChdir in_cwd(cwd);
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refusing to install into the relative folder .corvane/bin: HOME is not an absolute path");
  EXPECT_EQ(testing::list_names(cwd), V{});
}

}  // namespace
}  // namespace corvane::daemon
