/*
 * Runs a main loop without a window. post_main queues work from any thread, run executes that work
 * on the calling thread outside the lock, and stop, exit and restart all end the loop through one
 * flag.
 */
#include "platform/headless_host.hpp"

#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quarvel::platform {

void HeadlessHost::post_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  wake_.notify_one();
}

// The static mutex keeps lines written from different threads whole, and invalid UTF-8 is replaced
// instead of throwing.
void HeadlessHost::emit(std::string_view event, const ordered_json& payload) {
  ordered_json line = {{"event", std::string(event)}, {"payload", payload}};
  static std::mutex out;
  std::lock_guard lock(out);
  std::cerr << line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << std::endl;
}

void HeadlessHost::request_close(std::string_view label) {
  throw std::runtime_error("Window " + std::string(label) + " not found");
}

void HeadlessHost::request_exit(int code) { stop(code); }

void HeadlessHost::request_restart() {
  {
    std::lock_guard lock(mutex_);
    restart_ = true;
  }
  stop(0);
}

bool HeadlessHost::restart_requested() {
  std::lock_guard lock(mutex_);
  return restart_;
}

// Only the first stop counts: an exit with 3 followed by an exit with 0 makes run return 3.
void HeadlessHost::stop(int code) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    code_ = code;
  }
  wake_.notify_all();
}

int HeadlessHost::run() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      // Work queued before the stop still runs; run returns only once it is stopped and the queue
      // is empty.
      if (queue_.empty()) return code_;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next();
  }
}

}  // namespace quarvel::platform
