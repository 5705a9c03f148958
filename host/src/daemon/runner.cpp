#include "daemon/runner.h"

#include "platform/text.h"

namespace corvane::daemon {

std::string joined_output(const platform::RunResult& result) {
  return platform::lossy_utf8(result.out) + platform::lossy_utf8(result.err);
}

std::string run_error_text(const std::string& program, const std::vector<std::string>& args,
                           const std::string& detail) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  return "run " + program + " " + joined + ": " + detail;
}

namespace {

std::string run_error(const std::string& program, const std::vector<std::string>& args, const platform::OsError& e) {
  return run_error_text(program, args, e.text());
}

}  // namespace

std::expected<CliRun, std::string> run_cli(platform::System& sys, const std::string& program,
                                           const std::vector<std::string>& args) {
  auto r = sys.runner.run({program, args, std::nullopt});
  if (!r) return std::unexpected(run_error(program, args, r.error()));
  return CliRun{r->success(), joined_output(*r)};
}

bool cli_supports_default_model(platform::System& sys, const std::string& corv) {
  auto r = sys.runner.run({corv, {"up", "--help"}, kToolQueryLimit});
  if (!r || r->timed_out) return false;
  return platform::lossy_utf8(r->out).find("--default-model") != std::string::npos;
}

std::vector<std::string> up_arguments(const std::optional<std::string>& default_model, bool supported) {
  std::vector<std::string> args{"up"};
  if (default_model && supported) {
    args.push_back("--default-model");
    args.push_back(*default_model);
  }
  return args;
}

nlohmann::ordered_json to_json(const StartOutcome& outcome) {
  nlohmann::ordered_json j;
  j["ok"] = outcome.ok;
  j["output"] = outcome.output;
  j["corv"] = outcome.corv;
  j["installed"] = outcome.installed;
  return j;
}

std::expected<StartOutcome, std::string> run_cli_up(platform::System& sys, const std::string& corv,
                                                    const std::optional<std::string>& default_model,
                                                    bool installed) {
  const bool supported = default_model && cli_supports_default_model(sys, corv);
  auto r = sys.runner.run({corv, up_arguments(default_model, supported), std::nullopt});
  if (!r) return std::unexpected(run_error(corv, {"up"}, r.error()));
  return StartOutcome{r->success(), joined_output(*r), corv, installed};
}

}  // namespace corvane::daemon
