#pragma once

// Doubles for tests of file replacements: a file system that fails one step
// of a write (or slows every write down, or lets a test act just before a new
// file is created), and a way to run code as a user without root's power to
// ignore permissions.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "platform/system.h"

namespace corvane::testing {

// The real file system, except for the step named in `fail_at`:
//   "create:<kind>"  the new file cannot be created (ENOSPC)
//   "write:<kind>"   it is created, half written, then the write fails (EIO)
//   "flush:<kind>"   it is created and written whole, then flushing fails (EIO)
//   "rename:<kind>"  putting it in place (a rename or a swap) fails (EIO)
//   "sync_dir"       flushing the folder after a rename fails (EIO)
// <kind> is "bak" for the backup's new file and "tmp" for the configuration's.
class FaultyFileSystem final : public platform::FileSystem {
 public:
  explicit FaultyFileSystem(platform::FileSystem& real) : real_(real) {}

  std::optional<platform::FileInfo> stat(const std::string& p) override { return real_.stat(p); }
  std::optional<std::string> canonical(const std::string& p) override { return real_.canonical(p); }
  std::expected<void, platform::OsError> create_directories(const std::string& p) override {
    return real_.create_directories(p);
  }
  std::expected<std::string, platform::OsError> read_file(const std::string& p) override { return real_.read_file(p); }
  std::expected<void, platform::WriteError> write_file_synced(const std::string& p, const std::string& b,
                                                              unsigned mode) override {
    return real_.write_file_synced(p, b, mode);
  }
  std::expected<void, platform::OsError> rename(const std::string& from, const std::string& to) override;
  std::expected<void, platform::OsError> remove(const std::string& p) override { return real_.remove(p); }
  std::expected<std::vector<std::string>, platform::OsError> list_dir(const std::string& p) override {
    return real_.list_dir(p);
  }
  platform::LockState lock_test(const std::string& p) override { return real_.lock_test(p); }
  std::expected<void, platform::WriteError> create_file_synced(const std::string& path, const std::string& bytes,
                                                               std::optional<unsigned> mode) override;
  std::expected<void, platform::OsError> sync_dir(const std::string& path) override;
  std::expected<void, platform::OsError> exchange(const std::string& a, const std::string& b) override;
  std::expected<void, platform::OsError> rename_new(const std::string& from, const std::string& to) override;

  std::string fail_at;
  // Swapping names and renaming without replacing fail with EINVAL, as on a
  // file system that has neither.
  bool no_swap = false;
  // Every new file takes this long to write, so that two edits overlap.
  std::chrono::milliseconds write_delay{0};
  std::atomic<int> writes{0};
  // Called with the kind ("bak" or "tmp") before each new file is created.
  std::function<void(const std::string& kind)> before_create;
  // Called with the kind of the file moved ("bak" or "tmp") before each rename
  // or swap of names, and after each one that succeeded.
  std::function<void(const std::string& kind)> before_move;
  std::function<void(const std::string& kind)> after_move;

 private:
  std::expected<void, platform::OsError> moved(const std::string& from,
                                               const std::function<std::expected<void, platform::OsError>()>& move);

  platform::FileSystem& real_;
};

// Runs `fn` in a child process as the user "nobody" (65534) when this process
// is root, else as this user, and answers what it returned. `owned` paths are
// handed to that user first.
std::string as_unprivileged(const std::vector<std::string>& owned, const std::function<std::string()>& fn);

}  // namespace corvane::testing
