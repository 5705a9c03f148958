// Connecting while the assistant saves its own file: in place (it empties the
// file, then writes it) or through a new file renamed over it. The assistant's
// saves are made at exact steps of the edit through the file system double,
// and by real writers in the stress cases at the end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "assistants/config_json.h"
#include "assistants/connect.h"
#include "core/platform/test_system.h"
#include "core/support/file_faults.h"

namespace corvane::assistants {
namespace {

using testing::list_names;
using testing::make_dirs;
using testing::read_file;
using testing::write_file;

constexpr const char* kCorv = "/opt/corv/bin/corv";

std::string merged(const std::string& saved) { return *with_server_entry(saved, kCorv); }

void save_by_rename(const std::string& path, const std::string& text) {
  write_file(path + ".editor", text);
  std::filesystem::rename(path + ".editor", path);
}

// The first half of a save in place: the file opened and emptied.
int open_emptied(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + path);
  return fd;
}

// The second half: the text written where the file was opened, and closed.
void write_and_close(int fd, const std::string& text) {
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
  ::close(fd);
}

void save_in_place(const std::string& path, const std::string& text) { write_and_close(open_emptied(path), text); }

void age(const std::string& path, std::chrono::seconds by) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const timespec times[2] = {{st.st_mtim.tv_sec - by.count(), 0}, {st.st_mtim.tv_sec - by.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ConnectRace : public ::testing::Test {
 protected:
  void SetUp() override {
    ts.fs = &hooked;
    make_dirs(folder);
  }

  std::expected<ConnectResult, std::string> connect() {
    auto s = ts.sys();
    return connect_client_job(s, McpClient::Cursor, path, kCorv);
  }

  // Resets the folder to `before` (and a backup when given) and the hooks.
  void start(const std::optional<std::string>& before, const std::optional<std::string>& backup = std::nullopt) {
    std::filesystem::remove_all(folder);
    make_dirs(folder);
    if (before) write_file(path, *before);
    if (backup) write_file(path + ".bak", *backup);
    hooked.before_create = nullptr;
    hooked.before_move = nullptr;
    hooked.after_move = nullptr;
    ts.clock.on_sleep = nullptr;
    ts.clock.sleeps.clear();
  }

  testing::TempDir root;
  testing::TestSystem ts;
  testing::FaultyFileSystem hooked{platform::real_system().fs};
  std::string folder = root.sub("home/.cursor");
  std::string path = folder + "/mcp.json";
};

// A read taken while the assistant saves in place is not built upon: the edit
// waits until the file holds the whole save.
TEST_F(ConnectRace, ASaveInPlaceIsWaitedForRatherThanReadHalfway) {
  const std::string saved = R"({"theme": "dark", "name": "caf)" "\xC3\xA9" R"("})";
  const struct {
    const char* name;
    std::string first;  // what the file holds when the edit reads it
  } cases[] = {
      {"emptied, not yet written", ""},
      {"written up to the middle", saved.substr(0, 12)},
      {"cut inside a character", saved.substr(0, saved.size() - 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(R"({"theme": "light"})");
    const int fd = open_emptied(path);
    ASSERT_EQ(::write(fd, c.first.data(), c.first.size()), static_cast<ssize_t>(c.first.size()));
    // The rest of the save arrives while the edit waits.
    ts.clock.on_sleep = [&, fd, done = false]() mutable {
      if (!done) write_and_close(fd, saved.substr(c.first.size())), done = true;
    };
    auto r = connect();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->changed);
    EXPECT_EQ(read_file(path), merged(saved));
    EXPECT_EQ(read_file(path + ".bak"), saved);
    EXPECT_FALSE(ts.clock.sleeps.empty());
  }
}

TEST_F(ConnectRace, AnEmptyOrBrokenFileCountsOnlyOnceItHasSettled) {
  const std::string broken = R"({"mcpServers": {)";
  const std::string not_json =
      "the existing file is not valid JSON (unexpected end of the text at line 1 column 17) — fix it by hand or "
      "move it aside";
  const struct {
    const char* name;
    std::string text;
    bool changed_long_ago;
    bool waits;
    std::string error;
  } cases[] = {
      {"empty, long unchanged", "", true, false, ""},
      {"empty, just written", "", false, true, ""},
      {"broken, long unchanged", broken, true, false, not_json},
      {"broken, just written", broken, false, true, not_json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.text);
    if (c.changed_long_ago) age(path, std::chrono::hours(1));
    auto r = connect();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->backup, path + ".bak");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json"));
    }
    EXPECT_EQ(!ts.clock.sleeps.empty(), c.waits);
    if (c.waits) EXPECT_GE(ts.clock.elapsed(), std::chrono::seconds(1));
  }
}

TEST_F(ConnectRace, AFileThatNeverSettlesIsLeftAlone) {
  start("");
  int writes = 0;
  ts.clock.on_sleep = [&] { write_file(path, "{\"n\": " + std::to_string(++writes)); };
  auto r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read " + path + ": another program is still writing the file; try again when it is done");
  EXPECT_LE(ts.clock.elapsed(), std::chrono::seconds(11));
  EXPECT_EQ(read_file(path), "{\"n\": " + std::to_string(writes));
  EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json"));
}

// Saves that land from the edit's last look at the file to the swap, or while
// a file that was swapped out is put back. Moves of the configuration's new
// file are counted: 1 is the first swap into place, 2 the swap back after it.
TEST_F(ConnectRace, ASaveAtTheMomentOfTheSwapGetsItsPlaceBack) {
  const std::string before = R"({"theme": "light"})";
  const std::string s1 = R"({"theme": "dark"})", s2 = R"({"theme": "dusk", "font": 12})";
  int fd = -1;
  const struct {
    const char* name;
    std::function<void(int move, bool after)> at_move;
    std::function<void()> on_sleep;
    std::string last_save;
  } cases[] = {
      {"through a new file",
       [&](int move, bool after) {
         if (move == 1 && !after) save_by_rename(path, s1);
       },
       nullptr, s1},
      {"in place",
       [&](int move, bool after) {
         if (move == 1 && !after) save_in_place(path, s1);
       },
       nullptr, s1},
      {"in place, emptied before the swap and written after it",
       [&](int move, bool after) {
         if (move == 1 && !after) fd = open_emptied(path);
         if (move == 1 && after) write_and_close(fd, s1);
       },
       nullptr, s1},
      {"in place, emptied before the swap and written once it was put back",
       [&](int move, bool after) {
         if (move == 1 && !after) fd = open_emptied(path);
       },
       [&] {
         if (fd >= 0) write_and_close(fd, s1), fd = -1;
       },
       s1},
      {"a newer save took the new file's place before the swap back",
       [&](int move, bool after) {
         if (move == 1 && !after) save_by_rename(path, s1);
         if (move == 1 && after) save_by_rename(path, s2);
       },
       nullptr, s2},
      {"a newer save during the swap back",
       [&](int move, bool after) {
         if (move == 1 && !after) save_by_rename(path, s1);
         if (move == 2 && !after) save_by_rename(path, s2);
       },
       nullptr, s2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(before);
    int moves = 0;
    hooked.before_move = [&](const std::string& kind) {
      if (kind == "tmp") c.at_move(++moves, false);
    };
    hooked.after_move = [&](const std::string& kind) {
      if (kind == "tmp") c.at_move(moves, true);
    };
    ts.clock.on_sleep = c.on_sleep;
    auto r = connect();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->changed);
    EXPECT_EQ(r->backup, path + ".bak");
    EXPECT_EQ(read_file(path), merged(c.last_save));
    EXPECT_EQ(read_file(path + ".bak"), c.last_save);
    EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json", "mcp.json.bak"));
  }
}

// The backup is the old file of the edit that wrote, and only of that one: an
// attempt that was started again leaves the backup as it found it.
TEST_F(ConnectRace, OnlyTheAttemptThatWritesTouchesTheBackup) {
  const std::string registered = merged("{}");
  const auto save_before_check = [&](std::function<void()> save) {
    hooked.before_create = [&, save, done = false](const std::string& kind) mutable {
      if (kind == "tmp" && !done) save(), done = true;
    };
  };
  const auto save_before_swap = [&](std::function<void()> save) {
    hooked.before_move = [&, save, done = false](const std::string& kind) mutable {
      if (kind == "tmp" && !done) save(), done = true;
    };
  };
  const struct {
    const char* name;
    std::optional<std::string> old_backup;
    bool at_swap;  // else just before the new file is written
    std::function<void()> save;
    bool changed;
  } cases[] = {
      {"registered meanwhile, found before the swap", "older backup", false,
       [&] { save_by_rename(path, registered); }, false},
      {"registered meanwhile, found after the swap", "older backup", true,
       [&] { save_by_rename(path, registered); }, false},
      {"deleted meanwhile, with an older backup", "older backup", false,
       [&] { std::filesystem::remove(path); }, true},
      {"deleted meanwhile, without a backup", std::nullopt, false, [&] { std::filesystem::remove(path); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start("{}", c.old_backup);
    if (c.at_swap) save_before_swap(c.save);
    else save_before_check(c.save);
    auto r = connect();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->changed, c.changed);
    EXPECT_EQ(r->backup, std::nullopt);
    EXPECT_EQ(read_file(path), registered);
    if (c.old_backup) {
      EXPECT_EQ(read_file(path + ".bak"), *c.old_backup);
      EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json", "mcp.json.bak"));
    } else {
      EXPECT_THAT(list_names(folder), ::testing::ElementsAre("mcp.json"));
    }
  }
}

// Real writers beside real edits. Whatever the timing, a save is never lost:
// the file ends with the writer's last save, with the entry added when the
// edit came after it, and an edit that failed left that save as it was.
class ConnectBesideWriters : public ConnectRace {
 protected:
  std::expected<ConnectResult, std::string> connect_now() {
    platform::System s{ts.env, *ts.fs, *ts.runner, platform::real_system().clock, ts.self};
    return connect_client_job(s, McpClient::Cursor, path, kCorv);
  }

  static std::string save(int n) { return R"({"theme": "dark", "saves": )" + std::to_string(n) + "}"; }

  void expect_last_save_kept(const std::expected<ConnectResult, std::string>& r, int last) {
    const std::string now = read_file(path);
    if (now == save(last)) return;  // the edit failed, or the writer saved after it
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->changed);
    EXPECT_EQ(now, merged(save(last))) << "a save was lost";
  }
};

TEST_F(ConnectBesideWriters, AWriterThatEmptiesTheFileThenWritesIt50msLater) {
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    start(save(round - 1));
    std::promise<void> go;
    auto writer = std::async(std::launch::async, [&, f = go.get_future().share()] {
      f.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));  // the save starts at another step each round
      const int fd = open_emptied(path);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      write_and_close(fd, save(round));
    });
    go.set_value();
    auto r = connect_now();
    writer.get();
    expect_last_save_kept(r, round);
  }
}

TEST_F(ConnectBesideWriters, AWriterThatSavesThroughANewFileEvery200us) {
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    start(save(0));
    std::atomic<bool> stop{false};
    int saves = 0;
    auto writer = std::async(std::launch::async, [&] {
      while (!stop) {
        save_by_rename(path, save(++saves));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    auto r = connect_now();
    stop = true;
    writer.get();
    if (!r) EXPECT_EQ(r.error(), "rename into " + path + ": another program kept changing the file; it was left as it is");
    expect_last_save_kept(r, saves);
    const auto names = list_names(folder);
    EXPECT_TRUE(names == std::vector<std::string>{"mcp.json"} ||
                names == (std::vector<std::string>{"mcp.json", "mcp.json.bak"}))
        << ::testing::PrintToString(names);
  }
}

}  // namespace
}  // namespace corvane::assistants
