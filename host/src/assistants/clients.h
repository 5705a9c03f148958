#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/system.h"

// The assistant programs that can run the node's tool as a tool server, where
// each keeps the file that lists its tool servers, and where Claude Code's own
// command line is. Everything is looked up afresh on every call.
namespace corvane::assistants {

enum class McpClient { ClaudeDesktop, Cursor, ClaudeCode };

inline constexpr std::array<McpClient, 3> kMcpClients = {McpClient::ClaudeDesktop, McpClient::Cursor,
                                                         McpClient::ClaudeCode};

// "claude-desktop", "cursor", "claude-code".
std::string_view client_id(McpClient client);
// The client of an id, compared exactly; none for anything else.
std::optional<McpClient> parse_client_id(std::string_view id);

// The folders the configuration files live in: the profile folder and the
// per-user configuration folder, taken from the platform exactly as the
// permission set takes them, so that the page may read what is named here.
struct ClientFolders {
  std::string home;                   // empty when unknown
  std::optional<std::string> config;  // none when unknown
  static ClientFolders from_platform();
};

// The client's configuration file; nothing on disk is looked at. Fails with
// "home dir: unknown path" (asked first, for every client) or "config dir:
// unknown path" when a folder is unknown or not absolute.
std::expected<std::string, std::string> client_config_path(McpClient client, const ClientFolders& folders);

// Claude Code's command line: ".claude/local/claude", then ".local/bin/claude"
// under HOME, then "claude" on PATH; executable regular files only.
std::optional<std::string> find_claude_cli(platform::System& sys);

struct McpClientFile {
  McpClient id = McpClient::ClaudeDesktop;
  std::string path;
};

struct McpClients {
  std::optional<std::string> corv;
  std::optional<std::string> claude_cli;
  std::array<McpClientFile, 3> clients;
};

nlohmann::ordered_json to_json(const McpClients& clients);

// The answer of `mcp_clients`: the three paths first (their error ends it),
// then the tool a registration would use, then Claude Code's command line.
std::expected<McpClients, std::string> mcp_clients(platform::System& sys, const ClientFolders& folders);

}  // namespace corvane::assistants
