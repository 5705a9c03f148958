#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/system.h"

// Running the daemon's tool `corv`. The program is run directly with one argv
// entry per argument (no shell), standard input from the null device, and its
// printed text read as standard output followed by standard error.
namespace corvane::daemon {

// Time limit of the tool's quick queries (`version`, `up --help`). `up` and
// `down` have none.
inline constexpr std::chrono::seconds kToolQueryLimit{10};

struct CliRun {
  bool success = false;
  std::string output;
};

// Standard output then standard error, each decoded as lossy UTF-8.
std::string joined_output(const platform::RunResult& result);

// "run <program> <args joined by blanks>: <detail>".
std::string run_error_text(const std::string& program, const std::vector<std::string>& args,
                           const std::string& detail);

// Error text: "run <program> <args joined by blanks>: <os error>".
std::expected<CliRun, std::string> run_cli(platform::System& sys, const std::string& program,
                                           const std::vector<std::string>& args);

// Whether `<corv> up --help` prints "--default-model" on standard output.
bool cli_supports_default_model(platform::System& sys, const std::string& corv);

// ["up"], or ["up", "--default-model", model] when a model is given and supported.
std::vector<std::string> up_arguments(const std::optional<std::string>& default_model, bool supported);

struct StartOutcome {
  bool ok = false;
  std::string output;
  std::string corv;
  bool installed = false;
};

nlohmann::ordered_json to_json(const StartOutcome& outcome);

// Runs `<corv> up` (with the default model when the tool knows the option).
// A tool that runs and fails is an outcome with ok false; only a tool that
// cannot be started is an error: "run <corv> up: <os error>".
std::expected<StartOutcome, std::string> run_cli_up(platform::System& sys, const std::string& corv,
                                                    const std::optional<std::string>& default_model,
                                                    bool installed);

}  // namespace corvane::daemon
