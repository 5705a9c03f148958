// Fake `claude` (Claude Code's command line) for tests, driven by the scenario
// file (scenario.h). <cmd> is "remove" for `mcp remove ...`, "add" for
// `mcp add ...`, else "other". A key may be given for the n-th run of its
// command as <cmd>.<n>.<key> (n from 1, counted in the log), which wins over
// <cmd>.<key>:
//   <cmd>.out / .err    text written to standard output / standard error
//   <cmd>.exit          exit code (other: 1)
//   <cmd>.hang=1        never exit
//   <cmd>.write=<text>  replaces the file named by the key `config` with the text
//   print_path=1        also prints "PATH=<its PATH>" on standard output
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.h"

using namespace fake;

namespace {

std::string command_of(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[0] == "mcp" && args[1] == "remove") return "remove";
  if (args.size() >= 2 && args[0] == "mcp" && args[1] == "add") return "add";
  return "other";
}

// How many runs of `cmd` the log holds, this one included.
int ordinal(const std::map<std::string, std::string>& sc, const std::string& cmd) {
  auto log = sc.find("log");
  if (log == sc.end()) return 1;
  std::ifstream in(log->second);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("B ")) continue;
    std::vector<std::string> args;
    std::istringstream fields(line.substr(line.find('\t') == std::string::npos ? line.size() : line.find('\t') + 1));
    for (std::string a; std::getline(fields, a, '\t');) args.push_back(a);
    if (command_of(args) == cmd) ++n;
  }
  return n == 0 ? 1 : n;
}

}  // namespace

int main(int argc, char** argv) {
  const auto sc = load_scenario(dir_of(argv[0]));
  log_line(sc, begin_line(argc, argv));

  const std::string cmd = command_of(std::vector<std::string>(argv + 1, argv + argc));
  const std::string nth = cmd + "." + std::to_string(ordinal(sc, cmd)) + ".";
  const auto value = [&](const std::string& key, const std::string& fallback = "") {
    if (auto it = sc.find(nth + key); it != sc.end()) return it->second;
    if (auto it = sc.find(cmd + "." + key); it != sc.end()) return it->second;
    return fallback;
  };

  if (value("hang") == "1") {
    for (;;) ::pause();
  }
  if (auto it = sc.find("print_path"); it != sc.end() && it->second == "1") {
    const char* path = std::getenv("PATH");
    write_all(1, std::string("PATH=") + (path ? path : "") + "\n");
  }
  write_all(1, value("out"));
  write_all(2, value("err"));
  if (auto config = sc.find("config"); config != sc.end() && sc.count(nth + "write") + sc.count(cmd + ".write")) {
    std::ofstream(config->second, std::ios::binary | std::ios::trunc) << value("write");
  }
  log_line(sc, end_line());
  return std::stoi(value("exit", cmd == "other" ? "1" : "0"));
}
