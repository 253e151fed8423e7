#pragma once
// The asynchronous runtime: an io_context on worker threads for timers and
// sockets, and a blocking pool where task commands and other blocking work run.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <memory>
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

  asio::io_context& io() { return io_; }
  void post_blocking(std::function<void()> work);
  // Stops the io threads and waits for the blocking pool to drain.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> io_threads_;
  asio::thread_pool pool_;
  bool stopped_ = false;
};

}  // namespace quarvel
