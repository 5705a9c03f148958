#pragma once

// What the fake programs share: the scenario file named in CORV_FAKE_SCENARIO
// and the log of their runs.
//
// The scenario file holds `key=value` lines; lines after a `[folder]` header
// apply only to copies that run from that folder. Values take the escapes
// \n \r \t \\ and \xHH. The key `log` names a file to which every run appends
// "B <pid> <argv0>\t<arg>..." when it starts and "E <pid>" when it ends.
#include <fcntl.h>
#include <libgen.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fake {

inline std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

inline std::string dir_of(const std::string& path) {
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  return dirname(buf.data());
}

inline std::string base_of(const std::string& path) {
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  return basename(buf.data());
}

inline std::map<std::string, std::string> load_scenario(const std::string& self_dir) {
  std::map<std::string, std::string> values;
  const char* file = std::getenv("CORV_FAKE_SCENARIO");
  if (file == nullptr) return values;
  std::ifstream in(file);
  std::string line;
  bool applies = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      applies = line.substr(1, line.size() - 2) == self_dir;
      continue;
    }
    const auto eq = line.find('=');
    if (!applies || eq == std::string::npos) continue;
    values[line.substr(0, eq)] = unescape(line.substr(eq + 1));
  }
  return values;
}

inline void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

inline void log_line(const std::map<std::string, std::string>& sc, const std::string& line) {
  auto it = sc.find("log");
  if (it == sc.end()) return;
  const int fd = ::open(it->second.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, line + "\n");
  ::close(fd);
}


// "B <pid> <argv0>\t<arg>..." for this run.
inline std::string begin_line(int argc, char** argv) {
  std::string line = "B " + std::to_string(::getpid()) + " " + argv[0];
  for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
  return line;
}

inline std::string end_line() { return "E " + std::to_string(::getpid()); }

}  // namespace fake
