/*
 * Checks that replace_unchanged puts new contents in place and keeps a backup only while the
 * configuration is still what the caller read. The whole table runs twice, once with name swaps
 * and once with them refused. Each case starts from an empty folder and writes the optional
 * configuration and old backup. It reads the configuration as the expected state and hooks
 * before_create so that a save by someone else lands just before the configuration's new file is
 * made. It then checks the result, both files' contents and the exact folder listing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/platform/test_system.h"
#include "core/support/file_faults.h"
#include "platform/replace_file.h"

namespace corvane::platform {
namespace {

using testing::list_names;
using testing::read_file;
using testing::write_file;

// The same outcome whether or not the file system can swap two names; without
// it the backup waits until the check has passed, so that an edit that does
// not happen leaves the backup as it was there too.
TEST(ReplaceUnchanged, ReplacesWithABackupOnlyWhileTheFileIsAsRead) {
  testing::TempDir root;
  const std::string path = root.sub("config.json"), bak = path + ".bak";
  testing::FaultyFileSystem fs(real_system().fs);
  for (const bool swap : {true, false}) {
    SCOPED_TRACE(swap ? "with swaps" : "without swaps");
    // With no_swap set, exchange and rename_new fail with EINVAL, so replace_unchanged must reach
    // the same outcome without them.
    fs.no_swap = !swap;
    const struct {
      const char* name;
      std::optional<std::string> before;
      std::optional<std::string> old_backup;
      std::optional<std::string> saved_meanwhile;
    } cases[] = {
        {"replaced, older backup replaced", "old", "older", std::nullopt},
        {"replaced, first backup", "old", std::nullopt, std::nullopt},
        {"created", std::nullopt, "older", std::nullopt},
        {"saved meanwhile", "old", "older", "saved"},
        {"saved meanwhile, no backup before", "old", std::nullopt, "saved"},
        {"created meanwhile", std::nullopt, "older", "saved"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The previous case leaves config.json and possibly config.json.bak behind, so the folder is
      // emptied first.
      for (const auto& name : list_names(root.path())) std::filesystem::remove(root.sub(name));
      if (c.before) write_file(path, *c.before);
      if (c.old_backup) write_file(bak, *c.old_backup);
      std::optional<RegularFile> expected;
      // With no `before`, expected stays empty, which stands for a file that did not exist when
      // read; "created meanwhile" shows that a file appearing then fails the check.
      if (c.before) expected = *real_system().fs.read_regular_file(path, 1024);
      // Fires only for the "tmp" kind, so the meanwhile save overwrites the configuration after
      // any backup file is made but before the configuration's new file, and the later check sees
      // a changed file.
      fs.before_create = [&](const std::string& kind) {
        if (kind == "tmp" && c.saved_meanwhile) write_file(path, *c.saved_meanwhile);
      };

      auto r = replace_unchanged(fs, path, "new", std::nullopt, expected, bak);
      std::vector<std::string> names{"config.json"};
      if (c.saved_meanwhile) {
        ASSERT_FALSE(r);
        // A meanwhile save must fail at the Check step and leave the saved text and any old backup
        // untouched.
        EXPECT_EQ(r.error().step, ReplaceStep::Check);
        EXPECT_EQ(read_file(path), *c.saved_meanwhile);
        if (c.old_backup) EXPECT_EQ(read_file(bak), *c.old_backup);
        if (c.old_backup) names.push_back("config.json.bak");
      } else {
        ASSERT_TRUE(r) << r.error().text(path);
        EXPECT_EQ(read_file(path), "new");
        // The backup takes the replaced contents; when the file was created, an older backup is
        // kept as it was.
        if (c.before) EXPECT_EQ(read_file(bak), *c.before);
        else if (c.old_backup) EXPECT_EQ(read_file(bak), *c.old_backup);
        if (c.before || c.old_backup) names.push_back("config.json.bak");
      }
      // The exact sorted listing proves that no temporary file is left behind in any case.
      EXPECT_EQ(list_names(root.path()), names);
    }
  }
}

}  // namespace
}  // namespace corvane::platform
