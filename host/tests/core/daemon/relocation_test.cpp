#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/daemon/sandbox.h"
#include "daemon/relocation.h"

extern char** environ;

namespace corvane::daemon {
namespace {

using testing::DaemonSandbox;
using V = std::vector<std::string>;

TEST(SplitCommandLine, QuotesAndBackslashes) {
  struct Case {
    const char* text;
    V want;
  } cases[] = {
      {"", {}},
      {"  a \t b  ", {"a", "b"}},
      {"--default-model \"big model\"", {"--default-model", "big model"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\" x", {"", "x"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"C:\\dir\\ x\\", {"C:\\dir\\", "x\\"}},
      {"\"un closed", {"un closed"}},
      {"a\nb", {"a\nb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.text), c.want) << c.text;
}

TEST(DefaultModelArgument, FirstMatchDecides) {
  struct Case {
    V args;
    std::optional<std::string> want;
  } cases[] = {
      {{"--default-model", "m"}, "m"},
      {{"--default-model=M"}, "M"},
      {{"--default-model="}, ""},
      {{"--default-model"}, std::nullopt},
      {{"--default-model", "--x"}, "--x"},
      {{"--default-model=a", "--default-model", "b"}, "a"},
      {{"x", "--default-model"}, std::nullopt},
      {{"--Default-Model=M"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(default_model_argument(c.args), c.want);
}

TEST(TaskDefinition, DecodesUtf16WithItsMarkAndUtf8) {
  const std::string utf8 = "<Command>C:\\x\\vaned.exe</Command>";
  std::string utf16 = "\xFF\xFE";
  for (char c : utf8) utf16 += std::string{c, '\0'};
  EXPECT_EQ(decode_task_definition(utf16), utf8);
  EXPECT_EQ(decode_task_definition(utf16 + "Z"), utf8);                       // a last odd byte is dropped
  EXPECT_EQ(decode_task_definition(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)), "\xF0\x9F\x98\x80");  // a pair
  EXPECT_EQ(decode_task_definition(std::string("\xFF\xFE\x3D\xD8" "a\0", 6)), "\xEF\xBF\xBD" "a");   // lone surrogate
  EXPECT_EQ(decode_task_definition("\xEF\xBB\xBF<a>\xFF</a>"), "\xEF\xBB\xBF<a>\xEF\xBF\xBD</a>");
  // UTF-16 without the mark is not recognised: the element is not found.
  EXPECT_EQ(xml_element_text(decode_task_definition(utf16.substr(2)), "Command"), std::nullopt);
}

TEST(TaskDefinition, ElementTextIsTrimmedThenDecoded) {
  struct Case {
    const char* xml;
    std::optional<std::string> want;
  } cases[] = {
      {"<Command>  C:\\A &amp; B\\vaned.exe \n</Command>", "C:\\A & B\\vaned.exe"},
      {"<Command>C:\\A &#38; &#x26;&#X26; B</Command>", "C:\\A & && B"},
      {"<Command>&lt;&gt;&quot;&apos;</Command>", "<>\"'"},
      {"<Command>&amp;lt;</Command>", "&lt;"},
      {"<Command>&#32;x&#x20;</Command>", " x "},
      {"<Command>a &foo; &#xD800; &#4294967296; &#+65; &#-65; &#; & b</Command>",
       "a &foo; &#xD800; &#4294967296; A &#-65; &#; & b"},
      {"<Command>&#0;</Command>", std::string(1, '\0')},
      {"<Command>x &amp</Command>", "x &amp"},
      {"<Command></Command>", ""},
      {"<Command id=\"1\">x</Command>", std::nullopt},
      {"<t:Command>x</t:Command>", std::nullopt},
      {"<Command>x", std::nullopt},
      {"<command>x</command>", std::nullopt},
      {"<Command>first</Command><Command>second</Command>", "first"},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_element_text(c.xml, "Command"), c.want) << c.xml;

  const auto cmd = task_command("<Exec><Command>C:\\app\\vaned.exe</Command></Exec>");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->command, "C:\\app\\vaned.exe");
  EXPECT_EQ(cmd->args, V{});
  EXPECT_EQ(task_command("<Command> </Command><Arguments>x</Arguments>"), std::nullopt);
  EXPECT_EQ(task_command("<Command>v</Command><Arguments>--default-model \"a b\"</Arguments>")->args,
            (V{"--default-model", "a b"}));
}

TEST(UnitExecStart, ProgramAndArgumentsOfTheServiceSection) {
  struct Case {
    const char* unit;
    std::optional<std::string> command;
    V args;
  } cases[] = {
      {"[Unit]\nDescription=x\n[Service]\nExecStart=/opt/app/vaned --default-model \"a b\"\n", "/opt/app/vaned",
       {"--default-model", "a b"}},
      {"[Service]\r\nExecStart = -/opt/app/vaned\r\n", "/opt/app/vaned", {}},
      {"[Service]\nExecStart=/old\nExecStart=\nExecStart=/new x\n", "/new", {"x"}},
      {"[Service]\nExecStart=/old\nExecStart=\n", std::nullopt, {}},
      {"[Install]\nExecStart=/opt/app/vaned\n", std::nullopt, {}},
      {"ExecStart=/opt/app/vaned\n", std::nullopt, {}},
      {"[Service]\nExecStartPre=/bin/true\n", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto got = unit_exec_start(c.unit);
    ASSERT_EQ(got.has_value(), c.command.has_value()) << c.unit;
    if (got) {
      EXPECT_EQ(got->command, *c.command);
      EXPECT_EQ(got->args, c.args);
    }
  }
}

class Relocation : public DaemonSandbox {
 protected:
  std::string unit_path = home + "/.config/systemd/user/vaned.service";
  pid_t daemon = 0;

  ~Relocation() override {
    if (daemon > 0) {
      ::kill(daemon, SIGKILL);
      ::waitpid(daemon, nullptr, 0);
    }
  }
  void unit(const std::string& exec_start) {
    testing::make_dirs(home + "/.config/systemd/user");
    testing::write_file(unit_path, "[Unit]\nDescription=node\n\n[Service]\nExecStart=" + exec_start + "\n");
  }
  // Runs the daemon file `path` and waits until it runs.
  void run_daemon(const std::string& path) {
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&daemon, path.c_str(), nullptr, nullptr, argv, environ), 0);
    while (fake.runs().empty()) ::usleep(5000);
    std::filesystem::remove(fake.log_path());
  }
  std::optional<std::string> relocate() {
    auto s = sys();
    return relocate_daemon_out_of_app_folder(s);
  }
};

TEST_F(Relocation, NothingHappensUnlessARunningDaemonOfTheAppFolderIsTheServicesCommand) {
  ship();
  fake.install(app + "/sub", "vaned");
  fake.install(root.sub("elsewhere"), "vaned");
  struct Case {
    const char* name;
    std::optional<std::string> exec_start;  // none: no unit file
    std::string running;                    // the daemon file that runs, if any
  } cases[] = {
      {"no unit file", std::nullopt, ""},
      {"not running", app + "/vaned", ""},
      {"missing file", app + "/gone", app + "/vaned"},
      {"another folder", root.sub("elsewhere/vaned"), root.sub("elsewhere/vaned")},
      {"below the app folder", app + "/sub/vaned", app + "/sub/vaned"},
      {"standalone", app + "/vaned --default-model m --standalone", app + "/vaned"},
      {"bare name", "vaned", app + "/vaned"},
      {"empty", "", app + "/vaned"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(unit_path);
    if (c.exec_start) unit(*c.exec_start);
    if (!c.running.empty()) run_daemon(c.running);
    EXPECT_EQ(relocate(), std::nullopt) << c.name;
    EXPECT_TRUE(fake.runs().empty()) << c.name;
    EXPECT_FALSE(testing::exists(install_dir)) << c.name;
    if (daemon > 0) {
      ::kill(daemon, SIGKILL);
      ::waitpid(daemon, nullptr, 0);
      daemon = 0;
    }
  }
  // Without a known application folder nothing is looked at.
  unit(app + "/vaned");
  run_daemon(app + "/vaned");
  ts.self.exe.reset();
  EXPECT_EQ(relocate(), std::nullopt);
}

TEST_F(Relocation, ARunningAppFolderDaemonIsReinstalledWithItsDefaultModel) {
  ship();
  run_daemon(app + "/vaned");
  struct Case {
    std::string args;
    V up_args;
  } cases[] = {
      {" --default-model \"big model\"", {"up", "--default-model", "big model"}},
      {" --default-model=M", {"up", "--default-model", "M"}},
      {" --default-model=", {"up", "--default-model", ""}},
      {" --default-model", {"up"}},
  };
  for (const auto& c : cases) {
    unit(app + "/vaned" + c.args);
    std::filesystem::remove(fake.log_path());
    EXPECT_EQ(relocate(), "daemon moved out of the app folder; now started with " + managed_corv);
    EXPECT_EQ(fake.runs().back().program, managed_corv);
    EXPECT_EQ(fake.runs().back().args, c.up_args) << c.args;
    EXPECT_TRUE(testing::exists(install_dir + "/vaned"));
  }
  // The app folder reached through a link is the same folder.
  ASSERT_EQ(::symlink(app.c_str(), root.sub("applink").c_str()), 0);
  unit(root.sub("applink") + "/vaned");
  EXPECT_EQ(relocate(), "daemon moved out of the app folder; now started with " + managed_corv);
}

TEST_F(Relocation, FailuresAreReportedOnOneLine) {
  fake.install(app, "vaned");  // no shipped corv: this build carries no daemon
  run_daemon(app + "/vaned");
  unit(app + "/vaned");
  EXPECT_EQ(relocate(), "moving the daemon out of the app folder failed: this build carries no daemon to install");

  // A start that fails is not reported as a move.
  fake.install(app, "corv");
  fake.set_for(install_dir, "up.exit", "1");
  fake.set_for(install_dir, "up.out", "no GPU\nfound\n");
  EXPECT_EQ(relocate(),
            "moving the daemon out of the app folder failed: " + managed_corv + " up failed: no GPU found");
}

}  // namespace
}  // namespace corvane::daemon
