#pragma once

// Test doubles for the platform layer: a temporary folder, a fake clock, a map
// environment, a stand-in for the running process, a file system that refuses
// renames and deletions as a running program's file would, and a process runner
// that shortens time limits. Everything else is the real Linux layer.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"

namespace corvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Changes the working folder for the scope and restores it.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;
};

void write_file(const std::string& path, const std::string& bytes, unsigned mode = 0644);
std::string read_file(const std::string& path);
void make_dirs(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> list_names(const std::string& folder);

class FakeClock final : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return start_ + elapsed_; }
  void sleep_for(std::chrono::milliseconds d) override {
    elapsed_ += d;
    sleeps.push_back(d);
    if (on_sleep) on_sleep();
  }
  std::chrono::milliseconds elapsed() const { return elapsed_; }
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> on_sleep;

 private:
  std::chrono::steady_clock::time_point start_{};
  std::chrono::milliseconds elapsed_{0};
};

class MapEnv final : public platform::Env {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> vars;
};

class TestSelf final : public platform::SelfProcess {
 public:
  std::optional<std::string> executable_path() override { return exe; }
  long pid() override { return 4242; }
  std::optional<std::string> exe;
};

// The real file system, except: renames onto `busy_target` (from `busy_from`) fail with
// `busy_error` while busy_renames > 0 (each failure counts down; negative =
// always), and deleting a file whose name starts with `undeletable_prefix`
// fails while undeletable() answers true.
class BusyFileSystem final : public platform::FileSystem {
 public:
  explicit BusyFileSystem(platform::FileSystem& real) : real_(real) {}
  std::optional<platform::FileInfo> stat(const std::string& p) override { return real_.stat(p); }
  std::optional<std::string> canonical(const std::string& p) override { return real_.canonical(p); }
  std::expected<void, platform::OsError> create_directories(const std::string& p) override {
    return real_.create_directories(p);
  }
  std::expected<std::string, platform::OsError> read_file(const std::string& p) override {
    if (auto it = read_errors.find(p); it != read_errors.end()) return std::unexpected(platform::OsError::from_errno(it->second));
    return real_.read_file(p);
  }
  std::expected<void, platform::WriteError> write_file_synced(const std::string& p, const std::string& b,
                                                              unsigned mode) override {
    if (auto it = write_errors.find(p); it != write_errors.end()) {
      (void)real_.write_file_synced(p, "", mode);  // created, then the write fails
      return std::unexpected(platform::WriteError{false, platform::OsError::from_errno(it->second)});
    }
    return real_.write_file_synced(p, b, mode);
  }
  std::expected<void, platform::OsError> rename(const std::string& from, const std::string& to) override;
  std::expected<void, platform::OsError> remove(const std::string& p) override;
  std::expected<std::vector<std::string>, platform::OsError> list_dir(const std::string& p) override {
    return real_.list_dir(p);
  }
  platform::LockState lock_test(const std::string& p) override { return real_.lock_test(p); }

  std::string busy_target;
  std::string busy_from;  // empty: renames from any file
  int busy_renames = 0;
  int busy_error = 0;
  std::string undeletable_prefix;
  std::function<bool()> undeletable = [] { return true; };
  std::vector<std::pair<std::string, std::string>> renames;  // every rename asked for
  std::map<std::string, int> read_errors;                     // path -> errno of its read
  std::map<std::string, int> write_errors;                    // path -> errno of its write

 private:
  platform::FileSystem& real_;
};

// The real runner with the time limits cut to `limit`: of every run, or with
// `which` of those it picks (a hang test cuts the hung run's alone, so that the
// others keep their room on a busy machine).
class ShortLimitRunner final : public platform::ProcessRunner {
 public:
  explicit ShortLimitRunner(std::chrono::milliseconds limit,
                            std::function<bool(const platform::RunRequest&)> which = {})
      : limit_(limit), which_(std::move(which)) {}
  std::expected<platform::RunResult, platform::OsError> run(const platform::RunRequest& r) override;

 private:
  std::chrono::milliseconds limit_;
  std::function<bool(const platform::RunRequest&)> which_;
};

// A System of real parts and the doubles above; any part can be swapped.
struct TestSystem {
  TestSystem();
  MapEnv env;
  FakeClock clock;
  TestSelf self;
  BusyFileSystem busy_fs;
  ShortLimitRunner short_runner{std::chrono::seconds(10)};  // hang tests shorten it
  platform::FileSystem* fs;
  platform::ProcessRunner* runner;
  platform::System sys() { return platform::System{env, *fs, *runner, clock, self}; }
};

}  // namespace corvane::testing
