/*
 * Runs the io_context on kIoThreads threads, kept alive by a work guard, beside a kBlockingThreads
 * pool. stop runs only once: it releases the guard, stops io, then joins the io threads and the
 * pool.
 */
#include "runtime.hpp"

#include <asio/post.hpp>

namespace quarvel {

Runtime::Runtime() : guard_(asio::make_work_guard(io_)), pool_(kBlockingThreads) {
  for (unsigned i = 0; i < kIoThreads; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::post_blocking(std::function<void()> work) { asio::post(pool_, std::move(work)); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : io_threads_)
    if (t.joinable()) t.join();
  pool_.join();
}

}  // namespace quarvel
