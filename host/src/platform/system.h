#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"

// The operating system as the core sees it: small interfaces that tests can
// replace (a fake clock, a file system that refuses a rename, a wrapped process
// runner). real_system() gives the Linux implementations.
namespace corvane::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

class Env {
 public:
  virtual ~Env() = default;
  // The variable's bytes, none when unset.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

enum class FileKind { Regular, Directory, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  // Last modification, in nanoseconds since 1970-01-01 00:00 UTC (negative before).
  std::int64_t mtime_ns = 0;
  // Last change of content or metadata, the same way.
  std::int64_t ctime_ns = 0;
  // Permission bits (07777).
  unsigned mode = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  unsigned owner = 0;  // user id

  bool executable() const { return (mode & 0111) != 0; }
};

// A regular file's bytes, permission bits, identity, owner and times (as
// they were when it was opened).
struct RegularFile {
  std::string bytes;
  unsigned mode = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned owner = 0;  // user id
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
};

// Why a file could not be written: at its creation or while writing/flushing.
struct WriteError {
  bool at_create = false;
  OsError error;
};

// Result of opening an executable for writing to learn whether a program runs from it.
enum class LockState { Unlocked, Missing, Locked };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Facts of a path, following links; none when they cannot be read.
  virtual std::optional<FileInfo> stat(const std::string& path) = 0;
  virtual std::optional<std::string> canonical(const std::string& path) = 0;
  virtual std::expected<void, OsError> create_directories(const std::string& path) = 0;
  virtual std::expected<std::string, OsError> read_file(const std::string& path) = 0;
  // Creates or truncates `path` with `mode`, writes `bytes`, flushes data and
  // metadata to the disk and closes it.
  virtual std::expected<void, WriteError> write_file_synced(const std::string& path, const std::string& bytes,
                                                            unsigned mode) = 0;
  // Renames `from` to `to`, replacing an existing `to`.
  virtual std::expected<void, OsError> rename(const std::string& from, const std::string& to) = 0;
  virtual std::expected<void, OsError> remove(const std::string& path) = 0;
  // Entry names of a folder; entries that cannot be read are skipped.
  virtual std::expected<std::vector<std::string>, OsError> list_dir(const std::string& path) = 0;
  // Opens the file for writing without creating or truncating it.
  virtual LockState lock_test(const std::string& path) = 0;

  // The operations below are the real ones unless a test double overrides them.

  // Reads a regular file whole, following links. Anything else (a folder, a
  // FIFO, a device) is refused without waiting on it; a file larger than
  // `max_bytes` is refused with EFBIG.
  virtual std::expected<RegularFile, OsError> read_regular_file(const std::string& path, std::size_t max_bytes);
  // `path` with the links of its last component followed, whether or not the
  // file they lead to exists. ELOOP after 40 links.
  virtual std::expected<std::string, OsError> resolve_links(const std::string& path);
  // Creates `path`, which must not exist (a link standing there is not
  // followed), writes `bytes`, flushes data and metadata to the disk and
  // closes it. `mode` none: 0666 less the umask. A failure after the creation
  // leaves the partial file for the caller to remove.
  virtual std::expected<void, WriteError> create_file_synced(const std::string& path, const std::string& bytes,
                                                             std::optional<unsigned> mode);
  // Flushes a folder's entries to the disk, after a rename into it.
  virtual std::expected<void, OsError> sync_dir(const std::string& path);
  // Swaps two existing names in one step. EINVAL (or ENOSYS) where the file
  // system cannot.
  virtual std::expected<void, OsError> exchange(const std::string& a, const std::string& b);
  // Renames `from` to `to` only when `to` does not exist (EEXIST otherwise).
  // EINVAL (or ENOSYS) where the file system cannot.
  virtual std::expected<void, OsError> rename_new(const std::string& from, const std::string& to);
  // Whether this process may create and remove entries in a folder, as the
  // kernel decides it for the effective user.
  virtual std::expected<void, OsError> may_write_in(const std::string& folder);

  bool is_regular_file(const std::string& path);
  bool is_directory(const std::string& path);
};

struct RunRequest {
  std::string program;
  std::vector<std::string> args;
  // None: wait as long as the program runs.
  std::optional<std::chrono::milliseconds> time_limit;
  // Variables set for the child over the host's own environment.
  std::map<std::string, std::string> env_set = {};
};

struct RunResult {
  // None when the program was ended by a signal.
  std::optional<int> exit_code;
  std::string out;  // raw bytes of standard output
  std::string err;  // raw bytes of standard error
  bool timed_out = false;

  bool success() const { return exit_code == 0; }
};

// Runs a program directly (never through a shell) with standard input from the
// null device, draining standard output and standard error together. The run
// ends when the program has exited: a process it left behind that still holds
// the pipes does not keep it open. A program that passes its time limit is killed.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual std::expected<RunResult, OsError> run(const RunRequest& request) = 0;
};

// The running process itself.
class SelfProcess {
 public:
  virtual ~SelfProcess() = default;
  // Path of the running executable, none when it cannot be determined.
  virtual std::optional<std::string> executable_path() = 0;
  virtual long pid() = 0;
  // The effective user id; the real one unless a test double overrides it.
  virtual unsigned user_id();
};

struct System {
  Env& env;
  FileSystem& fs;
  ProcessRunner& runner;
  Clock& clock;
  SelfProcess& self;
};

// The Linux implementations, shared by the whole process.
System& real_system();

}  // namespace corvane::platform
