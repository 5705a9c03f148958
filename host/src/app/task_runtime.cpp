/*
 * Runs queued jobs on a pool of worker threads that share one mutex-guarded queue and grows only
 * as needed. spawn adds a thread when queued jobs outnumber idle workers; stop moves the queue out
 * and calls each entry's cancel callback. run_task wraps a job so that its result, its exception
 * or its cancellation reaches `done`.
 */
#include "app/task_runtime.h"

#include <exception>
#include <memory>

namespace corvane::app {

// Zero is raised to one, so spawn always has a thread to start.
TaskRuntime::TaskRuntime(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskRuntime::~TaskRuntime() {
  stop();
  for (auto& t : threads_) t.join();
}

void TaskRuntime::stop() {
  std::deque<Entry> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    left.swap(queue_);
  }
  cv_.notify_all();
  // Cancel callbacks run after the lock is released, so they may call spawn, which then cancels at
  // once, without deadlock.
  for (auto& e : left)
    if (e.cancelled) e.cancelled();
}

TaskRuntime& TaskRuntime::shared() {
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

void TaskRuntime::spawn(std::function<void()> job, std::function<void()> cancelled) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back({std::move(job), std::move(cancelled)});
      // With 2 idle workers and 3 queued jobs a thread is added, up to max_threads_; with 3 idle
      // workers none is.
      if (idle_ < queue_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { worker(); });
      cv_.notify_one();
      return;
    }
  }
  if (cancelled) cancelled();
}

void TaskRuntime::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // Jobs still queued at this point were already moved out and cancelled by stop.
    if (stopping_) return;
    Entry e = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    e.job();
    lock.lock();
  }
}

void run_task(TaskRuntime& runtime, std::string name, std::function<JsonResult()> job,
              std::function<void(JsonResult)> done) {
  // Both the job closure and the cancel closure need `done`, so it is shared rather than moved
  // into one of them.
  auto shared_done = std::make_shared<std::function<void(JsonResult)>>(std::move(done));
  runtime.spawn(
      [name, job = std::move(job), shared_done] {
        JsonResult result;
        try {
          result = job();
        } catch (const std::exception& e) {
          result = std::unexpected("task `" + name + "` panicked: " + e.what());
        } catch (...) {
          result = std::unexpected("task `" + name + "` panicked");
        }
        (*shared_done)(std::move(result));
      },
      [name, shared_done] { (*shared_done)(std::unexpected("task `" + name + "` was cancelled")); });
}

}  // namespace corvane::app
