#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "assistants/clients.h"
#include "platform/system.h"

// Registering the node's tool as the tool server "corvane" in one assistant:
// an edit of its JSON configuration file, or a run of Claude Code's command line.
namespace corvane::assistants {

// Configuration files larger than this are refused rather than read.
inline constexpr std::size_t kConfigReadLimit = 64u << 20;

// How long one run of Claude Code's command line may take before it is
// stopped: far beyond what a registration needs.
inline constexpr std::chrono::seconds kClaudeRunLimit{120};

struct ConnectResult {
  std::string path;
  std::optional<std::string> backup;
  bool changed = false;
  std::optional<std::string> output;
};

nlohmann::ordered_json to_json(const ConnectResult& result);

// The path unchanged when it is made only of ASCII letters, digits and
// "/._-+:@" (an empty path stays empty); otherwise in single quotes, each
// quote inside written '\''.
std::string shell_quote(std::string_view text);

// "claude mcp add --scope user corvane -- <quoted corv> mcp".
std::string claude_add_hint(std::string_view corv);

// The configuration text with the server entry set to run `corv` with "mcp",
// everything else kept; or why the text cannot be merged into. Text that is
// empty or white space only counts as an empty object.
std::expected<std::string, std::string> with_server_entry(std::string_view old_text, std::string_view corv);

struct ClaudeRun {
  bool success = false;
  std::string output;  // standard output then standard error, trimmed
};

// Runs Claude Code's command line once with the PATH it expects; an error when
// it cannot be started or has not ended within `time_limit`.
std::expected<ClaudeRun, std::string> run_claude_cli(platform::System& sys, const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::milliseconds time_limit = kClaudeRunLimit);

// The blocking work of a registration: the file edit for Claude Desktop and
// Cursor, the command line for Claude Code. Holds the configuration file's lock.
std::expected<ConnectResult, std::string> connect_client_job(platform::System& sys, McpClient client,
                                                             const std::string& path, const std::string& corv);

// The command `connect_mcp_client`: the tool, then the path, then the job.
std::expected<ConnectResult, std::string> connect_mcp_client(platform::System& sys, const ClientFolders& folders,
                                                             McpClient client);

}  // namespace corvane::assistants
