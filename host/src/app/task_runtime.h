#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::app {

// A pool of threads for jobs that block (child processes, file work, locks).
// It grows a thread whenever every thread is busy, up to `max_threads`, so a
// long job never holds back a short one while there is room.
class TaskRuntime {
 public:
  explicit TaskRuntime(size_t max_threads = 32);
  // Stops, then waits for the running jobs.
  ~TaskRuntime();

  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The process-wide runtime, created on first use and never torn down, so
  // that leaving the process does not wait for a running job.
  static TaskRuntime& shared();

  // Runs `job` on a pool thread; `cancelled` runs instead (on the thread that
  // destroys the runtime) when the runtime ends before the job started.
  void spawn(std::function<void()> job, std::function<void()> cancelled = {});

  // Takes no more jobs and cancels those that have not started; running jobs
  // go on to their end.
  void stop();

 private:
  struct Entry {
    std::function<void()> job;
    std::function<void()> cancelled;
  };
  void worker();

  size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Entry> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

using JsonResult = std::expected<nlohmann::ordered_json, std::string>;

// Runs a named job on the runtime and hands its result to `done` on the pool
// thread. A job that throws ends with "task `<name>` panicked: <what>"; one the
// runtime drops ends with "task `<name>` was cancelled".
void run_task(TaskRuntime& runtime, std::string name, std::function<JsonResult()> job,
              std::function<void(JsonResult)> done);

}  // namespace corvane::app
