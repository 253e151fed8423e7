#pragma once
// What a command handler can reach of the running application: the host
// (window or headless harness), the runtime, the application directories, the
// application-wide states and the run-event hooks of the plugins.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/host.hpp"

namespace quarvel {

class Runtime;

using platform::Host;
using platform::RunEvent;

struct AppDirs {
  std::filesystem::path config;  // $XDG_CONFIG_HOME/app.quarvel.desktop
  std::filesystem::path data;    // $XDG_DATA_HOME/app.quarvel.desktop
};

AppDirs app_dirs_from_environment();

class App {
 public:
  // A plugin's run-event hook; answering true holds a close or exit request back.
  using RunEventHook = std::function<bool(RunEvent)>;

  App(Host& host, Runtime& runtime, AppDirs dirs) : host_(host), runtime_(runtime), dirs_(std::move(dirs)) {}

  Host& host() { return host_; }
  Runtime& runtime() { return runtime_; }
  const AppDirs& dirs() const { return dirs_; }

  void emit(std::string_view event, const ordered_json& payload) { host_.emit(event, payload); }

  // Application-wide state, created once and shared by reference.
  template <class T>
  T& manage(std::shared_ptr<T> value) {
    std::lock_guard lock(states_mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), value);
    return *std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  T& state() {
    std::lock_guard lock(states_mutex_);
    return *std::static_pointer_cast<T>(states_.at(std::type_index(typeid(T))));
  }
  template <class T>
  T* try_state() {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second).get();
  }

  // Hooks run in registration order, on the main thread.
  void add_run_event_hook(RunEventHook hook) { hooks_.push_back(std::move(hook)); }
  // Delivers an event to every hook; true when one of them held it back.
  bool run_event(RunEvent event);

 private:
  Host& host_;
  Runtime& runtime_;
  AppDirs dirs_;
  std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<RunEventHook> hooks_;
};

}  // namespace quarvel
