#include "updater/package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "core/updater/support.h"

namespace corvane::updater {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

struct Unpacked {
  std::expected<void, std::string> result;
  std::vector<std::string> files;    // what the folder holds afterwards
  std::vector<std::string> outside;  // what appeared outside it, anywhere under `dir`
};

// Every path under `dir` but those inside `skip`, links not followed.
std::set<std::string> tree(const fs::path& dir, const fs::path& skip) {
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) it.disable_recursion_pending();
    paths.insert(it->path().string());
  }
  return paths;
}

// Unpacks into <dir>/a/out, two levels below everything else the test owns.
Unpacked unpack_in(const fs::path& dir, const std::string& package_bytes, uint64_t cap) {
  const fs::path out = dir / "a/out";
  fs::remove_all(dir / "a");
  fs::create_directories(out);
  test::write_file((dir / "pkg").string(), package_bytes);
  const auto before = tree(dir, out);
  const int fd = ::open((dir / "pkg").c_str(), O_RDONLY | O_CLOEXEC);
  Unpacked u{unpack_package(fd, out.string(), app_package_rules(cap)), {}, {}};
  ::close(fd);
  for (const auto& e : fs::directory_iterator(out)) u.files.push_back(e.path().filename().string());
  std::sort(u.files.begin(), u.files.end());
  std::ranges::set_difference(tree(dir, out), before, std::back_inserter(u.outside));
  return u;
}

Unpacked unpack(const std::string& package_bytes, uint64_t cap = 1 << 20) {
  test::TempDir dir;
  return unpack_in(dir.path(), package_bytes, cap);
}

TEST(Package, UnpacksAllowedFilesWithTheirExecutableBit) {
  test::TempDir dir;
  const std::string archive = test::tar_archive({{"Corvane", "#!/bin/sh\necho 0.2.23\n", '0', "", 0755},
                                                 {"vaned", std::string(70000, 'v'), '0', "", 0700},
                                                 {"corv", "", '0', "", 0644}});
  test::write_file((dir / "pkg").string(), test::brotli(archive));
  fs::create_directory(dir / "out");
  const int fd = ::open((dir / "pkg").c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::string> seen;
  auto r = unpack_package(fd, (dir / "out").string(), app_package_rules(1 << 20),
                          [&](const std::string& name) { seen.push_back(name); });
  ::close(fd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"Corvane", "vaned", "corv"}));
  EXPECT_EQ(test::read_file((dir / "out/Corvane").string()), "#!/bin/sh\necho 0.2.23\n");
  EXPECT_EQ(test::read_file((dir / "out/vaned").string()), std::string(70000, 'v'));
  EXPECT_EQ(fs::file_size(dir / "out/corv"), 0u);
  EXPECT_EQ(fs::status(dir / "out/vaned").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(dir / "out/corv").permissions() & fs::perms::all, fs::perms(0644));
}

TEST(Package, ReadsWhatGnuTarAndBrotliMake) {
  test::TempDir dir;
  fs::create_directory(dir / "app");
  test::write_file((dir / "app/Corvane").string(), "app", 0755);
  test::write_file((dir / "app/vaned").string(), "daemon", 0755);
  test::run_tool("tar", {"--format=ustar", "--owner=0", "--group=0", "-cf", (dir / "p.tar").string(), "-C",
                         (dir / "app").string(), "Corvane", "vaned"});
  test::run_tool("brotli", {"-o", (dir / "p.tar.br").string(), (dir / "p.tar").string()});
  auto u = unpack(test::read_file((dir / "p.tar.br").string()));
  ASSERT_TRUE(u.result) << u.result.error();
  EXPECT_EQ(u.files, (std::vector<std::string>{"Corvane", "vaned"}));
}

TEST(Package, RefusesUnsafeOrMalformedArchives) {
  const TarEntry app{"Corvane", "app"};
  std::string bad_sum = test::tar_archive({app});
  bad_sum[0] = 'D';
  const std::string good = test::tar_archive({app});
  // Paths that lead out of the target folder stay inside the test's own folder.
  test::TempDir dir;
  const std::string outside = (dir / "a/vaned").string();
  const struct {
    const char* what;
    std::string package;
    const char* error;
    uint64_t cap = 1 << 20;
  } cases[] = {
      {"symbolic link", test::brotli(test::tar_archive({app, {"vaned", "", '2', "/bin/sh"}})), "holds a link: vaned"},
      {"hard link", test::brotli(test::tar_archive({app, {"corv", "", '1', "Corvane"}})), "holds a link: corv"},
      {"parent folder", test::brotli(test::tar_archive({app, {"../vaned", "x"}})), "unsafe path: ../vaned"},
      {"grandparent folder", test::brotli(test::tar_archive({app, {"../../vaned", "x"}})), "unsafe path: ../../vaned"},
      {"absolute path", test::brotli(test::tar_archive({app, {outside, "x"}})), "unsafe path: /"},
      {"folder entry", test::brotli(test::tar_archive({app, {"lib", "", '5'}})), "not a file: lib"},
      {"device", test::brotli(test::tar_archive({app, {"corv", "", '3'}})), "not a file: corv"},
      {"long-name header", test::brotli(test::tar_archive({{"././@LongLink", "x", 'L'}, app})), "not a file"},
      {"file not on the list", test::brotli(test::tar_archive({app, {"libQt6Core.so.6", "x"}})),
       "may not: libQt6Core.so.6"},
      {"nested allowed name", test::brotli(test::tar_archive({app, {"bin/vaned", "x"}})), "may not: bin/vaned"},
      {"same file twice", test::brotli(test::tar_archive({app, app})), "Corvane twice"},
      {"no application", test::brotli(test::tar_archive({{"vaned", "x"}})), "holds no Corvane"},
      {"bad checksum", test::brotli(bad_sum), "not a valid tar archive"},
      {"not compressed", good, "not Brotli"},
      {"compressed stream cut short", test::brotli(good).substr(0, 20), "cut short"},
      {"archive cut short", test::brotli(good.substr(0, 1024)), "cut short"},
      {"bytes after the stream", test::brotli(good) + "extra", "after its compressed stream"},
      {"data after the archive's end", test::brotli(good + std::string(512, 'x')), "after the end"},
      {"unpacks over the cap", test::brotli(test::tar_archive({{"Corvane", std::string(600000, 'a')}})),
       "unpacks to more than 100000 bytes", 100000},
  };
  for (const auto& c : cases) {
    auto u = unpack_in(dir.path(), c.package, c.cap);
    ASSERT_FALSE(u.result) << c.what;
    EXPECT_NE(u.result.error().find(c.error), std::string::npos) << c.what << ": " << u.result.error();
    EXPECT_EQ(u.outside, std::vector<std::string>{}) << c.what;
  }
  // Exactly at the cap is allowed.
  const std::string at_cap = test::tar_archive({app});
  EXPECT_TRUE(unpack(test::brotli(at_cap), at_cap.size()).result);
  EXPECT_FALSE(unpack(test::brotli(at_cap), at_cap.size() - 1).result);
}

TEST(Package, NeverWritesThroughALinkInTheFolder) {
  test::TempDir dir;
  test::write_file((dir / "victim").string(), "keep");
  fs::create_directory(dir / "out");
  fs::create_symlink(dir / "victim", dir / "out/Corvane");
  test::write_file((dir / "pkg").string(), test::brotli(test::tar_archive({{"Corvane", "evil"}})));
  const int fd = ::open((dir / "pkg").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(unpack_package(fd, (dir / "out").string(), app_package_rules(1 << 20)));
  ::close(fd);
  EXPECT_EQ(test::read_file((dir / "victim").string()), "keep");
}

}  // namespace
}  // namespace corvane::updater
