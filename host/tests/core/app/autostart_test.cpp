#include "app/autostart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>

#include "core/platform/test_system.h"
#include "core/support/file_faults.h"

namespace corvane::app {
namespace {

using testing::TempDir;

// The Exec value read back the way a desktop reads it: the key file's string
// escapes first, then the quoting into words, then %% as a literal %.
std::vector<std::string> read_exec(const std::string& value) {
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped += value[i];
      continue;
    }
    const char n = value[++i];
    unescaped += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
  }
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '"') quoted = false;
      else if (c == '\\' && i + 1 < unescaped.size() && std::string_view("\"`$\\").find(unescaped[i + 1]) != std::string_view::npos)
        word += unescaped[++i];
      else word += c;
    } else if (c == ' ') {
      if (in_word) words.push_back(word), word.clear(), in_word = false;
    } else if (c == '"') {
      quoted = in_word = true;
    } else {
      in_word = true;
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  for (std::string& w : words) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
      out += w[i];
      if (w[i] == '%') ++i;  // %% is one %
    }
    w = out;
  }
  return words;
}

std::string exec_line(const std::string& text) {
  const auto at = text.find("\nExec=");
  return text.substr(at + 6, text.find('\n', at + 1) - at - 6);
}

TEST(Autostart, FolderFollowsXdgConfigHome) {
  const struct {
    std::map<std::string, std::string> vars;
    std::optional<std::string> dir;
  } cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}, "/x/cfg/autostart"},
      {{{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}}, "/home/u/.config/autostart"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u/"}}, "/home/u/.config/autostart"},
      {{{"XDG_CONFIG_HOME", "relative"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::MapEnv env;
    env.vars = c.vars;
    EXPECT_EQ(autostart_dir(env), c.dir);
  }
}

TEST(Autostart, ExecWordsAreQuotedByTheDesktopEntryRules) {
  const struct {
    std::string word, written;
  } cases[] = {
      {"/usr/bin/corvane", "/usr/bin/corvane"},
      {"--minimized", "--minimized"},
      {"/opt/My Apps/corvane", "\"/opt/My Apps/corvane\""},
      {"/opt/100%/corvane", "/opt/100%%/corvane"},
      {"/opt/a b/50%", "\"/opt/a b/50%%\""},
      {"/opt/$HOME/c", "\"/opt/\\\\$HOME/c\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/it's", "\"/opt/it's\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_word(c.word), c.written) << c.word;
}

TEST(Autostart, ExecReadsBackAsTheSameWords) {
  for (const std::string exe : {"/usr/bin/corvane", "/opt/Cor vane/bin/corvane", "/home/u/100% sure/corvane",
                                 "/tmp/a\"b`c$d\\e/corvane", "/tmp/new\nline\ttab/corvane", "/tmp/%f %u/corvane",
                                 "/tmp/;rm -rf ~;#/corvane", "/tmp/(x)|<y>&*?/corvane"}) {
    const AutostartEntry entry{"Corvane", "app.corvane.desktop", {"--minimized"}};
    const std::string text = autostart_entry_text(entry, exe);
    EXPECT_EQ(read_exec(exec_line(text)), (std::vector<std::string>{exe, "--minimized"})) << exe;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << "one key per line for " << exe;
  }
}

TEST(Autostart, TheUsersDesktopCanDisableTheEntry) {
  const struct {
    std::string text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/c\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\r\nHidden=true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\n#Hidden=true\n", true},
      {"[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=/c\n", true},
      {"[Desktop Entry]\nExec=/c\n[Other]\nX-GNOME-Autostart-enabled=false\n", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart_entry_enabled(c.text), c.enabled) << c.text;
}

struct AutostartFixture : ::testing::Test {
  TempDir tmp;
  testing::TestSystem ts;
  platform::System sys = ts.sys();
  std::string dir = tmp.sub("cfg/autostart");
  std::string path = dir + "/app.corvane.desktop.desktop";
  Autostart autostart{sys, {"Corvane", "app.corvane.desktop", {"--minimized"}}};

  void SetUp() override {
    ts.env.vars = {{"HOME", tmp.sub("home")}, {"XDG_CONFIG_HOME", tmp.sub("cfg")}};
    ts.self.exe = "/opt/Corvane 2/corvane";
  }
};

TEST_F(AutostartFixture, EnableWritesTheEntryAndDisableRemovesIt) {
  EXPECT_EQ(autostart.entry_path(), path);
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.disable());  // nothing there yet

  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(testing::read_file(path),
            "[Desktop Entry]\nType=Application\nName=Corvane\nExec=\"/opt/Corvane 2/corvane\" --minimized\n"
            "Icon=app.corvane.desktop\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(testing::list_names(dir), std::vector<std::string>{"app.corvane.desktop.desktop"});
  EXPECT_EQ(autostart.is_enabled(), true);

  testing::write_file(path, testing::read_file(path) + "Hidden=true\n");
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());  // switching it on again writes a fresh entry
  EXPECT_EQ(autostart.is_enabled(), true);

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(testing::exists(path));
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.disable());
}

TEST_F(AutostartFixture, AnUpdatableInstallationStartsFromItsStablePath) {
  const std::string root = tmp.sub("app");
  testing::make_dirs(root + "/versions/0.2.22");
  testing::write_file(root + "/versions/0.2.22/Corvane", "", 0755);
  std::filesystem::create_directory_symlink("versions/0.2.22", root + "/current");
  ts.self.exe = root + "/versions/0.2.22/Corvane";
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(read_exec(exec_line(testing::read_file(path))),
            (std::vector<std::string>{root + "/current/Corvane", "--minimized"}));
}

TEST_F(AutostartFixture, AFailedReplaceKeepsTheOldEntryAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(autostart.enable());
  const std::string before = testing::read_file(path);
  const std::string fresh = std::regex_replace(path, std::regex("\\."), "\\.") + "\\.[a-z0-9]{8}\\.tmp";
  const struct {
    const char* step;
    std::string error;  // a pattern
  } cases[] = {
      {"create:tmp", "write " + fresh + ": No space left on device \\(os error 28\\)"},
      {"write:tmp", "write " + fresh + ": Input/output error \\(os error 5\\)"},
      {"flush:tmp", "write " + fresh + ": Input/output error \\(os error 5\\)"},
      {"rename:tmp", "rename into " + path + ": Input/output error \\(os error 5\\)"},
  };
  testing::FaultyFileSystem faulty(platform::real_system().fs);
  ts.fs = &faulty;
  platform::System faulty_sys = ts.sys();
  Autostart on_faulty{faulty_sys, {"Corvane", "app.corvane.desktop", {"--minimized"}}};
  ts.self.exe = "/opt/other/corvane";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    faulty.fail_at = c.step;
    auto r = on_faulty.enable();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), ::testing::MatchesRegex(c.error));
    EXPECT_EQ(testing::read_file(path), before);
    EXPECT_EQ(testing::list_names(dir), std::vector<std::string>{"app.corvane.desktop.desktop"});
  }

  // A rename refused as for a running program's file is no different.
  ts.busy_fs.busy_target = path;
  ts.busy_fs.busy_renames = -1;
  ts.busy_fs.busy_error = EACCES;
  auto replaced = autostart.enable();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "rename into " + path + ": Permission denied (os error 13)");
  EXPECT_EQ(testing::read_file(path), before);
  EXPECT_EQ(testing::list_names(dir), std::vector<std::string>{"app.corvane.desktop.desktop"});
}

TEST_F(AutostartFixture, NamesSomeoneElsePlantedAreNeitherFollowedNorOverwritten) {
  testing::make_dirs(dir);
  const std::string victim = tmp.sub("victim");
  testing::write_file(victim, "keep me");
  for (const std::string& planted : {path + ".tmp", path}) {
    SCOPED_TRACE(planted);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(victim, planted);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(testing::read_file(victim), "keep me");
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular);
    EXPECT_EQ(autostart.is_enabled(), true);
  }
  // The link planted at the old temporary name is left where it was.
  EXPECT_TRUE(std::filesystem::is_symlink(path + ".tmp"));
  EXPECT_EQ(testing::list_names(dir),
            (std::vector<std::string>{"app.corvane.desktop.desktop", "app.corvane.desktop.desktop.tmp"}));
}

TEST_F(AutostartFixture, RefusesWhatItCannotWrite) {
  ts.self.exe = std::nullopt;
  EXPECT_EQ(autostart.enable().error(), "cannot find the running executable");
  ts.self.exe = "corvane";
  EXPECT_EQ(autostart.enable().error(), "cannot find the running executable");
  EXPECT_FALSE(testing::exists(dir));

  ts.env.vars.clear();
  EXPECT_EQ(autostart.entry_path(), std::nullopt);
  EXPECT_EQ(autostart.enable().error(), "no config dir");
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable());
}

TEST_F(AutostartFixture, AFolderInTheEntrysPlaceIsNoEntry) {
  testing::make_dirs(path);
  EXPECT_EQ(autostart.is_enabled(), false);
  auto removed = autostart.disable();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "remove " + path + ": Is a directory (os error 21)");
}

TEST_F(AutostartFixture, AnUnreadableEntryIsAnError) {
  ASSERT_TRUE(autostart.enable());
  ts.busy_fs.read_errors[path] = EACCES;
  auto enabled = autostart.is_enabled();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "read " + path + ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace corvane::app
