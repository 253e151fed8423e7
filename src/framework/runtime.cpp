#include "framework/runtime.hpp"

#include <system_error>

namespace quarvel {

Runtime::Runtime() : guard_(asio::make_work_guard(io_)) {}

Runtime::~Runtime() { stop(); }

asio::io_context& Runtime::io() {
  std::call_once(io_started_, [this] {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    for (unsigned i = 0; i < kIoThreads; ++i) io_threads_.emplace_back([this] { io_.run(); });
  });
  return io_;
}

void Runtime::post_blocking(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  // While the pool drains, work posted by running work still runs; once the
  // last thread has ended nothing would run it, and it is dropped.
  if (stopping_ && live_ == 0) return;
  queue_.push_back(std::move(work));
  // Each idle thread takes one queued item; start a thread for the rest.
  if (!stopping_ && queue_.size() > idle_ && workers_.size() < kBlockingThreads) {
    try {
      workers_.emplace_back([this] { work_loop(); });
      ++live_;
    } catch (const std::system_error&) {
      // Without any thread the work could never run: that is the caller's failure.
      if (workers_.empty()) {
        queue_.pop_back();
        throw;
      }
    }
  }
  lock.unlock();
  ready_.notify_one();
}

void Runtime::work_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {  // stopping, and everything has run
      --live_;
      return;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // whatever it holds goes before the lock is taken again
    lock.lock();
  }
}

unsigned Runtime::blocking_threads() const {
  std::lock_guard lock(mutex_);
  return unsigned(workers_.size());
}

void Runtime::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
  }
  ready_.notify_all();
  guard_.reset();
  io_.stop();
  for (auto& t : io_threads_)
    if (t.joinable()) t.join();
  // No thread is added once stopping, so the list is stable here.
  for (auto& t : workers_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // stopped from its own work: it ends when that work returns
    } else {
      t.join();
    }
  }
}

}  // namespace quarvel
