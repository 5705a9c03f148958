/*
 * Checks that FsService answers exists and read_text_file only for regular files. Fifos, folders,
 * missing paths and relative paths become false or error replies, and the test finishes without
 * blocking on the fifo. Replies come from the task runtime's threads, so Call waits on a condition
 * variable for each one.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/support/temp_dir.h"
#include "desktop/services/fs_service.h"

namespace corvane::desktop {
namespace {

// Calls the service and waits for its reply, which comes from a runtime thread.
struct Call {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::pair<bool, std::string>> reply;

  std::pair<bool, std::string> run(FsService& fs, const std::string& command, const nlohmann::json& args) {
    EXPECT_TRUE(fs.call(command, args, [this](bool ok, std::string payload) {
      std::lock_guard lock(mutex);
      reply.emplace(ok, std::move(payload));
      cv.notify_all();
    }));
    std::unique_lock lock(mutex);
    // The 60-second wait bounds a hang; if it runs out, a "no reply" failure is returned.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return reply.has_value(); })) << "no reply";
    return reply.value_or(std::pair{false, std::string("no reply")});
  }
};

TEST(FsService, AnswersForRegularFilesOnlyAndNeverWaitsOnOthers) {
  test::TempDir dir;
  const std::string file = dir.str() + "/config.json", fifo = dir.str() + "/fifo", folder = dir.str() + "/folder";
  // The file starts with a UTF-8 byte-order mark and holds one byte that is not valid UTF-8. The
  // expected text drops the mark and shows that byte as the replacement character.
  std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF{\"a\": \"\xFF\"}";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_directory(folder);
  app::TaskRuntime runtime(2);
  FsService fs(runtime);

  struct Case {
    std::string command, path;
    bool ok;
    std::string payload;
  } cases[] = {
      {"exists", file, true, "true"},
      {"exists", dir.str() + "/missing", true, "false"},
      {"exists", file + "/below", true, "false"},
      {"exists", fifo, false, "check " + fifo + ": not a regular file"},
      {"exists", folder, false, "check " + folder + ": not a regular file"},
      {"read_text_file", file, true, "\"{\\\"a\\\": \\\"\xEF\xBF\xBD\\\"}\""},
      {"read_text_file", dir.str() + "/./folder/../config.json", true, "\"{\\\"a\\\": \\\"\xEF\xBF\xBD\\\"}\""},
      {"read_text_file", fifo, false, "read " + fifo + ": not a regular file (os error 22)"},
      {"read_text_file", folder, false, "read " + folder + ": Is a directory (os error 21)"},
      {"read_text_file", dir.str() + "/missing", false,
       "read " + dir.str() + "/missing: No such file or directory (os error 2)"},
      {"read_text_file", "relative.json", false,
       "invalid args `path` for command read_text_file: the path is not absolute"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh Call because its reply slot is filled only once.
    Call call;
    auto [ok, payload] = call.run(fs, c.command, {{"path", c.path}});
    EXPECT_EQ(ok, c.ok) << c.command << " " << c.path;
    EXPECT_EQ(payload, c.payload) << c.command << " " << c.path;
  }
  // The call itself returns false for write_text_file.
  EXPECT_FALSE(fs.call("write_text_file", {{"path", file}}, [](bool, std::string) {}));
}

}  // namespace
}  // namespace corvane::desktop
