#include "updater/relaunch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "updater/install.h"

namespace corvane::updater {

namespace {

std::string os_text(const std::string& what, int e) {
  return what + ": " + std::strerror(e) + " (os error " + std::to_string(e) + ")";
}

// Marks every descriptor from 3 up close-on-exec: the single-instance lock,
// the debugging port and the like must not outlive the exec.
void close_on_exec_above_stderr() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return;
  }
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || fd < 3 || fd == own) continue;
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

std::string stable_program(const std::string& running_executable) {
  if (auto layout = find_layout(running_executable)) return layout->stable_executable();
  return running_executable;
}

std::expected<void, std::string> check_runnable(const std::string& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return std::unexpected(os_text("restart " + program, errno));
  if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) {
    return std::unexpected("restart " + program + ": not an executable file");
  }
  return {};
}

std::string exec_replacing(const std::string& program) {
  close_on_exec_above_stderr();
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execv(program.c_str(), argv);
  return os_text("restart " + program, errno);
}

}  // namespace corvane::updater
