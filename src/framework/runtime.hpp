#pragma once
// The asynchronous runtime: an io_context on worker threads for timers and
// sockets, and a blocking pool where task commands and other blocking work run.
// No thread starts before it is needed: a window or a one-shot harness call
// that runs no task pays for none.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel {

class Runtime {
 public:
  // Task commands wait on networks and databases; the pool is wide enough that
  // a few stuck servers never starve the rest.
  static constexpr unsigned kBlockingThreads = 32;
  static constexpr unsigned kIoThreads = 2;

  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the io threads on first use.
  asio::io_context& io();
  // Runs on an idle pool thread, or on a new one while the pool is below its
  // width; beyond that the work waits for a thread to come free.
  void post_blocking(std::function<void()> work);
  // Stops the io threads and waits for the blocking pool to drain.
  void stop();

  // Threads the blocking pool has started so far.
  unsigned blocking_threads() const;

 private:
  void work_loop();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::once_flag io_started_;
  std::vector<std::thread> io_threads_;

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  unsigned idle_ = 0;
  unsigned live_ = 0;  // threads that have not ended
  bool stopping_ = false;
  bool stopped_ = false;
};

}  // namespace quarvel
