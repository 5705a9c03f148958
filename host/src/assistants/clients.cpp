/*
 * Finds the configuration file of each supported assistant client and Claude Code's command line,
 * and packs them as JSON for the page. client_config_path builds each path from the profile and
 * configuration folders without touching disk; mcp_clients gathers all three paths, then the tool
 * from cli_to_use and the command line from find_claude_cli.
 */
#include "assistants/clients.h"

#include "daemon/common.h"
#include "daemon/install_state.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace corvane::assistants {

using platform::kNativeStyle;

std::string_view client_id(McpClient client) {
  switch (client) {
    case McpClient::ClaudeDesktop: return "claude-desktop";
    case McpClient::Cursor: return "cursor";
    case McpClient::ClaudeCode: return "claude-code";
  }
  // Reached only for a value outside the enum, which gets an empty id.
  return "";
}

std::optional<McpClient> parse_client_id(std::string_view id) {
  // Walks kMcpClients through client_id, so the reverse lookup always matches the ids it produces.
  for (McpClient c : kMcpClients)
    if (client_id(c) == id) return c;
  return std::nullopt;
}

ClientFolders ClientFolders::from_platform() { return {platform::home_dir(), platform::config_home()}; }

std::expected<std::string, std::string> client_config_path(McpClient client, const ClientFolders& folders) {
  const auto join = [](std::string_view a, std::string_view b) { return platform::join_path(kNativeStyle, a, b); };
  // Checked before the switch, so an empty or relative home fails even for Claude Desktop, whose
  // path only uses the config folder.
  if (!platform::is_absolute_path(kNativeStyle, folders.home)) return std::unexpected("home dir: unknown path");
  switch (client) {
    case McpClient::ClaudeDesktop:
      if (!folders.config || !platform::is_absolute_path(kNativeStyle, *folders.config))
        return std::unexpected("config dir: unknown path");
      // On a POSIX system, config "/home/u/.config" gives
      // "/home/u/.config/Claude/claude_desktop_config.json".
      return join(join(*folders.config, "Claude"), "claude_desktop_config.json");
    case McpClient::Cursor:
      return join(join(folders.home, ".cursor"), "mcp.json");
    case McpClient::ClaudeCode:
      return join(folders.home, ".claude.json");
  }
  return std::unexpected("unknown client");
}

std::optional<std::string> find_claude_cli(platform::System& sys) {
  // The profile folder comes from sys.env here rather than from ClientFolders, so it can differ
  // from the home used for the config paths.
  const std::string home = daemon::detail::profile_dir(sys.env);
  for (const char* rel : {".claude/local/claude", ".local/bin/claude"}) {
    const std::string candidate = daemon::detail::join(home, rel);
    const auto info = sys.fs.stat(candidate);
    // A failed stat gives no info and the candidate is skipped; so are folders and files without
    // execute permission.
    if (info && info->kind == platform::FileKind::Regular && info->executable())
      return platform::lossy_utf8(candidate);
  }
  return daemon::find_on_path(sys, "claude", true);
}

nlohmann::ordered_json to_json(const McpClients& clients) {
  const auto text_or_null = [](const std::optional<std::string>& s) {
    // Missing paths become JSON null, so the page always sees both keys.
    return s ? nlohmann::ordered_json(platform::lossy_utf8(*s)) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["corv"] = text_or_null(clients.corv);
  j["claude_cli"] = text_or_null(clients.claude_cli);
  j["clients"] = nlohmann::ordered_json::array();
  for (const auto& c : clients.clients) {
    nlohmann::ordered_json entry;
    entry["id"] = std::string(client_id(c.id));
    entry["path"] = platform::lossy_utf8(c.path);
    j["clients"].push_back(std::move(entry));
  }
  return j;
}

std::expected<McpClients, std::string> mcp_clients(platform::System& sys, const ClientFolders& folders) {
  McpClients out;
  // Slot k follows kMcpClients order; the first path that fails ends the call with its error
  // before either command line is looked up.
  for (std::size_t k = 0; k < kMcpClients.size(); ++k) {
    auto path = client_config_path(kMcpClients[k], folders);
    if (!path) return std::unexpected(path.error());
    out.clients[k] = {kMcpClients[k], *path};
  }
  out.corv = daemon::cli_to_use(sys);
  out.claude_cli = find_claude_cli(sys);
  return out;
}

}  // namespace corvane::assistants
