/*
 * Tests how installations of the corv tool and the vaned daemon are found and judged. The tests
 * cover version parsing, classifying a copy as Homebrew, install-script or plain PATH copy, and
 * probing the install folder, PATH and the application's shipped files to choose a plan.
 * DaemonSandbox helpers place fake copies: `ship` puts them in the application folder,
 * `install_copy` in the install folder and `path_copy` in a PATH folder, each answering a chosen
 * version. `fake.runs` then shows which tools were run. The parameterised table gives the expected
 * plan for each combination.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/daemon/sandbox.h"
#include "daemon/install_state.h"

namespace corvane::daemon {
namespace {

using testing::DaemonSandbox;

// The text is trimmed and any number of lowercase leading "v" removed. Three dot-separated decimal
// numbers, each within uint64, must follow. Anything after the third number is accepted only if it
// starts with ".", "-" or "+".
TEST(ParseVersion, AcceptsThreeNumbersAfterTrimmingAndLeadingVs) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  } cases[] = {
      {"v0.9.10", Version{0, 9, 10}},       {"vv1.2.3", Version{1, 2, 3}},
      {"  1.2.3\n", Version{1, 2, 3}},      {"1.2.3.4", Version{1, 2, 3}},
      {"1.2.3-beta", Version{1, 2, 3}},     {"1.2.3+7", Version{1, 2, 3}},
      {"01.002.3", Version{1, 2, 3}},       {"18446744073709551615.0.0", Version{UINT64_MAX, 0, 0}},
      {"1.2", std::nullopt},                {"1..3", std::nullopt},
      {"1.2.x", std::nullopt},              {"V1.2.3", std::nullopt},
      {"1.2.3rc1", std::nullopt},           {"18446744073709551616.0.0", std::nullopt},
      {"", std::nullopt},                   {"+1.2.3", std::nullopt},
      {"1. 2.3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
  // The parts compare as numbers, not as text: 9 < 10 in the second part decides, even though "9"
  // > "1" as text.
  EXPECT_LT(parse_version("0.9.10"), parse_version("0.10.0"));
  EXPECT_EQ(bundled_daemon_version(), "0.9.10");
}

// The pure form takes both the path as found and its canonical form, plus whether a cask folder
// exists. A cask counts only together with a /usr/local/bin copy whose canonical path is
// unchanged, and that combination gives Brew rather than Curl.
TEST(ClassifyPathCopy, HomebrewInstallScriptAndPlainCopies) {
  struct Case {
    const char *path, *canonical;
    bool cask;
    InstallSource want;
  } cases[] = {
      {"/opt/homebrew/bin/corv", "/opt/homebrew/bin/corv", false, InstallSource::Brew},
      {"/home/linuxbrew/.linuxbrew/bin/corv", "/home/linuxbrew/.linuxbrew/bin/corv", false, InstallSource::Brew},
      {"/usr/local/bin/corv", "/usr/local/Cellar/corv/0.9.9/bin/corv", false, InstallSource::Brew},
      {"/x/Caskroom/corv/bin/corv", "/x/Caskroom/corv/bin/corv", false, InstallSource::Brew},
      {"/usr/local/bin/corv", "/usr/local/bin/corv", true, InstallSource::Brew},
      {"/usr/local/bin/corv", "/usr/local/bin/corv", false, InstallSource::Curl},
      {"/usr/local/bin/corv", "/opt/corv/corv", true, InstallSource::Curl},  // the cask rule needs both
      {"/usr/bin/corv", "/usr/bin/corv", true, InstallSource::Path},
      {"/opt/homebrewx/corv", "/opt/homebrewx/corv", false, InstallSource::Path},
      {"/usr/local/bin", "/usr/local/bin", false, InstallSource::Path},  // shorter than the pattern
  };
  for (const auto& c : cases) EXPECT_EQ(classify_path_copy(c.path, c.canonical, c.cask), c.want) << c.path;
}

// The system-aware form resolves links itself. If the file does not exist there is nothing to
// resolve, and the copy counts as a plain PATH copy.
TEST_F(DaemonSandbox, ClassifyFollowsLinksAndTheCaskFolderUnderHomebrewPrefix) {
  auto s = sys();
  testing::make_dirs(root.sub("Cellar/corv/0.9.9/bin"));
  ASSERT_EQ(::symlink(root.sub("Cellar/corv/0.9.9/bin").c_str(), root.sub("linked").c_str()), 0);
  EXPECT_EQ(classify_path_copy(s, root.sub("linked/corv")), InstallSource::Path);  // the file itself is missing
  fake.install(root.sub("Cellar/corv/0.9.9/bin"));
  EXPECT_EQ(classify_path_copy(s, root.sub("linked/corv")), InstallSource::Brew);

  // The cask folder counts only for copies in /usr/local/bin, which a test cannot
  // create; an empty HOMEBREW_PREFIX must not make "Caskroom/corv" relative.
  ts.env.vars["HOMEBREW_PREFIX"] = "";
  // The working folder holds "Caskroom/corv", so a relative lookup built from the empty prefix
  // would find it. The Path answer shows it was not used.
  testing::ScopedChdir in_root(root.path());
  testing::make_dirs(root.sub("Caskroom/corv"));
  EXPECT_EQ(classify_path_copy(s, root.sub("plain/corv")), InstallSource::Path);
}

// One row of the plan table. The optional versions create copies with those answers.
// `path_in_cellar` puts the PATH copy under a Cellar folder, so it counts as Homebrew. The last
// three fields describe the chosen installation and which tool is active.
struct PlanCase {
  const char* name;
  bool shipped;
  std::optional<std::string> install_version;  // a corv in the install folder
  std::optional<std::string> path_version;     // a corv on PATH
  bool path_in_cellar;
  InstallPlan plan;
  std::optional<InstallSource> active;  // source of the active installation
  std::optional<std::string> active_version;
  enum { None, Managed, OnPath } active_corv;
};

// Lets gtest print a row by its name instead of dumping raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class InstallPlans : public DaemonSandbox, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(InstallPlans, ProbeDecidesThePlan) {
  const PlanCase& c = GetParam();
  if (c.shipped) ship();
  if (c.install_version) install_copy(*c.install_version);
  std::string on_path;
  if (c.path_version) {
    on_path = path_copy(c.path_in_cellar ? root.sub("Cellar/corv/1/bin") : root.sub("pathbin"), *c.path_version);
  }
  auto s = sys();
  const InstallState st = probe_install_state(s);
  EXPECT_EQ(st.plan, c.plan);
  EXPECT_EQ(st.bundled_version, c.shipped ? std::optional<std::string>("0.9.10") : std::nullopt);
  EXPECT_EQ(st.install_dir, install_dir);
  ASSERT_EQ(st.installed.has_value(), c.active.has_value());
  if (c.active) {
    EXPECT_EQ(st.installed->source, *c.active);
    EXPECT_EQ(st.installed->version, c.active_version);
    // A bundled installation points at the install-folder copy, and any other source points at the
    // PATH copy.
    EXPECT_EQ(st.installed->corv, *c.active == InstallSource::Bundled ? managed_corv : on_path);
    // The daemon beside the tool.
    EXPECT_EQ(st.installed->vaned, st.installed->corv.substr(0, st.installed->corv.size() - 4) + "vaned");
  }
  // None means no active tool, even when an installation was found.
  const std::optional<std::string> want_corv =
      c.active_corv == PlanCase::Managed ? std::optional(managed_corv)
      : c.active_corv == PlanCase::OnPath ? std::optional(on_path)
                                          : std::nullopt;
  EXPECT_EQ(st.active_corv, want_corv);
}

// The install-folder copy answers with no version that can be parsed.
const std::string kNoVersion = "";  // the tool answers nothing usable

// Ties and versions that cannot be read favour the install folder. A PATH copy replaces it only
// with a strictly newer version. An older PATH copy leads to installing the shipped files, unless
// it is a Homebrew copy, which is reported as outdated instead. "0.9.10-rc.1" parses to 0.9.10 and
// so ties with the shipped version.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallPlans,
    ::testing::Values(
        PlanCase{"NothingAnywhere", false, {}, {}, false, InstallPlan::Nothing, {}, {}, PlanCase::None},
        PlanCase{"ShippedOnly", true, {}, {}, false, InstallPlan::InstallBundled, {}, {}, PlanCase::Managed},
        PlanCase{"InstalledWithoutShipped", false, "0.9.1", {}, false, InstallPlan::UseInstalled,
                 InstallSource::Bundled, "0.9.1", PlanCase::Managed},
        PlanCase{"TieGoesToTheInstallFolder", true, "0.9.10", "0.9.10", false, InstallPlan::UseInstalled,
                 InstallSource::Bundled, "0.9.10", PlanCase::Managed},
        PlanCase{"NumbersCompareAsNumbers", true, "0.9.10", "0.10.0", false, InstallPlan::UseInstalled,
                 InstallSource::Path, "0.10.0", PlanCase::OnPath},
        PlanCase{"OlderPathCopy", true, {}, "0.9.9", false, InstallPlan::InstallBundled, InstallSource::Path,
                 "0.9.9", PlanCase::Managed},
        PlanCase{"OlderHomebrewCopy", true, {}, "0.9.9", true, InstallPlan::BrewOutdated, InstallSource::Brew,
                 "0.9.9", PlanCase::OnPath},
        PlanCase{"CurrentHomebrewCopy", true, {}, "v0.9.10", true, InstallPlan::UseInstalled, InstallSource::Brew,
                 "0.9.10", PlanCase::OnPath},
        PlanCase{"ReleaseCandidateTiesTheShippedVersion", true, "0.9.10-rc.1", {}, false, InstallPlan::UseInstalled,
                 InstallSource::Bundled, "0.9.10-rc.1", PlanCase::Managed},
        PlanCase{"UnreadableVersionKeepsTheInstallation", true, kNoVersion, {}, false, InstallPlan::UseInstalled,
                 InstallSource::Bundled, std::nullopt, PlanCase::Managed},
        PlanCase{"AVersionBeatsNone", true, kNoVersion, "0.9.9", false, InstallPlan::InstallBundled,
                 InstallSource::Path, "0.9.9", PlanCase::Managed}),
    [](const auto& info) { return std::string(info.param.name); });

// Both corv and vaned must be shipped to count as a bundled daemon. The lone shipped corv is also
// not taken as an installation, so the plan is Nothing.
TEST_F(DaemonSandbox, OneShippedExecutableIsNoShippedDaemon) {
  fake.install(app, "corv");
  auto s = sys();
  EXPECT_EQ(probe_install_state(s).bundled_version, std::nullopt);
  EXPECT_EQ(probe_install_state(s).plan, InstallPlan::Nothing);
}

// The version is the second whitespace-separated word of standard output, with a leading "v"
// removed. It must parse as a version, but the text is kept as written, including "-rc.1".
TEST_F(DaemonSandbox, VersionAnswersOfEveryShape) {
  struct Case {
    std::string out, err, exit;
    std::optional<std::string> want;
  } cases[] = {
      {"corv 0.9.10\n", "", "0", "0.9.10"},
      {"corv v0.9.11-rc.1 (build 7)\n", "", "0", "0.9.11-rc.1"},
      {"0.9.10\n", "", "0", std::nullopt},               // no second word
      {"corv version 0.9.10\n", "", "0", std::nullopt},  // the second word is "version"
      {"\xFF\xFE 0.9.12", "", "0", "0.9.12"},            // invalid bytes make one word
      {"corv 0.9.10\n", "", "1", "0.9.10"},              // the exit status is not consulted
      {"", "corv 0.9.10\n", "0", std::nullopt},          // standard error is not read
      {"corv 1.2\n", "", "0", std::nullopt},
  };
  const std::string corv = install_copy("0.0.0");
  auto s = sys();
  for (const auto& c : cases) {
    // The scenario is set per folder, so only the installed copy answers with these outputs.
    fake.set_for(install_dir, "version.out", c.out);
    fake.set_for(install_dir, "version.err", c.err);
    fake.set_for(install_dir, "version.exit", c.exit);
    EXPECT_EQ(probe_installation(s, corv, InstallSource::Bundled).version, c.want) << c.out;
  }
}

TEST_F(DaemonSandbox, AToolThatHangsOrCannotRunHasNoVersion) {
  // Version queries are given only 200 ms, so the hanging fake is stopped rather than blocking the
  // test.
  ts.short_runner = testing::ShortLimitRunner(std::chrono::milliseconds(200));
  const std::string corv = install_copy("0.9.10");
  fake.set_for(install_dir, "version.hang", "1");
  auto s = sys();
  EXPECT_EQ(probe_installation(s, corv, InstallSource::Bundled).version, std::nullopt);
  EXPECT_EQ(probe_installation(s, root.sub("missing/corv"), InstallSource::Path).version, std::nullopt);
}

// A vaned next to the tool is preferred. Without one, the daemon is searched on PATH, and with
// neither the daemon is absent.
TEST_F(DaemonSandbox, DaemonBesideTheToolElseOnPath) {
  const std::string tool = fake.install(root.sub("tools"), "corv");
  fake.install(root.sub("daemons"), "vaned");
  ts.env.vars["PATH"] = root.sub("daemons");
  auto s = sys();
  EXPECT_EQ(probe_installation(s, tool, InstallSource::Path).vaned, root.sub("daemons/vaned"));
  fake.install(root.sub("tools"), "vaned");
  EXPECT_EQ(probe_installation(s, tool, InstallSource::Path).vaned, root.sub("tools/vaned"));
  ts.env.vars.erase("PATH");
  ::unlink(root.sub("tools/vaned").c_str());
  EXPECT_EQ(probe_installation(s, tool, InstallSource::Path).vaned, std::nullopt);
}

// The PATH search skips relative and empty entries. It also skips the application folder however
// it is written, with a trailing slash or through a link. Folders below the application folder are
// still searched, and a folder named corv does not count.
TEST_F(DaemonSandbox, FindOnPathSkipsRelativeEmptyAndApplicationFolders) {
  fake.install(app, "corv");
  fake.install(app + "/sub", "corv");
  fake.install(root.sub("later"), "corv");
  testing::make_dirs(root.sub("folder/corv"));  // a folder named corv is no program
  ASSERT_EQ(::symlink(app.c_str(), root.sub("applink").c_str()), 0);
  // The working folder is the application folder, so using "." or "sub" would find a copy. The
  // expected misses show that those entries are skipped.
  testing::ScopedChdir in_app(app);  // a relative entry would find app/corv
  auto s = sys();
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {".:" + std::string("sub") + "::" + root.sub("folder"), std::nullopt},
      {app + ":" + app + "/:" + root.sub("applink") + ":" + root.sub("later"), root.sub("later/corv")},
      {app + "/sub:" + root.sub("later"), app + "/sub/corv"},  // below the application folder is searched
  };
  for (const auto& c : cases) {
    if (c.path) ts.env.vars["PATH"] = *c.path; else ts.env.vars.erase("PATH");
    EXPECT_EQ(find_on_path(s, "corv"), c.want) << c.path.value_or("<unset>");
  }
  // Without a known application folder nothing is skipped.
  ts.self.exe.reset();
  ts.env.vars["PATH"] = app;
  EXPECT_EQ(find_on_path(s, "corv"), app + "/corv");
}

// A PATH entry that is the install folder in another spelling still normalises to the same path,
// so only one version query runs.
TEST_F(DaemonSandbox, APathEntryNamingTheInstallFolderAddsNoSecondCandidate) {
  install_copy("0.9.10");
  auto s = sys();
  ts.env.vars["PATH"] = install_dir + "/./";
  (void)probe_install_state(s);
  EXPECT_EQ(fake.runs().size(), 1u);  // one version query

  // Written another way (through a link) it is another path: a second candidate
  // that loses the tie.
  ASSERT_EQ(::symlink(install_dir.c_str(), root.sub("binlink").c_str()), 0);
  ts.env.vars["PATH"] = root.sub("binlink");
  const InstallState st = probe_install_state(s);
  // The log keeps the earlier run, so the 3 runs are 1 from before plus 2 version queries, one for
  // each spelling. The link copy ties and loses to the install folder.
  EXPECT_EQ(fake.runs().size(), 3u);
  EXPECT_EQ(st.installed->corv, managed_corv);
  EXPECT_EQ(st.installed->source, InstallSource::Bundled);
}

// When the plan is to install the shipped files, the install-folder copy is preferred if present.
// Otherwise the best installed copy is used, and with neither the answer is none.
TEST_F(DaemonSandbox, CliToUseFollowsThePlan) {
  auto s = sys();
  EXPECT_EQ(cli_to_use(s), std::nullopt);  // nothing at all
  ship();
  EXPECT_EQ(cli_to_use(s), std::nullopt);  // install-bundled with nothing installed yet
  const std::string old = path_copy(root.sub("pathbin"), "0.9.9");
  EXPECT_EQ(cli_to_use(s), old);
  // The install folder's copy (answering no version) loses to the PATH copy, but
  // the plan stays install-bundled and its tool is preferred.
  install_copy("");
  EXPECT_EQ(probe_install_state(s).plan, InstallPlan::InstallBundled);
  EXPECT_EQ(cli_to_use(s), managed_corv);
}

TEST_F(DaemonSandbox, FindDaemonReportsTheActiveInstallation) {
  auto s = sys();
  EXPECT_EQ(to_json(find_daemon(s)).dump(), R"({"vaned":null,"corv":null,"brew":false})");
  // A Homebrew copy at 0.9.9 loses to the shipped 0.9.10 but stays active, with its vaned taken
  // from beside it.
  const std::string brew = path_copy(root.sub("Cellar/corv/1/bin"), "0.9.9");
  ship();
  const DaemonLocation loc = find_daemon(s);
  EXPECT_EQ(loc.vaned, root.sub("Cellar/corv/1/bin/vaned"));
  EXPECT_EQ(loc.corv, brew);
  EXPECT_TRUE(loc.brew);
}

// The keys come out in a fixed order, and absent values are written as null rather than left out.
TEST(InstallStateJson, KeysInOrderAndNullsWritten) {
  InstallState st;
  st.install_dir = "/h/.corvane/bin";
  EXPECT_EQ(to_json(st).dump(),
            R"({"bundled_version":null,"installed":null,"plan":"nothing","install_dir":"/h/.corvane/bin","active_corv":null})");
  st.bundled_version = "0.9.10";
  st.installed = Installation{"C:\\x\\corv.exe", std::nullopt, "0.9.9", InstallSource::Curl};
  st.plan = InstallPlan::BrewOutdated;
  st.active_corv = "C:\\x\\corv.exe";
  EXPECT_EQ(to_json(st).dump(),
            R"({"bundled_version":"0.9.10","installed":{"corv":"C:\\x\\corv.exe","vaned":null,"version":"0.9.9","source":"curl"},"plan":"brew-outdated","install_dir":"/h/.corvane/bin","active_corv":"C:\\x\\corv.exe"})");
}

}  // namespace
}  // namespace corvane::daemon
