// Fake `corv` / `vaned` for tests.
//
// The scenario file (CORV_FAKE_SCENARIO) holds `key=value` lines; lines after a
// `[folder]` header apply only to copies that run from that folder. Values
// take the escapes \n \r \t \\ and \xHH. Keys, with <cmd> one of version, help
// (`up --help`), up, down:
//   log=<file>          every run appends "B <pid> <argv0>\t<arg>..." and "E <pid>"
//   <cmd>.out / .err    text written to standard output / standard error
//   <cmd>.exit          exit code
//   <cmd>.hang=1        never exit
//   <cmd>.sleep_ms=N    sleep before exiting
//   <cmd>.flood=N       write N bytes to each pipe, alternating in chunks
//   up.daemon_ms=N      leave a detached process behind that holds both pipes
//                       for N ms; its pid goes to up.daemon_pidfile
// As `vaned` it logs its run and sleeps until killed.
#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::string unescape(const std::string& s) {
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

std::string dir_of(const std::string& path) {
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  return dirname(buf.data());
}

std::string base_of(const std::string& path) {
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  return basename(buf.data());
}

std::map<std::string, std::string> load_scenario(const std::string& self_dir) {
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

void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void log_line(const std::map<std::string, std::string>& sc, const std::string& line) {
  auto it = sc.find("log");
  if (it == sc.end()) return;
  const int fd = ::open(it->second.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, line + "\n");
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const auto sc = load_scenario(dir_of(self));
  const auto get = [&](const std::string& key, const std::string& fallback = "") {
    auto it = sc.find(key);
    return it == sc.end() ? fallback : it->second;
  };

  std::string begin = "B " + std::to_string(::getpid()) + " " + self;
  for (int i = 1; i < argc; ++i) begin += std::string("\t") + argv[i];
  log_line(sc, begin);
  const std::string end = "E " + std::to_string(::getpid());

  if (base_of(self).rfind("vaned", 0) == 0) {
    for (;;) ::pause();
  }

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cmd = "other";
  if (!args.empty() && args[0] == "version") cmd = "version";
  if (!args.empty() && args[0] == "down") cmd = "down";
  if (!args.empty() && args[0] == "up") {
    cmd = "up";
    for (const auto& a : args) {
      if (a == "--help") cmd = "help";
    }
  }

  const std::map<std::string, std::string> defaults = {
      {"version.out", "corv 0.9.10\n"},
      {"help.out", "Usage: corv up [--default-model <id>] [--standalone]\n"},
      {"up.out", "daemon started\n"},
      {"down.out", "daemon stopped\n"},
      {"other.exit", "2"},
  };
  const auto value = [&](const std::string& key) {
    auto d = defaults.find(cmd + "." + key);
    return get(cmd + "." + key, d == defaults.end() ? "" : d->second);
  };

  if (value("hang") == "1") {
    for (;;) ::pause();
  }
  if (const auto ms = value("daemon_ms"); !ms.empty()) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      const std::string pidfile = value("daemon_pidfile");
      if (!pidfile.empty()) {
        std::ofstream(pidfile) << ::getpid();
      }
      ::usleep(static_cast<useconds_t>(std::stoul(ms)) * 1000);
      _exit(0);
    }
  }
  if (const auto n = value("flood"); !n.empty()) {
    const std::size_t total = std::stoul(n);
    const std::string chunk(16384, 'x');
    for (std::size_t done = 0; done < total; done += chunk.size()) {
      write_all(1, chunk);
      write_all(2, chunk);
    }
  }
  write_all(1, value("out"));
  write_all(2, value("err"));
  if (const auto ms = value("sleep_ms"); !ms.empty()) ::usleep(static_cast<useconds_t>(std::stoul(ms)) * 1000);
  log_line(sc, end);
  const std::string code = value("exit");
  return code.empty() ? 0 : std::stoi(code);
}
