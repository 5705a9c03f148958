#include <gtest/gtest.h>

#include "platform/paths.h"

namespace corvane::platform {
namespace {

constexpr auto W = PathStyle::Windows;
constexpr auto P = PathStyle::Posix;

TEST(PathRules, JoinPutsOneSeparatorUnlessThereIsOne) {
  struct Case {
    PathStyle style;
    const char *a, *b, *want;
  } cases[] = {
      {W, "C:\\Users\\someone", ".corvane", "C:\\Users\\someone\\.corvane"},
      {W, "C:\\Users\\someone\\", ".corvane", "C:\\Users\\someone\\.corvane"},
      {W, "C:/x/", "y", "C:/x/y"},
      {W, "C:", "x", "C:x"},  // a bare drive takes no separator
      {W, "", ".corvane", ".corvane"},
      {W, "D:\\node", "local_api_token", "D:\\node\\local_api_token"},
      {P, "/home/someone", ".corvane", "/home/someone/.corvane"},
      {P, "/home/someone/", ".corvane", "/home/someone/.corvane"},
      {P, "", ".corvane", ".corvane"},
      {P, "C:", "x", "C:/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.style, c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(PathRules, SplitPathListKeepsEmptyEntriesAndHonoursWindowsQuotes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_path_list(W, "C:\\a;;\"C:\\semi;colon\";C:\\b"), (V{"C:\\a", "", "C:\\semi;colon", "C:\\b"}));
  EXPECT_EQ(split_path_list(W, "C:\\x\"y\"z"), (V{"C:\\xyz"}));
  EXPECT_EQ(split_path_list(P, "/usr/bin::/opt/x\"y\":"), (V{"/usr/bin", "", "/opt/x\"y\"", ""}));
  EXPECT_EQ(split_path_list(P, "/a;b"), (V{"/a;b"}));
}

TEST(PathRules, AbsolutePaths) {
  struct Case {
    PathStyle style;
    const char* path;
    bool absolute;
  } cases[] = {
      {W, "C:\\Tools", true},        {W, "c:/tools", true},        {W, "\\\\server\\share\\x", true},
      {W, "\\\\?\\C:\\x", true},     {W, "tools", false},          {W, ".", false},
      {W, "\\Tools", false},         {W, "C:Tools", false},        {W, "", false},
      {P, "/usr/bin", true},         {P, "usr/bin", false},        {P, ".", false},
      {P, "", false},                {P, "C:\\Tools", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_absolute_path(c.style, c.path), c.absolute) << c.path;
}

TEST(PathRules, SamePathComparesComponents) {
  struct Case {
    PathStyle style;
    const char *a, *b;
    bool same;
  } cases[] = {
      {W, "C:\\App", "c:/App/", true},
      {W, "C:\\App\\.\\", "C:\\\\App", true},
      {W, "C:\\App", "C:\\app", false},  // only the drive letter ignores case
      {W, "C:\\App\\sub", "C:\\App", false},
      {W, "C:\\PROGRA~1", "C:\\Program Files", false},
      {P, "/opt/app", "/opt//app/", true},
      {P, "/opt/./app", "/opt/app", true},
      {P, "/opt/App", "/opt/app", false},
      {P, "/opt/app\\x", "/opt/app/x", false},
      {P, "opt/app", "/opt/app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.style, c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(PathRules, ParentFileNameAndExtension) {
  EXPECT_EQ(parent_path(W, "C:\\app\\vaned.exe"), "C:\\app");
  EXPECT_EQ(parent_path(W, "C:\\vaned.exe"), "C:\\");
  EXPECT_EQ(parent_path(W, "C:\\"), std::nullopt);
  EXPECT_EQ(parent_path(W, "C:"), std::nullopt);
  EXPECT_EQ(parent_path(W, "vaned.exe"), "");
  EXPECT_EQ(parent_path(W, "\"C:\\app\\vaned.exe\""), "\"C:\\app");
  EXPECT_EQ(parent_path(P, "/opt/app/vaned"), "/opt/app");
  EXPECT_EQ(parent_path(P, "/opt/app//"), "/opt");
  EXPECT_EQ(parent_path(P, "/vaned"), "/");
  EXPECT_EQ(parent_path(P, "/"), std::nullopt);
  EXPECT_EQ(parent_path(P, "vaned"), "");

  EXPECT_EQ(file_name(P, "/opt/app/vaned"), "vaned");
  EXPECT_EQ(file_name(W, "C:\\app\\corv.exe"), "corv.exe");

  EXPECT_EQ(with_extension(W, "C:\\bin\\vaned.exe", "tmp-12"), "C:\\bin\\vaned.tmp-12");
  EXPECT_EQ(with_extension(W, "C:\\bin\\corv.exe", "old-12-0"), "C:\\bin\\corv.old-12-0");
  EXPECT_EQ(with_extension(P, "/h/.corvane/bin/vaned", "tmp-12"), "/h/.corvane/bin/vaned.tmp-12");
  EXPECT_EQ(with_extension(P, "/h/.hidden", "x"), "/h/.hidden.x");

  EXPECT_EQ(executable_name(W, "corv"), "corv.exe");
  EXPECT_EQ(executable_name(P, "corv"), "corv");
}

}  // namespace
}  // namespace corvane::platform
