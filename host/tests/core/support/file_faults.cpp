/*
 * Implements FaultyFileSystem's faults and as_unprivileged. create_file_synced counts and delays
 * each new file and calls the test's hook, then fails the step named in fail_at. Renames and swaps
 * all pass through moved, which fails them or calls the move hooks around the real call.
 * as_unprivileged forks a child that drops to user 65534 when root, runs the function there and
 * pipes its answer back.
 */
#include "core/support/file_faults.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

namespace {

// Only a path containing ".bak." counts as the backup's new file; for example
// ".../config.json.bak" has no trailing dot and counts as "tmp".
std::string kind_of(const std::string& path) { return path.find(".bak.") != std::string::npos ? "bak" : "tmp"; }

}  // namespace

std::expected<void, platform::WriteError> FaultyFileSystem::create_file_synced(const std::string& path,
                                                                               const std::string& bytes,
                                                                               std::optional<unsigned> mode) {
  ++writes;
  // The delay comes before the hook and before any fault or write.
  std::this_thread::sleep_for(write_delay);
  const std::string kind = kind_of(path);
  // The hook runs before fail_at is checked, so it fires even when the create then fails.
  if (before_create) before_create(kind);
  const auto io_error = [] { return std::unexpected(platform::WriteError{false, platform::OsError::from_errno(EIO)}); };
  if (fail_at == "create:" + kind)
    return std::unexpected(platform::WriteError{true, platform::OsError::from_errno(ENOSPC)});
  if (fail_at == "write:" + kind) {
    (void)real_.create_file_synced(path, bytes.substr(0, bytes.size() / 2), mode);
    return io_error();
  }
  auto r = real_.create_file_synced(path, bytes, mode);
  // A flush fault is reported only after a whole write succeeded, so the complete file stays on
  // disk.
  if (r && fail_at == "flush:" + kind) return io_error();
  return r;
}

std::expected<void, platform::OsError> FaultyFileSystem::moved(
    const std::string& from, const std::function<std::expected<void, platform::OsError>()>& move) {
  const std::string kind = kind_of(from);
  // A rename fault returns before before_move, so neither hook runs and nothing moves.
  if (fail_at == "rename:" + kind) return std::unexpected(platform::OsError::from_errno(EIO));
  if (before_move) before_move(kind);
  auto r = move();
  if (r && after_move) after_move(kind);
  return r;
}

std::expected<void, platform::OsError> FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  return moved(from, [&] { return real_.rename(from, to); });
}

std::expected<void, platform::OsError> FaultyFileSystem::exchange(const std::string& a, const std::string& b) {
  // no_swap is checked before moved, so neither fail_at nor the move hooks apply to a refused
  // swap.
  if (no_swap) return std::unexpected(platform::OsError::from_errno(EINVAL));
  return moved(a, [&] { return real_.exchange(a, b); });
}

std::expected<void, platform::OsError> FaultyFileSystem::rename_new(const std::string& from, const std::string& to) {
  if (no_swap) return std::unexpected(platform::OsError::from_errno(EINVAL));
  return moved(from, [&] { return real_.rename_new(from, to); });
}

std::expected<void, platform::OsError> FaultyFileSystem::sync_dir(const std::string& path) {
  if (fail_at == "sync_dir") return std::unexpected(platform::OsError::from_errno(EIO));
  return real_.sync_dir(path);
}

std::string as_unprivileged(const std::vector<std::string>& owned, const std::function<std::string()>& fn) {
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const auto& p : owned) {
      // lchown does not follow links, so a link in `owned` changes owner rather than its target.
      if (::lchown(p.c_str(), 65534, 65534) != 0) throw std::runtime_error("lchown " + p);
    }
  }
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Supplementary groups and the group go before the user, because once setuid drops root the
    // child can no longer change them; exit code 3 marks that failure.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    // fn runs only in the child, so only its returned text reaches the parent.
    const std::string answer = fn();
    std::size_t done = 0;
    while (done < answer.size()) {
      const ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
      // A failed or zero-length write to the pipe ends the child with code 4.
      if (n <= 0) _exit(4);
      done += static_cast<std::size_t>(n);
    }
    // _exit leaves at once, without the exit handlers and stream flushing the child inherited from
    // the parent.
    _exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal or any non-zero exit, including codes 3 and 4, throws.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the unprivileged child failed");
  return answer;
}

}  // namespace corvane::testing
