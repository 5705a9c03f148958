#include "app/start_minimized.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/support/temp_dir.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(StartMinimized, MarkerStates) {
  test::TempDir tmp;
  const std::string dir = (tmp / "cfg").string();
  const fs::path marker = tmp / "cfg" / "start-minimized";

  EXPECT_FALSE(start_minimized_enabled(dir));  // folder does not exist yet
  ASSERT_TRUE(set_start_minimized(true, dir));
  ASSERT_TRUE(set_start_minimized(true, dir));
  EXPECT_EQ(slurp(marker), "1\n");
  EXPECT_TRUE(start_minimized_enabled(dir));

  ASSERT_TRUE(set_start_minimized(false, dir));
  ASSERT_TRUE(set_start_minimized(false, dir));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(start_minimized_enabled(dir));

  std::ofstream(marker) << "";  // any content, even none, counts
  EXPECT_TRUE(start_minimized_enabled(dir));
  fs::remove(marker);
  fs::create_symlink(tmp / "elsewhere", marker);  // a dangling link is no marker
  EXPECT_FALSE(start_minimized_enabled(dir));
  std::ofstream(tmp / "elsewhere") << "x";  // links are followed
  EXPECT_TRUE(start_minimized_enabled(dir));
}

TEST(StartMinimized, FolderInTheMarkersPlace) {
  test::TempDir tmp;
  fs::create_directories(tmp / "start-minimized");
  EXPECT_FALSE(start_minimized_enabled(tmp.str()));
  auto on = set_start_minimized(true, tmp.str());
  ASSERT_FALSE(on);
  EXPECT_NE(on.error().find("os error"), std::string::npos);
  auto off = set_start_minimized(false, tmp.str());
  ASSERT_FALSE(off);
  EXPECT_TRUE(fs::is_directory(tmp / "start-minimized"));
}

TEST(StartMinimized, NoConfigDir) {
  EXPECT_EQ(set_start_minimized(true, std::nullopt).error(), "no config dir");
  EXPECT_EQ(set_start_minimized(false, std::nullopt).error(), "no config dir");
  EXPECT_FALSE(start_minimized_enabled(std::nullopt));
}

TEST(StartMinimized, ConfigFolderThatCannotBeCreated) {
  // A file where the folder should be: creating the folder fails, as on an
  // unwritable profile, and nothing is written.
  test::TempDir tmp;
  std::ofstream(tmp / "cfg") << "not a folder";
  auto r = set_start_minimized(true, (tmp / "cfg" / "app").string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos);
  EXPECT_FALSE(start_minimized_enabled((tmp / "cfg" / "app").string()));
  EXPECT_TRUE(set_start_minimized(false, (tmp / "cfg" / "app").string()));
}

}  // namespace
}  // namespace corvane::app
