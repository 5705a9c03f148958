#pragma once

// Drives the fake corv program (host/tests/fakes): copies it into folders,
// writes its scenario file and reads the log of its runs.

#include <map>
#include <string>
#include <vector>

namespace corvane::testing {

struct ToolRun {
  long pid = 0;
  std::string program;
  std::vector<std::string> args;
  bool ended = false;
};

class FakeCorv {
 public:
  explicit FakeCorv(const std::string& root);
  ~FakeCorv();
  FakeCorv(const FakeCorv&) = delete;
  FakeCorv& operator=(const FakeCorv&) = delete;

  // Copies the fake (or another fake `program` reading the same scenario) to
  // <dir>/<name> (mode 0755), creating the folder.
  std::string install(const std::string& dir, const std::string& name = "corv",
                      const std::string& program = CORVANE_FAKE_CORV) const;

  // Scenario keys for every copy, or only for copies in `dir`.
  void set(const std::string& key, const std::string& value);
  void set_for(const std::string& dir, const std::string& key, const std::string& value);

  // The log, as runs in start order, and as raw lines.
  std::vector<ToolRun> runs() const;
  std::vector<std::string> log_lines() const;
  // Each run as "<program> <args...>" with the program's folder dropped when it is `dir`.
  std::vector<std::string> commands() const;

  const std::string& log_path() const { return log_; }

 private:
  void write() const;
  std::string scenario_, log_;
  std::map<std::string, std::string> global_;
  std::map<std::string, std::map<std::string, std::string>> per_dir_;
};

}  // namespace corvane::testing
