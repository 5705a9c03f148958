#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/system.h"

namespace corvane::platform {

bool FileSystem::is_regular_file(const std::string& path) {
  const auto info = stat(path);
  return info && info->kind == FileKind::Regular;
}

bool FileSystem::is_directory(const std::string& path) {
  const auto info = stat(path);
  return info && info->kind == FileKind::Directory;
}

unsigned SelfProcess::user_id() { return ::geteuid(); }

namespace {

std::unexpected<OsError> last_error() { return std::unexpected(OsError::from_errno(errno)); }

std::unexpected<OsError> not_regular(const struct ::stat& st) {
  if (S_ISDIR(st.st_mode)) return std::unexpected(OsError::from_errno(EISDIR));
  return std::unexpected(OsError{EINVAL, "not a regular file"});
}

std::expected<void, OsError> write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<RegularFile, OsError> FileSystem::read_regular_file(const std::string& path, std::size_t max_bytes) {
  // Looked at before opening, so that opening a device or a FIFO never happens;
  // looked at again on the open file in case the path changed in between.
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return not_regular(st);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return last_error();
  const auto fail = [fd](std::unexpected<OsError> e) {
    ::close(fd);
    return e;
  };
  if (::fstat(fd, &st) != 0) return fail(last_error());
  if (!S_ISREG(st.st_mode)) return fail(not_regular(st));
  RegularFile file;
  file.mode = st.st_mode & 07777;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  file.owner = st.st_uid;
  file.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  file.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (n == 0) break;
    if (file.bytes.size() + static_cast<std::size_t>(n) > max_bytes)
      return fail(std::unexpected(OsError::from_errno(EFBIG)));
    file.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return file;
}

std::expected<std::string, OsError> FileSystem::resolve_links(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct ::stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return last_error();
    target.resize(static_cast<std::size_t>(n));
    if (!target.empty() && target.front() == '/') {
      current = target;
    } else {
      const auto slash = current.rfind('/');
      current = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
  }
  return std::unexpected(OsError::from_errno(ELOOP));
}

std::expected<void, WriteError> FileSystem::create_file_synced(const std::string& path, const std::string& bytes,
                                                               std::optional<unsigned> mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.value_or(0666));
  if (fd < 0) return std::unexpected(WriteError{true, OsError::from_errno(errno)});
  const auto fail = [fd](const OsError& e) {
    ::close(fd);
    return std::unexpected(WriteError{false, e});
  };
  // A given mode is kept exactly, whatever the umask.
  if (mode && ::fchmod(fd, *mode) != 0) return fail(OsError::from_errno(errno));
  if (auto w = write_all(fd, bytes); !w) return fail(w.error());
  if (::fsync(fd) != 0) return fail(OsError::from_errno(errno));
  if (::close(fd) != 0) return std::unexpected(WriteError{false, OsError::from_errno(errno)});
  return {};
}

std::expected<void, OsError> FileSystem::sync_dir(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(OsError::from_errno(e));
  return {};
}

std::expected<void, OsError> FileSystem::exchange(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return last_error();
  return {};
}

std::expected<void, OsError> FileSystem::rename_new(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return last_error();
  return {};
}

std::expected<void, OsError> FileSystem::may_write_in(const std::string& folder) {
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return last_error();
  return {};
}

namespace {

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

class ProcessEnv final : public Env {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
};

class LinuxFileSystem final : public FileSystem {
 public:
  std::optional<FileInfo> stat(const std::string& path) override {
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileInfo info;
    info.kind = S_ISREG(st.st_mode) ? FileKind::Regular : S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
    info.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    info.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    info.mode = st.st_mode & 07777;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.owner = st.st_uid;
    return info;
  }

  std::optional<std::string> canonical(const std::string& path) override {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
  }

  std::expected<void, OsError> create_directories(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(OsError::from_errno(ec.value()));
    return {};
  }

  std::expected<std::string, OsError> read_file(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        return std::unexpected(OsError::from_errno(e));
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
  }

  std::expected<void, WriteError> write_file_synced(const std::string& path, const std::string& bytes,
                                                    unsigned mode) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(WriteError{true, OsError::from_errno(errno)});
    const auto fail = [&](int e) {
      ::close(fd);
      return std::unexpected(WriteError{false, OsError::from_errno(e)});
    };
    // The mode of an existing file and the process's umask must not win.
    if (::fchmod(fd, mode) != 0) return fail(errno);
    if (auto w = write_all(fd, bytes); !w) return fail(w.error().code);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) return std::unexpected(WriteError{false, OsError::from_errno(errno)});
    return {};
  }

  std::expected<void, OsError> rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  std::expected<void, OsError> remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  std::expected<std::vector<std::string>, OsError> list_dir(const std::string& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return last_error();
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name(e->d_name);
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  LockState lock_test(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      ::close(fd);
      return LockState::Unlocked;
    }
    return OsError::from_errno(errno).not_found() ? LockState::Missing : LockState::Locked;
  }
};

class LinuxSelf final : public SelfProcess {
 public:
  std::optional<std::string> executable_path() override {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }
  long pid() override { return static_cast<long>(::getpid()); }
};

}  // namespace

ProcessRunner& linux_process_runner();

System& real_system() {
  static ProcessEnv env;
  static LinuxFileSystem fs;
  static SteadyClock clock;
  static LinuxSelf self;
  static System system{env, fs, linux_process_runner(), clock, self};
  return system;
}

}  // namespace corvane::platform
