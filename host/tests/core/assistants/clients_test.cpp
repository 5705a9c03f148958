#include <gtest/gtest.h>

#include "assistants/clients.h"
#include "core/daemon/sandbox.h"

namespace corvane::assistants {
namespace {

using testing::DaemonSandbox;
using testing::make_dirs;

TEST(ClientConfigPath, FollowsTheProfileAndConfigurationFolders) {
  const ClientFolders folders{"/home/u1", "/home/u1/.config"};
  struct Case {
    McpClient client;
    const char* id;
    const char* path;
  } cases[] = {
      {McpClient::ClaudeDesktop, "claude-desktop", "/home/u1/.config/Claude/claude_desktop_config.json"},
      {McpClient::Cursor, "cursor", "/home/u1/.cursor/mcp.json"},
      {McpClient::ClaudeCode, "claude-code", "/home/u1/.claude.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_config_path(c.client, folders), c.path);
    EXPECT_EQ(client_id(c.client), c.id);
    EXPECT_EQ(parse_client_id(c.id), c.client);
  }
  for (const char* id : {"Cursor", "claude_code", "", "cursor "}) EXPECT_EQ(parse_client_id(id), std::nullopt) << id;
}

TEST(ClientConfigPath, UnknownFoldersAreErrorsAndTheProfileIsAskedFirst) {
  struct Case {
    ClientFolders folders;
    McpClient client;
    std::string error;
  } cases[] = {
      {{"", "/c"}, McpClient::ClaudeDesktop, "home dir: unknown path"},
      {{"relative/home", "/c"}, McpClient::Cursor, "home dir: unknown path"},
      {{"", std::nullopt}, McpClient::ClaudeDesktop, "home dir: unknown path"},
      {{"/h", std::nullopt}, McpClient::ClaudeDesktop, "config dir: unknown path"},
      {{"/h", "rel/config"}, McpClient::ClaudeDesktop, "config dir: unknown path"},
  };
  for (const auto& c : cases) {
    auto path = client_config_path(c.client, c.folders);
    ASSERT_FALSE(path) << *path;
    EXPECT_EQ(path.error(), c.error);
  }
  // Only Claude Desktop needs the configuration folder.
  EXPECT_EQ(client_config_path(McpClient::ClaudeCode, {"/h", std::nullopt}), "/h/.claude.json");
}

TEST_F(DaemonSandbox, ClaudeIsAnExecutableFileUnderHomeThenOnPath) {
  auto s = sys();
  const std::string on_path = root.sub("bin");
  make_dirs(on_path);
  ts.env.vars["PATH"] = "relative:" + on_path;
  EXPECT_EQ(find_claude_cli(s), std::nullopt);

  testing::write_file(on_path + "/claude", "#!/bin/sh\n", 0644);  // not executable
  testing::write_file(on_path + "/claude.exe", "", 0755);
  EXPECT_EQ(find_claude_cli(s), std::nullopt);
  ::chmod((on_path + "/claude").c_str(), 0755);
  EXPECT_EQ(find_claude_cli(s), on_path + "/claude");

  make_dirs(home + "/.local/bin");
  testing::write_file(home + "/.local/bin/claude", "", 0755);
  EXPECT_EQ(find_claude_cli(s), home + "/.local/bin/claude");
  // A folder of that name does not count; the first candidate wins once it is a file.
  make_dirs(home + "/.claude/local/claude");
  EXPECT_EQ(find_claude_cli(s), home + "/.local/bin/claude");
  std::filesystem::remove(home + "/.claude/local/claude");
  testing::write_file(home + "/.claude/local/claude", "", 0700);
  EXPECT_EQ(find_claude_cli(s), home + "/.claude/local/claude");
}

TEST_F(DaemonSandbox, McpClientsListsTheToolTheCommandLineAndTheThreeFiles) {
  const std::string corv = install_copy("0.9.10");
  make_dirs(home + "/.local/bin");
  testing::write_file(home + "/.local/bin/claude", "", 0755);
  auto s = sys();
  const ClientFolders folders{home, root.sub("config")};

  auto answer = mcp_clients(s, folders);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_json(*answer).dump(),
            R"({"corv":")" + corv + R"(","claude_cli":")" + home + R"(/.local/bin/claude","clients":[)" +
                R"({"id":"claude-desktop","path":")" + root.sub("config") + R"(/Claude/claude_desktop_config.json"},)" +
                R"({"id":"cursor","path":")" + home + R"(/.cursor/mcp.json"},)" +
                R"({"id":"claude-code","path":")" + home + R"(/.claude.json"}]})");

  // Nothing installed: nulls, still three files.
  std::filesystem::remove_all(home + "/.corvane");
  std::filesystem::remove(home + "/.local/bin/claude");
  answer = mcp_clients(s, folders);
  ASSERT_TRUE(answer);
  const auto j = to_json(*answer);
  EXPECT_TRUE(j["corv"].is_null());
  EXPECT_TRUE(j["claude_cli"].is_null());
  EXPECT_EQ(j["clients"].size(), 3u);

  // A folder that cannot be found ends it before any tool runs.
  install_copy("0.9.10");
  const auto runs = fake.runs().size();
  answer = mcp_clients(s, {home, std::nullopt});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "config dir: unknown path");
  EXPECT_EQ(fake.runs().size(), runs);
}

}  // namespace
}  // namespace corvane::assistants
