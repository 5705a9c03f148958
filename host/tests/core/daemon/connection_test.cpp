/*
 * Checks how the daemon's connection details are resolved from the home folder, the config.toml
 * file and environment variables, and how the config file and its modification time are read. Each
 * test runs in a DaemonSandbox, where `home` and the `ts.env.vars` map stand in for the process
 * environment and `sys()` builds the system view that the resolvers read. A test changes the files
 * or variables first and then calls a resolver again, so the result reflects that state. Expected
 * values are compared as whole JSON strings or field by field.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

#include "core/daemon/sandbox.h"
#include "daemon/connection.h"
#include "daemon/service.h"

namespace corvane::daemon {
namespace {

using testing::DaemonSandbox;

// The fixture adds helpers built on the `.corvane` folder under the sandbox home, the default
// place for both the config file and the data.
class Connection : public DaemonSandbox {
 protected:
  std::string dot = home + "/.corvane";
  // Creates the folder if it is missing and replaces config.toml with `text`, so a loop can
  // rewrite it once per case.
  void config(const std::string& text) {
    testing::make_dirs(dot);
    testing::write_file(dot + "/config.toml", text);
  }
  // Takes a fresh `sys()` on every call, so variables changed in `ts.env.vars` after an earlier
  // call are seen.
  NodeConnection resolve() {
    auto s = sys();
    return resolve_node_connection(s);
  }
};

TEST_F(Connection, DefaultsWithoutFilesOrVariables) {
  const NodeConnection c = resolve();
  // With no files and no variables the port is 7777, the token is written as null rather than left
  // out, and config_exists is false.
  EXPECT_EQ(to_json(c).dump(),
            R"({"base_url":"http://127.0.0.1:7777","token":null,"data_dir":")" + dot + R"(","token_path":")" + dot +
                R"(/local_api_token","config_path":")" + dot + R"(/config.toml","config_exists":false})");
}

TEST_F(Connection, ConfigurationKeys) {
  struct Case {
    const char* toml;
    const char* base_url;
    std::optional<std::string> data_dir;  // none: the default
    bool exists;
  } cases[] = {
      {"[local_api]\nlisten = \"0.0.0.0:8080\"\n", "http://127.0.0.1:8080", std::nullopt, true},
      {"local_api.listen = \"0.0.0.0:1/0.0.0.0\"\n", "http://127.0.0.1:1/0.0.0.0", std::nullopt, true},
      {"local_api = { listen = \"localhost:8080\" }\n", "http://localhost:8080", std::nullopt, true},
      {"data_dir = \"/srv/node\"\n", "http://127.0.0.1:7777", "/srv/node", true},
      {"data_dir = 5\n[local_api]\nlisten = \"[::]:7777\"\n", "http://[::]:7777", std::nullopt, true},
      {"data_dir = \"/d\"\nlocal_api = \"x\"\n", "http://127.0.0.1:7777", "/d", true},
      {"data_dir = \"\"\n[local_api]\nlisten = \"\"\n", "http://", "", true},
      {"data_dir = \"/d\"\nthis is not toml\n", "http://127.0.0.1:7777", std::nullopt, true},
      {"data_dir = \"/d\xFF\"\n", "http://127.0.0.1:7777", std::nullopt, true},
      {"DATA_DIR = \"/d\"\n", "http://127.0.0.1:7777", std::nullopt, true},
  };
  // Each case rewrites config.toml, so no case sees keys left over from the one before.
  for (const auto& c : cases) {
    config(c.toml);
    const NodeConnection got = resolve();
    EXPECT_EQ(got.base_url, c.base_url) << c.toml;
    EXPECT_EQ(got.data_dir, c.data_dir.value_or(dot)) << c.toml;
    // An empty data_dir joins to the bare name "local_api_token" with no leading slash. In every
    // other case the name goes under the data folder, which is the default `.corvane` when the
    // case has none.
    EXPECT_EQ(got.token_path, c.data_dir && c.data_dir->empty() ? "local_api_token"
                                                                 : c.data_dir.value_or(dot) + "/local_api_token");
    EXPECT_EQ(got.config_path, dot + "/config.toml");
    EXPECT_EQ(got.config_exists, c.exists);
  }
}

TEST_F(Connection, EnvironmentOverridesWhenNotBlank) {
  config("data_dir = \"/from/file\"\n[local_api]\nlisten = \"1.2.3.4:1\"\n");
  // The variable wins even though it has surrounding spaces, and it is used without trimming, as
  // the token path below shows.
  ts.env.vars["VANED_DATA_DIR"] = " /from/env ";
  ts.env.vars["VANED_LOCAL_API__LISTEN"] = " \t\xC2\xA0";
  NodeConnection c = resolve();
  EXPECT_EQ(c.data_dir, " /from/env ");
  EXPECT_EQ(c.token_path, " /from/env /local_api_token");
  EXPECT_EQ(c.base_url, "http://1.2.3.4:1");
  EXPECT_EQ(c.config_path, dot + "/config.toml");

  ts.env.vars["VANED_LOCAL_API__LISTEN"] = "0.0.0.0:9";
  ts.env.vars["VANED_DATA_DIR"] = "\xFF";  // not valid UTF-8: unset
  c = resolve();
  EXPECT_EQ(c.base_url, "http://127.0.0.1:9");
  EXPECT_EQ(c.data_dir, "/from/file");
}

// The CORV_TOKEN variable, when not blank, is used exactly as given. Otherwise the token file is
// read and trimmed. A file that is blank, empty, not valid UTF-8 or missing gives no token.
TEST_F(Connection, TokenFromTheVariableElseTheTrimmedFile) {
  testing::make_dirs(dot);
  const std::string token_file = dot + "/local_api_token";
  struct Case {
    std::optional<std::string> var;
    std::optional<std::string> file;
    std::optional<std::string> want;
  } cases[] = {
      {" tok ", "from-file\n", " tok "},
      {" \n", "from-file\n", "from-file"},
      {std::nullopt, "  \n", std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "bad\xFF", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The variable is erased rather than set empty when a case has none, because a blank value
    // takes the file path like a missing one.
    if (c.var) ts.env.vars["CORV_TOKEN"] = *c.var; else ts.env.vars.erase("CORV_TOKEN");
    ::unlink(token_file.c_str());
    if (c.file) testing::write_file(token_file, *c.file);
    EXPECT_EQ(resolve().token, c.want) << c.var.value_or("<unset>") << " / " << c.file.value_or("<none>");
  }
}

TEST_F(Connection, OnlyRegularFilesAreRead) {
  testing::make_dirs(dot);
  // A pipe with no writer would block a read forever.
  ASSERT_EQ(::mkfifo((dot + "/config.toml").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dot + "/local_api_token").c_str(), 0600), 0);
  const NodeConnection c = resolve();
  EXPECT_FALSE(c.config_exists);
  EXPECT_EQ(c.token, std::nullopt);
  auto s = sys();
  // A config path that is not a regular file reads as empty text and has no modification time,
  // just like a missing file.
  EXPECT_EQ(read_daemon_config(s), "");
  EXPECT_EQ(daemon_config_mtime(s), std::nullopt);

  ::unlink((dot + "/config.toml").c_str());
  // A folder in place of config.toml is treated the same way as the pipe.
  testing::make_dirs(dot + "/config.toml");
  EXPECT_FALSE(resolve().config_exists);
  EXPECT_EQ(read_daemon_config(s), "");
  EXPECT_EQ(daemon_config_mtime(s), std::nullopt);
}

// With HOME unset, every path is relative to the working folder rather than failing.
TEST_F(Connection, WithoutHomeThePathsAreRelative) {
  ts.env.vars.erase("HOME");
  const NodeConnection c = resolve();
  EXPECT_EQ(c.config_path, ".corvane/config.toml");
  EXPECT_EQ(c.data_dir, ".corvane");
  EXPECT_EQ(c.token_path, ".corvane/local_api_token");
  auto s = sys();
  EXPECT_EQ(task_definition_path(s), ".config/systemd/user/vaned.service");
  // A non-blank XDG_CONFIG_HOME is used untrimmed, so the spaces appear in the unit path.
  ts.env.vars["XDG_CONFIG_HOME"] = " /cfg ";
  EXPECT_EQ(task_definition_path(s), " /cfg /systemd/user/vaned.service");
}

TEST_F(Connection, DaemonServiceIsTheSystemdUserUnit) {
  auto s = sys();
  EXPECT_EQ(to_json(daemon_service(s)).dump(),
            R"({"kind":"systemd-user","name":"vaned","definition_path":")" + home +
                R"(/.config/systemd/user/vaned.service","log_path":")" + dot + R"(/vaned.log"})");
  // A blank XDG_CONFIG_HOME falls back to the home `.config` folder. The log follows
  // VANED_DATA_DIR, giving "/node/vaned.log".
  ts.env.vars["XDG_CONFIG_HOME"] = "\t ";
  ts.env.vars["VANED_DATA_DIR"] = "/node";
  const DaemonService svc = daemon_service(s);
  EXPECT_EQ(svc.definition_path, home + "/.config/systemd/user/vaned.service");
  EXPECT_EQ(svc.log_path, "/node/vaned.log");
  ts.env.vars["XDG_CONFIG_HOME"] = "/xdg";
  EXPECT_EQ(daemon_service(s).definition_path, "/xdg/systemd/user/vaned.service");
}

TEST_F(Connection, ReadDaemonConfigAnswersTheWholeTextUnchanged) {
  auto s = sys();
  EXPECT_EQ(read_daemon_config(s), "");  // missing
  // A byte-order mark, CRLF line ends and quoting all come back unchanged, because the text is not
  // parsed here.
  config("\xEF\xBB\xBF# comment\r\ndata_dir = 'x'\n");
  EXPECT_EQ(read_daemon_config(s), "\xEF\xBB\xBF# comment\r\ndata_dir = 'x'\n");
  // Invalid UTF-8 makes the read fail with the message below, but the file's time can still be
  // read.
  config("bad \xC3\x28");
  auto r = read_daemon_config(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
  EXPECT_TRUE(daemon_config_mtime(s).has_value());  // still has a time
}

// The time is reported as milliseconds since 1970 and truncated, not rounded. For example,
// 1700000000 s and 123999999 ns give 1700000000 × 1000 + 123 = 1700000000123.
TEST_F(Connection, DaemonConfigMtimeInWholeMillisecondsOrNullBefore1970) {
  config("");
  const std::string path = dot + "/config.toml";
  auto s = sys();
  const auto stamp = [&](std::time_t sec, long nsec) {
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // Both the access time and the modification time are set. `utimensat` with flags 0 follows a
  // link, as is done for the config path.
  stamp(1700000000, 123999999);
  EXPECT_EQ(daemon_config_mtime(s), 1700000000123u);
  stamp(0, 0);
  EXPECT_EQ(daemon_config_mtime(s), 0u);
  // −1 s plus 0.5 s lies before 1970, so no time is reported.
  stamp(-1, 500000000);
  EXPECT_EQ(daemon_config_mtime(s), std::nullopt);
  ::unlink(path.c_str());
  EXPECT_EQ(daemon_config_mtime(s), std::nullopt);
}

}  // namespace
}  // namespace corvane::daemon
