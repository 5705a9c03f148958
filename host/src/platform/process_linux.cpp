#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "platform/system.h"

extern char** environ;

namespace corvane::platform {

namespace {

// Bytes read from a pipe after the program exited: at most what the pipe can
// hold, so a process left behind that keeps writing cannot hold the run open.
constexpr std::size_t kAfterExitLimit = 1 << 20;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

std::expected<void, OsError> make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(OsError::from_errno(errno));
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return {};
}

// Reads what is available. Returns false at the end of the stream.
std::expected<bool, OsError> read_some(int fd, std::string& into, std::size_t limit = SIZE_MAX) {
  char buf[65536];
  std::size_t got = 0;
  for (;;) {
    if (got >= limit) return true;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return std::unexpected(OsError::from_errno(errno));
  }
}

std::expected<pid_t, OsError> spawn(const RunRequest& req, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(req.program.c_str()));
  for (const auto& a : req.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The host's environment, with the request's variables set over it.
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  char** child_env = environ;
  if (!req.env_set.empty()) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!req.env_set.contains(std::string(entry.substr(0, entry.find('='))))) env_texts.emplace_back(entry);
    }
    for (const auto& [name, value] : req.env_set) env_texts.push_back(name + "=" + value);
    for (auto& t : env_texts) envp.push_back(t.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }

  pid_t pid = 0;
  int rc = 0;
  // A file that another thread's child still holds open for writing answers
  // "text file busy" for a moment after it was written; try again briefly.
  for (int attempt = 0; attempt < 5; ++attempt) {
    rc = ::posix_spawn(&pid, req.program.c_str(), &actions, &attr, argv.data(), child_env);
    if (rc != ETXTBSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(OsError::from_errno(rc));
  return pid;
}

std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

class LinuxProcessRunner final : public ProcessRunner {
 public:
  std::expected<RunResult, OsError> run(const RunRequest& req) override {
    Pipe out, err;
    if (auto r = make_pipe(out); !r) return std::unexpected(r.error());
    if (auto r = make_pipe(err); !r) return std::unexpected(r.error());
    auto pid = spawn(req, out.write.get(), err.write.get());
    if (!pid) return std::unexpected(pid.error());
    out.write.reset();
    err.write.reset();
    ::fcntl(out.read.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err.read.get(), F_SETFL, O_NONBLOCK);

    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    const auto deadline =
        req.time_limit ? std::optional(std::chrono::steady_clock::now() + *req.time_limit) : std::nullopt;

    RunResult result;
    bool out_open = true, err_open = true;
    std::optional<int> status;
    std::optional<OsError> failure;

    while (!status) {
      int timeout_ms = -1;
      if (pidfd.get() < 0) timeout_ms = 20;  // no pidfd: look for the exit now and then
      if (deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        const int left_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        timeout_ms = timeout_ms < 0 ? left_ms : std::min(timeout_ms, left_ms);
      }
      pollfd fds[3];
      nfds_t n = 0;
      const int out_i = out_open ? static_cast<int>(n) : -1;
      if (out_open) fds[n++] = {out.read.get(), POLLIN, 0};
      const int err_i = err_open ? static_cast<int>(n) : -1;
      if (err_open) fds[n++] = {err.read.get(), POLLIN, 0};
      const int pid_i = pidfd.get() >= 0 ? static_cast<int>(n) : -1;
      if (pidfd.get() >= 0) fds[n++] = {pidfd.get(), POLLIN, 0};

      const int ready = ::poll(fds, n, timeout_ms);
      if (ready < 0 && errno != EINTR) {
        failure = OsError::from_errno(errno);
        break;
      }
      if (ready > 0) {
        if (out_i >= 0 && fds[out_i].revents) {
          auto r = read_some(out.read.get(), result.out);
          if (!r) { failure = r.error(); break; }
          out_open = *r;
        }
        if (err_i >= 0 && fds[err_i].revents) {
          auto r = read_some(err.read.get(), result.err);
          if (!r) { failure = r.error(); break; }
          err_open = *r;
        }
      }
      int st = 0;
      const bool maybe_exited = pid_i < 0 || (ready > 0 && fds[pid_i].revents) || (!out_open && !err_open);
      if (maybe_exited) {
        const pid_t w = ::waitpid(*pid, &st, WNOHANG);
        if (w == *pid) {
          status = st;
          break;
        }
        if (w < 0 && errno != EINTR) {
          failure = OsError::from_errno(errno);
          break;
        }
      }
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        ::kill(*pid, SIGKILL);
        result.timed_out = true;
        break;
      }
    }

    if (!status) {
      // Reading failed or the limit passed: end the program and reap it.
      if (!result.timed_out) ::kill(*pid, SIGKILL);
      int st = 0;
      while (::waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
      }
      status = st;
    }
    if (failure) return std::unexpected(*failure);

    // What the program wrote before it exited is in the pipes; take that and stop,
    // whoever else still holds them.
    if (out_open) {
      if (auto r = read_some(out.read.get(), result.out, kAfterExitLimit); !r) return std::unexpected(r.error());
    }
    if (err_open) {
      if (auto r = read_some(err.read.get(), result.err, kAfterExitLimit); !r) return std::unexpected(r.error());
    }
    result.exit_code = result.timed_out ? std::nullopt : exit_code_of(*status);
    return result;
  }
};

}  // namespace

ProcessRunner& linux_process_runner() {
  static LinuxProcessRunner runner;
  return runner;
}

}  // namespace corvane::platform
