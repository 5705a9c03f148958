/*
 * Drives a fake `corv` program for the tests. The constructor writes a scenario file and points
 * the CORV_FAKE_SCENARIO variable at it, and the destructor removes that variable again. Each
 * `set` or `set_for` call updates an in-memory map and rewrites the whole scenario file. `runs`
 * and `commands` parse the runs log that the fake appends to.
 */
#include "core/daemon/fake_corv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/platform/test_system.h"

namespace corvane::testing {

// The "log" key is stored in the global section, so copies of the fake learn where to append their
// runs.
FakeCorv::FakeCorv(const std::string& root) : scenario_(root + "/scenario"), log_(root + "/runs.log") {
  global_["log"] = log_;
  write();
  ::setenv("CORV_FAKE_SCENARIO", scenario_.c_str(), 1);
}

FakeCorv::~FakeCorv() { ::unsetenv("CORV_FAKE_SCENARIO"); }

std::string FakeCorv::install(const std::string& dir, const std::string& name, const std::string& program) const {
  make_dirs(dir);
  const std::string target = dir + "/" + name;
  write_file(target, read_file(program), 0755);
  return target;
}

void FakeCorv::set(const std::string& key, const std::string& value) {
  global_[key] = value;
  write();
}

void FakeCorv::set_for(const std::string& dir, const std::string& key, const std::string& value) {
  per_dir_[dir][key] = value;
  write();
}

namespace {

// Turns backslash, newline, CR and tab into two-character sequences, so each value stays on one
// `key=value` line. The backslash is handled first, so an existing backslash cannot be mistaken
// for an escape.
std::string escaped(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

}  // namespace

// The global keys come first, then one `[dir]` section for each folder. The keys appear in map
// order, which sorts them by name.
void FakeCorv::write() const {
  std::ostringstream s;
  for (const auto& [k, v] : global_) s << k << '=' << escaped(v) << '\n';
  for (const auto& [dir, values] : per_dir_) {
    s << '[' << dir << "]\n";
    for (const auto& [k, v] : values) s << k << '=' << escaped(v) << '\n';
  }
  write_file(scenario_, s.str());
}

std::vector<std::string> FakeCorv::log_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(log_));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<ToolRun> FakeCorv::runs() const {
  std::vector<ToolRun> runs;
  for (const auto& line : log_lines()) {
    std::istringstream in(line);
    std::string kind;
    long pid = 0;
    in >> kind >> pid;
    if (kind == "B") {
      ToolRun r;
      r.pid = pid;
      // This assumes a one-character kind followed by a space. The search starts at index 2, so it
      // finds the space after the pid. What follows that space is the program and its arguments,
      // separated by tabs.
      std::string rest = line.substr(line.find(' ', 2) + 1);
      std::size_t start = 0;
      bool first = true;
      for (;;) {
        const std::size_t tab = rest.find('\t', start);
        std::string piece = rest.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (first) r.program = piece; else r.args.push_back(piece);
        first = false;
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      runs.push_back(r);
    } else if (kind == "E") {
      for (auto& r : runs) {
        if (r.pid == pid) r.ended = true;
      }
    }
  }
  return runs;
}

// Joins the program and its arguments with single spaces, one string per run, in log order.
std::vector<std::string> FakeCorv::commands() const {
  std::vector<std::string> out;
  for (const auto& r : runs()) {
    std::string s = r.program;
    for (const auto& a : r.args) s += " " + a;
    out.push_back(s);
  }
  return out;
}

}  // namespace corvane::testing
