// Fake `corv` / `vaned` for tests, driven by the scenario file (scenario.h).
// Keys, with <cmd> one of version, help (`up --help`), up, down:
//   <cmd>.out / .err    text written to standard output / standard error
//   <cmd>.exit          exit code
//   <cmd>.hang=1        never exit
//   <cmd>.sleep_ms=N    sleep before exiting
//   <cmd>.flood=N       write N bytes to each pipe, alternating in chunks
//   up.daemon_ms=N      leave a detached process behind that holds both pipes
//                       for N ms; its pid goes to up.daemon_pidfile
// As `vaned` it logs its run and sleeps until killed.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "scenario.h"

using namespace fake;

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const auto sc = load_scenario(dir_of(self));
  const auto get = [&](const std::string& key, const std::string& fallback = "") {
    auto it = sc.find(key);
    return it == sc.end() ? fallback : it->second;
  };

  log_line(sc, begin_line(argc, argv));
  const std::string end = end_line();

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
