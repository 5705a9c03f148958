/*
 * Tests the updater's relaunch helpers. check_runnable must reject a missing file, a file without
 * execute permission and a folder. exec_replacing must replace the calling process in place, so it
 * keeps its process id and inherited descriptors do not reach the new program. The replacement is
 * watched from a forked child whose standard output is a pipe.
 */
#include "updater/relaunch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/updater/support.h"

namespace corvane::updater {
namespace {

std::string app_script(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

TEST(Relaunch, ChecksTheProgramBeforeTearingAnythingDown) {
  test::TempDir dir;
  test::write_file((dir / "app").string(), app_script("1"), 0755);
  test::write_file((dir / "data").string(), "x", 0644);
  EXPECT_TRUE(check_runnable((dir / "app").string()));
  auto missing = check_runnable((dir / "gone").string());
  ASSERT_FALSE(missing);
  // The missing file's error carries the system error number, 2 for a file that does not exist.
  EXPECT_NE(missing.error().find("os error 2"), std::string::npos) << missing.error();
  EXPECT_FALSE(check_runnable((dir / "data").string()));
  EXPECT_FALSE(check_runnable(dir.str()));
}

TEST(Relaunch, ReplacesTheProcessKeepingItsIdAndNoOtherDescriptors) {
  test::TempDir dir;
  // Prints its process id and whether descriptor 7 came along.
  test::write_file((dir / "next").string(),
                   "#!/bin/sh\necho $$\nif [ -e /proc/$$/fd/7 ]; then echo leaked; else echo clean; fi\n", 0755);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int held = ::open(dir.str().c_str(), O_RDONLY);  // inheritable, like a lock or a listening socket
    ::dup2(held, 7);
    // This returns only on failure, and the _exit(9) below then makes the exit status non-zero.
    exec_replacing((dir / "next").string());
    ::_exit(9);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The printed pid equals the forked child's, so exec replaced the process rather than starting a
  // new one.
  EXPECT_EQ(text, std::to_string(pid) + "\nclean\n");
}

TEST(Relaunch, ReportsAProgramThatCannotRun) {
  const std::string error = exec_replacing("/nonexistent/Corvane");
  EXPECT_NE(error.find("restart /nonexistent/Corvane"), std::string::npos) << error;
}

}  // namespace
}  // namespace corvane::updater
