#pragma once
// A host that records what the core sends to the page, for tests of events,
// the menu and the close-and-quit handshake.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/runtime.hpp"

namespace quarvel::testing {

struct Emitted {
  std::string event;
  json payload;
  std::string text;  // the payload as sent, its keys in their order
};

class RecordingHost : public Host {
 public:
  void post_main(std::function<void()> fn) override { fn(); }
  void emit(std::string_view event, const ordered_json& payload) override {
    {
      std::lock_guard lock(mutex_);
      if (fail_emit) throw std::runtime_error("page gone");
      events_.push_back({std::string(event), json(payload), payload.dump()});
    }
    cv_.notify_all();
  }
  bool has_window(std::string_view label) const override { return window && label == "main"; }
  void request_close(std::string_view label) override {
    if (close_failure) throw std::runtime_error(*close_failure);
    ++close_requests;
    // The request raises the window's close event, as the real window does.
    if (app && !app->run_event(RunEvent::WindowCloseRequested)) window = false;
  }
  void request_exit(int code) override {
    exit_codes.push_back(code);
    if (app && !app->run_event(RunEvent::ExitRequested)) exited = true;
  }

  void request_restart() override {
    ++restart_requests;
    if (app) app->run_event(RunEvent::ExitForRestart);
  }

  std::vector<Emitted> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Emitted> events(const std::string& name) {
    std::vector<Emitted> out;
    for (auto& e : events())
      if (e.event == name) out.push_back(e);
    return out;
  }
  // Waits until `count` events named `name` have arrived (or the limit passed).
  std::vector<Emitted> wait_for(const std::string& name, std::size_t count,
                                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (auto& e : events_) n += e.event == name;
      return n >= count;
    });
    lock.unlock();
    return events(name);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  App* app = nullptr;
  bool window = true;
  bool exited = false;
  bool fail_emit = false;
  std::optional<std::string> close_failure;
  int close_requests = 0;
  int restart_requests = 0;
  std::vector<int> exit_codes;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Emitted> events_;
};

// An App on a recording host with its own configuration directory.
struct EventApp {
  explicit EventApp(const std::filesystem::path& config)
      : app(host, runtime, AppDirs{config, config / "data"}) {
    host.app = &app;
  }
  RecordingHost host;
  Runtime runtime;
  App app;
};

}  // namespace quarvel::testing
