#pragma once
// A host without a window, for the quarvel-invoke harness: the main thread
// runs a plain work queue, and events go to standard error as JSON lines.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/host.hpp"

namespace quarvel::platform {

class HeadlessHost : public Host {
 public:
  void post_main(std::function<void()> fn) override;
  void emit(std::string_view event, const ordered_json& payload) override;
  bool has_window(std::string_view) const override { return false; }
  void request_close(std::string_view label) override;
  void request_exit(int code) override;
  // Stops the loop; the harness then exits for the restart and runs itself again.
  void request_restart() override;
  bool restart_requested();

  // Runs queued work on the calling thread until `stop` or an exit request.
  int run();
  void stop(int code = 0);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  bool restart_ = false;
  int code_ = 0;
};

}  // namespace quarvel::platform
