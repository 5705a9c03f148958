#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "assistants/connect.h"
#include "core/daemon/sandbox.h"

namespace corvane::assistants {
namespace {

using testing::DaemonSandbox;
using testing::make_dirs;

// The tool path holds a blank: it must reach claude as one argument, unquoted.
constexpr const char* kCorv = "/opt/corv bin/corv";
constexpr const char* kHint = "claude mcp add --scope user corvane -- '/opt/corv bin/corv' mcp";

class ClaudeCode : public DaemonSandbox {
 protected:
  ClaudeCode() {
    fake.set("config", config);
    ts.env.vars.erase("PATH");
  }

  std::string install_claude() { return claude = fake.install(home + "/.local/bin", "claude", CORVANE_FAKE_CLAUDE); }

  std::expected<ConnectResult, std::string> connect() {
    auto s = sys();
    return connect_client_job(s, McpClient::ClaudeCode, config, kCorv);
  }

  // Each run as its arguments after "claude".
  std::vector<std::string> runs() {
    std::vector<std::string> out;
    for (const auto& c : fake.commands()) out.push_back(c.substr(claude.size() + 1));
    return out;
  }

  std::string config = home + "/.claude.json";
  std::string claude;
};

TEST(ShellQuote, PlainPathsStayAndOthersAreSingleQuoted) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/home/u/.corvane/bin/corv", "/home/u/.corvane/bin/corv"},
      {"a-b_c+d:e@f.g", "a-b_c+d:e@f.g"},
      {"", ""},
      {"/opt/corv bin/corv", "'/opt/corv bin/corv'"},
      {"/o'p/corv", "'/o'\\''p/corv'"},
      {"C:\\Users\\u1\\.corvane\\bin\\corv.exe", "'C:\\Users\\u1\\.corvane\\bin\\corv.exe'"},
      {"/x/$(rm -rf ~)", "'/x/$(rm -rf ~)'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
  EXPECT_EQ(claude_add_hint("/o'p/corv"), "claude mcp add --scope user corvane -- '/o'\\''p/corv' mcp");
}

TEST_F(ClaudeCode, WithoutACommandLineTheErrorSaysWhatToRun) {
  auto r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string("claude not found — run this in a terminal: ") + kHint);
}

TEST_F(ClaudeCode, AddsWhenNothingIsRegistered) {
  install_claude();
  fake.set("add.out", "Added stdio MCP server corvane to user config\n");
  testing::write_file(config, R"({"mcpServers": {"other": {"command": "x"}}})");

  auto r = connect();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_json(*r).dump(),
            R"({"path":")" + config + R"(","backup":null,"changed":true,"output":"Added stdio MCP server corvane to user config"})");
  EXPECT_THAT(runs(), ::testing::ElementsAre("mcp add --scope user corvane -- /opt/corv bin/corv mcp"));
}

TEST_F(ClaudeCode, RemovesAnOlderEntryFirstWhateverTheRemovalAnswers) {
  install_claude();
  testing::write_file(config, R"({"mcpServers": {"corvane": "anything"}})");
  fake.set("remove.err", "  No MCP server named corvane\n");
  fake.set("remove.exit", "1");
  fake.set("add.out", "Added\n");

  auto r = connect();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output, "No MCP server named corvane\nAdded");
  EXPECT_THAT(runs(), ::testing::ElementsAre("mcp remove --scope user corvane",
                                             "mcp add --scope user corvane -- /opt/corv bin/corv mcp"));
}

TEST_F(ClaudeCode, AFailedAddPutsBackAPlainCommandOrSaysTheOldEntryIsGone) {
  const std::string plain =
      R"({"mcpServers": {"corvane": {"type": "stdio", "command": "/old/corv", "args": ["mcp", "--x"], "env": {}}}})";
  const std::string with_env = R"({"mcpServers": {"corvane": {"command": "/old/corv", "env": {"K": "v"}}}})";
  const std::string failed = std::string("claude mcp add failed: Error: boom\nRun it by hand: ") + kHint;
  struct Case {
    const char* name;
    std::optional<std::string> before;
    bool removal_removes;
    bool restore_works;
    std::string error;
    std::vector<std::string> runs;
  } cases[] = {
      {"plain command put back", plain, true, true, failed + "\nThe previous \"corvane\" entry was put back.",
       {"mcp remove --scope user corvane", "mcp add --scope user corvane -- /opt/corv bin/corv mcp",
        "mcp add --scope user corvane -- /old/corv mcp --x"}},
      {"put back fails", plain, true, false,
       failed + "\nThe previous \"corvane\" entry was removed and could not be put back.",
       {"mcp remove --scope user corvane", "mcp add --scope user corvane -- /opt/corv bin/corv mcp",
        "mcp add --scope user corvane -- /old/corv mcp --x"}},
      {"not a plain command", with_env, true, true, failed + "\nThe previous \"corvane\" entry was removed.",
       {"mcp remove --scope user corvane", "mcp add --scope user corvane -- /opt/corv bin/corv mcp"}},
      {"removal kept it", plain, false, true, failed,
       {"mcp remove --scope user corvane", "mcp add --scope user corvane -- /opt/corv bin/corv mcp"}},
      {"nothing registered", std::nullopt, false, true, failed,
       {"mcp add --scope user corvane -- /opt/corv bin/corv mcp"}},
  };
  install_claude();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(fake.log_path());
    std::filesystem::remove(config);
    if (c.before) testing::write_file(config, *c.before);
    fake.set("remove.write", R"({"mcpServers": {}})");
    if (!c.removal_removes) fake.set("remove.write", *c.before);
    fake.set("add.1.out", "Error: boom\n");
    fake.set("add.1.exit", "1");
    fake.set("add.2.exit", c.restore_works ? "0" : "1");

    auto r = connect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(runs(), c.runs);
  }
}

TEST_F(ClaudeCode, AHungProgramIsStoppedAndThePreviousEntryPutBack) {
  // Only the run that hangs has its limit cut.
  testing::ShortLimitRunner short_runner(std::chrono::milliseconds(300), [](const platform::RunRequest& r) {
    return std::ranges::find(r.args, std::string(kCorv)) != r.args.end();
  });
  ts.runner = &short_runner;
  install_claude();
  testing::write_file(config, R"({"mcpServers": {"corvane": {"command": "/old/corv", "args": []}}})");
  fake.set("remove.write", "{}");
  fake.set("add.1.hang", "1");

  const auto start = std::chrono::steady_clock::now();
  auto r = connect();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "run " + claude + " mcp add --scope user corvane -- /opt/corv bin/corv mcp: no answer within "
                           "120 s; the program was stopped\nThe previous \"corvane\" entry was put back.");
  EXPECT_THAT(runs(), ::testing::ElementsAre("mcp remove --scope user corvane",
                                             "mcp add --scope user corvane -- /opt/corv bin/corv mcp",
                                             "mcp add --scope user corvane -- /old/corv"));
}

TEST_F(ClaudeCode, TheChildSeesThePathItsInstallersUse) {
  install_claude();
  fake.set("print_path", "1");
  struct Case {
    std::optional<std::string> home, path;
    std::string want;
  } cases[] = {
      {home, "/usr/bin:/bin", "PATH=/opt/homebrew/bin:/usr/local/bin:" + home + "/.local/bin:/usr/bin:/bin"},
      {home, std::nullopt, "PATH=/opt/homebrew/bin:/usr/local/bin:" + home + "/.local/bin"},
      {std::nullopt, "", "PATH=/opt/homebrew/bin:/usr/local/bin:.local/bin"},
  };
  for (const auto& c : cases) {
    ts.env.vars.erase("HOME");
    ts.env.vars.erase("PATH");
    if (c.home) ts.env.vars["HOME"] = *c.home;
    if (c.path) ts.env.vars["PATH"] = *c.path;
    auto s = sys();
    auto r = run_claude_cli(s, claude, {"mcp", "list"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->output, c.want);
  }
}

TEST_F(ClaudeCode, AScriptRunByNodeFromTheUsersBinFolderStarts) {
  const char* node = "/usr/bin/node";
  if (::access(node, X_OK) != 0) GTEST_SKIP() << "no node at " << node;
  make_dirs(home + "/.local/bin");
  claude = home + "/.local/bin/claude";
  testing::write_file(claude, "#!/usr/bin/env node\nconsole.log('node ran: ' + process.argv.slice(2).join(' '));\n",
                      0755);
  ASSERT_EQ(::symlink(node, (home + "/.local/bin/node").c_str()), 0);

  auto r = connect();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->output, "node ran: mcp add --scope user corvane -- /opt/corv bin/corv mcp");
}

}  // namespace
}  // namespace corvane::assistants
