/*
 * Checks connect_client_job for the Cursor configuration file: for each setup it must leave exact
 * bytes, modes, links and folder listings, or return an exact error and change nothing. Every test
 * builds its files under a temporary root and runs the job through the fixture's `connect()`. Some
 * tests swap `ts.fs` for a `FaultyFileSystem`, which can fail a named step, slow writes, or run
 * hooks before a step so that another save lands mid-edit. A table of JSON inputs covers parsing
 * and layout, and the remaining tests cover links, permissions, faults and concurrent writers.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "assistants/connect.h"
#include "core/support/file_faults.h"
#include "core/platform/test_system.h"

namespace corvane::assistants {
namespace {

using testing::exists;
using testing::list_names;
using testing::make_dirs;
using testing::read_file;
using testing::write_file;

// The command every expected entry must carry; `kNew` below spells it out byte for byte, so the
// two must agree.
constexpr const char* kCorv = "/opt/corv/bin/corv";

// The exact text written when there was nothing to merge into: two-space indentation, keys in
// insertion order and a trailing newline.
const std::string kNew =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"corvane\": {\n"
    "      \"command\": \"/opt/corv/bin/corv\",\n"
    "      \"args\": [\n"
    "        \"mcp\"\n"
    "      ]\n"
    "    }\n"
    "  }\n"
    "}\n";

// After each replacement the search resumes past the inserted text, so it is never scanned again.
// Replacing "  " with "    " in `kNew` doubles each indent exactly once instead of growing it
// without end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// Uses lstat, so a link is not followed; callers pass real files. The 07777 mask keeps the
// permission, setuid, setgid and sticky bits and drops the type bits. If lstat fails, `st` stays
// zeroed and 0 is returned.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Nothing here creates `folder`, so each test makes it when it needs it, and the missing-folder
// case comes for free.
class ConnectFile : public ::testing::Test {
 protected:
  // Builds the system view from `ts` on every call, so tests that point `ts.fs` at a faulty file
  // system do that before calling this.
  std::expected<ConnectResult, std::string> connect() {
    auto s = ts.sys();
    return connect_client_job(s, McpClient::Cursor, path, kCorv);
  }

  testing::TempDir root;
  testing::TestSystem ts;
  std::string folder = root.sub("home/.cursor");
  std::string path = folder + "/mcp.json";
};

// A table row. An empty `error` means the job must succeed; the file must then hold `after`, or
// `before` when `after` is none.
struct Fixture {
  const char* name;
  std::optional<std::string> before;  // none: no file and no folder
  std::optional<std::string> after;   // none: the file stays as it was
  std::string error;                  // "<path>" stands for the configuration path
};

std::vector<Fixture> fixtures() {
  // '@' marks where each non-object value is put. `entry_replaced` expects the full entry in that
  // same position, between "a" and "b", so the key order is kept.
  const std::string entry_at = "{\"mcpServers\": {\"a\": 1, \"corvane\": @, \"b\": 2}}";
  const std::string entry_replaced =
      "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"corvane\": {\n      \"command\": \"/opt/corv/bin/corv\",\n"
      "      \"args\": [\n        \"mcp\"\n      ]\n    },\n    \"b\": 2\n  }\n}\n";
  // The parse errors count columns from 1. `{"mcpServers": {` is 16 characters, so the text ends
  // at column 17. In the nesting row, `{"a": ` takes 6 columns and the 128 brackets take 7 to 134,
  // so the last bracket is the 129th level once the root object is counted. The duplicate-key row
  // keeps the last value at the first key's place. The numbers row must keep 1.10, 1e400 and -0
  // exactly as written.
  std::vector<Fixture> out = {
      {"missing file and folder", std::nullopt, kNew, ""},
      {"empty file", "", kNew, ""},
      {"white space only", " \r\n\t\xC2\xA0\n", kNew, ""},
      {"already registered", kNew, std::nullopt, ""},
      {"four-space indentation", replace_all(kNew, "  ", "    "), kNew, ""},
      {"CRLF line ends", replace_all(kNew, "\n", "\r\n"), kNew, ""},
      {"odd key order, other servers and keys kept",
       R"({"zeta": true, "mcpServers": {"other": {"command": "x", "args": []}, )"
       R"("corvane": {"env": {"K": "v"}, "command": "/old/corv"}}, "alpha": [1, 2]})",
       "{\n"
       "  \"zeta\": true,\n"
       "  \"mcpServers\": {\n"
       "    \"other\": {\n"
       "      \"command\": \"x\",\n"
       "      \"args\": []\n"
       "    },\n"
       "    \"corvane\": {\n"
       "      \"env\": {\n"
       "        \"K\": \"v\"\n"
       "      },\n"
       "      \"command\": \"/opt/corv/bin/corv\",\n"
       "      \"args\": [\n"
       "        \"mcp\"\n"
       "      ]\n"
       "    }\n"
       "  },\n"
       "  \"alpha\": [\n"
       "    1,\n"
       "    2\n"
       "  ]\n"
       "}\n",
       ""},
      {"broken JSON", "{\"mcpServers\": {", std::nullopt,
       "the existing file is not valid JSON (unexpected end of the text at line 1 column 17) — fix it by hand or "
       "move it aside"},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt,
       "the existing file is not valid JSON (a byte-order mark is not allowed at line 1 column 1) — fix it by hand "
       "or move it aside"},
      {"invalid UTF-8", "{\"a\": \"\xFF\"}", std::nullopt, "read <path>: stream did not contain valid UTF-8"},
      {"duplicate keys", R"({"a": 1, "mcpServers": {}, "a": 2})",
       "{\n  \"a\": 2,\n  \"mcpServers\": {\n    \"corvane\": {\n      \"command\": \"/opt/corv/bin/corv\",\n"
       "      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n",
       ""},
      {"big numbers", R"({"n": 12345678901234567890123, "f": 1.10, "mcpServers": {"x": {"t": 1e400, "z": -0}}})",
       "{\n  \"n\": 12345678901234567890123,\n  \"f\": 1.10,\n  \"mcpServers\": {\n    \"x\": {\n"
       "      \"t\": 1e400,\n      \"z\": -0\n    },\n    \"corvane\": {\n      \"command\": \"/opt/corv/bin/corv\",\n"
       "      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n",
       ""},
      {"deep nesting", "{\"a\": " + std::string(128, '[') + std::string(128, ']') + "}", std::nullopt,
       "the existing file is not valid JSON (nesting deeper than 128 levels at line 1 column 134) — fix it by hand "
       "or move it aside"},
  };
  // Each value that is not an object is replaced with the entry, and the other keys stay put.
  for (const char* v : {"null", "\"old\"", "7", "true", "[\"/old/corv\", \"mcp\"]"})
    out.push_back({"\"corvane\" not an object", replace_all(entry_at, "@", v), entry_replaced, ""});
  // A non-object "mcpServers" is refused rather than overwritten, so the file is kept.
  for (const char* v : {"null", "[]", "\"x\"", "0", "false"})
    out.push_back({"\"mcpServers\" not an object", std::string("{\"mcpServers\": ") + v + "}", std::nullopt,
                   "\"mcpServers\" in the existing file is not an object"});
  // A non-object root is refused, including the literal null.
  for (const char* v : {"[]", "\"text\"", "1", "null"})
    out.push_back({"root not an object", v, std::nullopt, "the existing file is not a JSON object"});
  return out;
}

TEST_F(ConnectFile, FixturesEndWithTheExactBytesOrTheExactError) {
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.name + std::string(": ") + f.before.value_or("<none>"));
    // Removes the whole home, not only the folder, so the first row really starts with no folder.
    std::filesystem::remove_all(root.sub("home"));
    if (f.before) {
      make_dirs(folder);
      write_file(path, *f.before);
    }
    auto r = connect();
    if (!f.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), replace_all(f.error, "<path>", path));
      // A refusal must leave the input byte for byte, with no backup or temporary file beside it.
      EXPECT_EQ(read_file(path), *f.before);
      EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json"));
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->path, path);
    EXPECT_EQ(r->output, std::nullopt);
    EXPECT_EQ(read_file(path), f.after.value_or(f.before.value_or("")));
    // A backup is expected only when an existing file was rewritten. A file created from nothing
    // has nothing to back up, and an unchanged file needs none.
    if (f.before && f.after) {
      EXPECT_TRUE(r->changed);
      EXPECT_EQ(r->backup, path + ".bak");
      EXPECT_EQ(read_file(path + ".bak"), *f.before);
      EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json", "mcp.json.bak"));
    } else {
      EXPECT_EQ(r->changed, f.after.has_value());
      EXPECT_EQ(r->backup, std::nullopt);
      EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json"));
    }
  }
}

TEST_F(ConnectFile, WhatIsNoRegularFileIsRefusedWithoutWaitingOnIt) {
  // A directory at the configuration path is refused with the system's own error text.
  make_dirs(path);
  auto r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read " + path + ": Is a directory (os error 21)");

  std::filesystem::remove_all(path);
  // Opening a FIFO for reading would block until a writer appears. The job runs on its own thread,
  // and a 60-second wait turns such a block into a test failure instead of a hang.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  auto job = std::async(std::launch::async, [&] { return connect(); });
  ASSERT_EQ(job.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the job waits on a FIFO";
  r = job.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read " + path + ": not a regular file (os error 22)");
}

TEST_F(ConnectFile, APrivateFileStaysPrivateAndANewOneGetsTheUsualMode) {
  make_dirs(folder);
  // The private mode 0600 must carry over to the rewritten file and also to its backup.
  write_file(path, "{}", 0600);
  ASSERT_TRUE(connect());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path + ".bak"), 0600u);

  std::filesystem::remove_all(folder);
  // The umask is pinned so that the expected 0644 does not depend on the caller's environment, and
  // it is restored right after.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(connect());
  ::umask(mask);
  EXPECT_EQ(mode_of(path), 0644u);
}

TEST_F(ConnectFile, ALinkStaysALinkAndTheFileItLeadsToIsReplaced) {
  make_dirs(folder);
  make_dirs(root.sub("dotfiles"));
  write_file(root.sub("dotfiles/cursor.json"), "{}", 0640);
  // The relative target resolves from home/.cursor, so ../../dotfiles reaches the root's dotfiles
  // folder.
  ASSERT_EQ(::symlink("../../dotfiles/cursor.json", path.c_str()), 0);

  auto r = connect();
  ASSERT_TRUE(r) << r.error();
  char target[256] = {};
  // The link itself must survive with the same text; only the file it leads to gets the new
  // content and keeps its 0640 mode.
  ASSERT_GT(::readlink(path.c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "../../dotfiles/cursor.json");
  EXPECT_EQ(read_file(root.sub("dotfiles/cursor.json")), kNew);
  EXPECT_EQ(mode_of(root.sub("dotfiles/cursor.json")), 0640u);
  // The backup sits beside the link, not beside its target, and no temporary file may remain in
  // dotfiles.
  EXPECT_EQ(read_file(path + ".bak"), "{}");
  EXPECT_THAT(list_names(root.sub("dotfiles")), ::testing::ElementsAre("cursor.json"));
  EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json", "mcp.json.bak"));
}

TEST_F(ConnectFile, NamesSomeoneElsePlantedAreNeitherFollowedNorOverwritten) {
  make_dirs(folder);
  write_file(path, "{}");
  write_file(root.sub("victim"), "keep me");
  // Both names the job uses for its own files are links to an outside file, and that file must
  // still read "keep me" afterwards.
  ASSERT_EQ(::symlink(root.sub("victim").c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_EQ(::symlink(root.sub("victim").c_str(), (path + ".bak").c_str()), 0);

  auto r = connect();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(root.sub("victim")), "keep me");
  EXPECT_EQ(read_file(path), kNew);
  // The backup's link is replaced by a file of its own; the ".tmp" link is left alone.
  EXPECT_EQ(std::filesystem::symlink_status(path + ".bak").type(), std::filesystem::file_type::regular);
  EXPECT_EQ(read_file(path + ".bak"), "{}");
  EXPECT_TRUE(std::filesystem::is_symlink(path + ".tmp"));
}

TEST_F(ConnectFile, PermissionFaultsAreReportedAndChangeNothing) {
  make_dirs(folder);
  write_file(path, "{}", 0000);
  // With the file at mode 0000 the read fails; the error must name the user's path.
  auto unreadable = testing::as_unprivileged({root.path(), root.sub("home"), folder, path}, [&] {
    auto r = connect();
    return r ? std::string("ok") : r.error();
  });
  EXPECT_EQ(unreadable, "read " + path + ": Permission denied (os error 13)");

  ::chmod(path.c_str(), 0644);
  ::chmod(folder.c_str(), 0555);
  // The folder at 0555 with an existing file is refused at the write step, and the file still
  // holds "{}".
  auto read_only = testing::as_unprivileged({}, [&] {
    auto r = connect();
    return r ? std::string("ok") : r.error();
  });
  EXPECT_EQ(read_only, "write " + path + ": the folder " + folder + " is read-only (mode 0555)");
  EXPECT_EQ(read_file(path), "{}");

  ::chmod(folder.c_str(), 0755);
  // Without a file, a read-only folder is still refused, and the folder is left empty.
  std::filesystem::remove(path);
  ::chmod(folder.c_str(), 0555);
  auto read_only_new = testing::as_unprivileged({}, [&] {
    auto r = connect();
    return r ? std::string("ok") : r.error();
  });
  EXPECT_EQ(read_only_new, "write " + path + ": the folder " + folder + " is read-only (mode 0555)");
  ::chmod(folder.c_str(), 0755);
  EXPECT_THAT(list_names(folder), ::testing::IsEmpty());
}

TEST_F(ConnectFile, AFailureAtAnyWriteStepLeavesTheOriginalByteForByte) {
  const std::string original = "{\n    \"mcpServers\": {\"x\": {\"command\": \"y\"}}\n}\n";
  struct Case {
    const char* step;
    std::string error;  // a pattern
    bool backup_made;
  } cases[] = {
      {"create:bak", "back up to <path>\\.bak: No space left on device \\(os error 28\\)", false},
      {"write:bak", "back up to <path>\\.bak: Input/output error \\(os error 5\\)", false},
      {"flush:bak", "back up to <path>\\.bak: Input/output error \\(os error 5\\)", false},
      {"rename:bak", "back up to <path>\\.bak: Input/output error \\(os error 5\\)", false},
      {"create:tmp", "write <path>\\.tmp: No space left on device \\(os error 28\\)", true},
      {"write:tmp", "write <path>\\.tmp: Input/output error \\(os error 5\\)", true},
      {"flush:tmp", "write <path>\\.tmp: Input/output error \\(os error 5\\)", true},
      {"rename:tmp", "rename into <path>: Input/output error \\(os error 5\\)", true},
      {"sync_dir", "back up to <path>\\.bak: Input/output error \\(os error 5\\)", true},
  };
  // `fail_at` names a step and the file it acts on. The table implies the order: the backup is
  // created, written, flushed and renamed before any temporary file. The first folder flush is
  // reported under the backup, yet by then the backup exists.
  testing::FaultyFileSystem faulty(platform::real_system().fs);
  ts.fs = &faulty;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    std::filesystem::remove_all(folder);
    make_dirs(folder);
    write_file(path, original, 0600);
    faulty.fail_at = c.step;
    auto r = connect();
    ASSERT_FALSE(r);
    // The dots in the path are escaped, so they match only literal dots in the regex.
    EXPECT_THAT(r.error(), ::testing::MatchesRegex(replace_all(c.error, "<path>", replace_all(path, ".", "\\."))));
    EXPECT_EQ(read_file(path), original);
    // Whatever step fails, the original keeps its mode as well as its bytes.
    EXPECT_EQ(mode_of(path), 0600u);
    if (c.backup_made) {
      EXPECT_EQ(read_file(path + ".bak"), original);
      EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json", "mcp.json.bak"));
    } else {
      EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json"));
    }
  }

  // Past the rename the new file is in place; a folder that cannot be flushed is still reported.
  std::filesystem::remove_all(folder);
  // With no file to back up, the first folder flush comes after the rename. The new file is
  // already in place, but the error names the folder.
  faulty.fail_at = "sync_dir";
  auto r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "flush " + folder + ": Input/output error (os error 5)");
  EXPECT_EQ(read_file(path), kNew);
}

TEST_F(ConnectFile, TwoConnectsOfOneFileAtOnceTakeTurns) {
  testing::FaultyFileSystem slow(platform::real_system().fs);
  // Slowing each write by 100ms keeps the first edit busy long enough for the second to overlap
  // it.
  slow.write_delay = std::chrono::milliseconds(100);
  ts.fs = &slow;
  make_dirs(folder);
  const std::string original = R"({"theme": "dark"})";
  write_file(path, original);

  auto first = std::async(std::launch::async, [&] { return connect(); });
  auto second = std::async(std::launch::async, [&] { return connect(); });
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // The second edit reads what the first wrote and finds nothing left to do.
  EXPECT_NE(a->changed, b->changed);
  EXPECT_EQ(read_file(path),
            "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"corvane\": {\n      \"command\": "
            "\"/opt/corv/bin/corv\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n");
  EXPECT_EQ(read_file(path + ".bak"), original);
  EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json", "mcp.json.bak"));
}

TEST_F(ConnectFile, ASaveByTheAssistantDuringTheEditIsKept) {
  // `in_place` overwrites the file's data; `by_rename` replaces the file with a new one, so the
  // job sees a new inode.
  const auto in_place = [&](const std::string& text) { write_file(path, text); };
  const auto by_rename = [&](const std::string& text) {
    write_file(path + ".editor", text);
    std::filesystem::rename(path + ".editor", path);
  };
  const struct {
    const char* name;
    std::optional<std::string> before;
    std::string saved;
    std::function<void(const std::string&)> save;
  } cases[] = {
      {"saved in place", R"({"theme": "dark"})", R"({"theme": "light"})", in_place},
      {"saved in place, same size", R"({"theme": "dark"})", R"({"theme": "dusk"})", in_place},
      {"saved through a new file", R"({"theme": "dark"})", R"({"theme": "light"})", by_rename},
      {"created while the edit ran", std::nullopt, R"({"theme": "light"})", by_rename},
  };
  testing::FaultyFileSystem hooked(platform::real_system().fs);
  ts.fs = &hooked;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    make_dirs(folder);
    if (c.before) write_file(path, *c.before);
    bool saved = false;
    // The assistant saves once, just before the new configuration file is created.
    hooked.before_create = [&](const std::string& kind) {
      if (kind == "tmp" && !saved) c.save(c.saved), saved = true;
    };
    auto r = connect();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->changed);
    EXPECT_EQ(r->backup, path + ".bak");
    EXPECT_EQ(read_file(path), *with_server_entry(c.saved, kCorv));
    EXPECT_EQ(read_file(path + ".bak"), c.saved);
    EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json", "mcp.json.bak"));
  }
}

TEST_F(ConnectFile, AFileThatKeepsChangingIsLeftAsItIs) {
  testing::FaultyFileSystem hooked(platform::real_system().fs);
  ts.fs = &hooked;
  make_dirs(folder);
  write_file(path, "{}");
  int saves = 0;
  std::string last;
  // Every attempt meets a fresh save before its temporary file is created, so no attempt can ever
  // write.
  hooked.before_create = [&](const std::string& kind) {
    if (kind != "tmp") return;
    last = R"({"saves": )" + std::to_string(++saves) + "}";
    write_file(path, last);
  };
  auto r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "rename into " + path + ": another program kept changing the file; it was left as it is");
  // More than one save shows that the job retried before giving up, and the file keeps the last
  // save.
  EXPECT_GT(saves, 1);
  EXPECT_EQ(read_file(path), last);
  // No attempt wrote, so none left a backup.
  EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json"));
}

TEST_F(ConnectFile, AReadOnlyFileIsRefusedAndNothingIsWritten) {
  const struct {
    const char* name;
    unsigned mode;
    bool other_owner;
    std::string before;
    std::string error;  // empty: answered unchanged
  } cases[] = {
      {"mode 0444", 0444, false, "{}", "the file is read-only (mode 0444)"},
      {"writable by its group only", 0464, false, "{}", "the file is read-only (mode 0464)"},
      {"owned by another user", 0644, true, "{}", "the file is read-only (owned by another user)"},
      {"read-only, already registered", 0444, false, kNew, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can hand a file to another user (tests run as root in CI).
    if (c.other_owner && ::geteuid() != 0) continue;
    // Each case runs on the file itself and through a link. The error always names the
    // configuration path, never the link's target.
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(linked ? "through a link" : "the file itself");
      std::filesystem::remove_all(root.sub("home"));
      std::filesystem::remove_all(root.sub("dotfiles"));
      make_dirs(folder);
      make_dirs(root.sub("dotfiles"));
      const std::string file = linked ? root.sub("dotfiles/cursor.json") : path;
      write_file(file, c.before, c.mode);
      // 65534 is the owner both set here and checked below, so the file belongs to another user.
      if (c.other_owner) ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
      if (linked) ASSERT_EQ(::symlink(file.c_str(), path.c_str()), 0);

      auto r = connect();
      if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error();
        // An already registered file needs no write, so even a read-only one succeeds, unchanged.
        EXPECT_FALSE(r->changed);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "write " + path + ": " + c.error);
      }
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      // Mode, owner and bytes of the real file are checked, and neither folder may gain a backup
      // or temporary file.
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_EQ(st.st_uid, c.other_owner ? 65534u : ::geteuid());
      EXPECT_EQ(read_file(path), c.before);
      EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json"));
      EXPECT_EQ(list_names(root.sub("dotfiles")), linked ? std::vector<std::string>{"cursor.json"}
                                                         : std::vector<std::string>{});
    }
  }
}

// Root may write into any folder; it is held to the folder's mode and owner
// like any other user, and a refusal names the user's path and leaves nothing.
TEST_F(ConnectFile, AReadOnlyFolderIsRefusedAndNothingIsLeftBehind) {
  const std::string home = root.sub("home"), dotfiles = root.sub("dotfiles");
  const struct {
    const char* name;
    bool file;         // the configuration exists
    bool linked;       // through a link into dotfiles/
    std::string into;  // the folder made read-only (or another user's)
    bool other_owner;
    std::string error;  // "<path>" and "<folder>" stand for the configuration and `into`
  } cases[] = {
      {"the file's folder", true, false, folder, false, "write <path>: the folder <folder> is read-only (mode 0555)"},
      {"no file yet", false, false, folder, false, "write <path>: the folder <folder> is read-only (mode 0555)"},
      {"through a link", true, true, dotfiles, false, "write <path>: the folder <folder> is read-only (mode 0555)"},
      {"a missing folder under a read-only one", false, false, home, false,
       "create " + folder + ": the folder <folder> is read-only (mode 0555)"},
      {"another user's folder", true, false, folder, true,
       "write <path>: the folder <folder> is read-only (owned by another user)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can hand a folder to another user (tests run as root in CI).
    if (c.other_owner && ::geteuid() != 0) continue;
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(dotfiles);
    make_dirs(dotfiles);
    // In the "missing folder" case only home is made, so the job must create .cursor inside the
    // locked home.
    make_dirs(c.into == home ? home : folder);
    if (c.file) write_file(c.linked ? dotfiles + "/cursor.json" : path, "{}");
    if (c.linked) ASSERT_EQ(::symlink((dotfiles + "/cursor.json").c_str(), path.c_str()), 0);
    // The listing is taken before the folder is locked, and the one after the refusal must match
    // it.
    std::vector<std::string> listing = list_names(c.into);
    // Another owner is tested with the mode left writable, so the refusal comes from ownership
    // alone.
    if (c.other_owner) ASSERT_EQ(::chown(c.into.c_str(), 65534, 65534), 0);
    else ::chmod(c.into.c_str(), 0555);

    auto r = connect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), replace_all(replace_all(c.error, "<path>", path), "<folder>", c.into));
    ::chmod(c.into.c_str(), 0755);
    EXPECT_EQ(list_names(c.into), listing);
    // When the locked folder is not home, home must still hold only .cursor, and the configuration
    // folder only the file, if there was one.
    if (c.into != home) {
      EXPECT_THAT(list_names(home), ::testing::ElementsAre(".cursor"));
      EXPECT_EQ(list_names(folder), c.file ? std::vector<std::string>{"mcp.json"} : std::vector<std::string>{});
    }
    if (c.file) EXPECT_EQ(read_file(path), "{}");
    EXPECT_FALSE(exists(path + ".bak"));
  }
}

}  // namespace
}  // namespace corvane::assistants
