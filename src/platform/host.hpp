#pragma once
// The desktop side of the application as the core sees it: the GTK window or
// the headless harness. Either one runs the main thread, carries events to
// the page, and raises the run events the plugins answer.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace quarvel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

}  // namespace quarvel

namespace quarvel::platform {

// Events that plugins see, in the order the host raises them.
enum class RunEvent {
  WindowCloseRequested,  // the title bar, the close shortcut, or an application request
  ExitRequested,         // Quit, or the last window has closed
  ExitForRestart,        // an update restart: cannot be held back
  Exit,                  // final: the exit went through, hooks run, the loop ends
};

class Host {
 public:
  virtual ~Host() = default;
  // Runs `fn` on the main thread (the GTK loop, or the harness's own loop).
  virtual void post_main(std::function<void()> fn) = 0;
  // Sends an event to the page; throws std::runtime_error when it cannot.
  // The payload's objects keep their keys in the order they were written.
  virtual void emit(std::string_view event, const ordered_json& payload) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Asks the window to close, as its close button would; throws on failure.
  virtual void request_close(std::string_view label) = 0;
  // Asks the application to exit; the request passes through the plugins.
  virtual void request_exit(int code) = 0;
  // Asks the application to exit and start again (after an update); the
  // plugins see it, but none can hold it back.
  virtual void request_restart() = 0;
};

}  // namespace quarvel::platform
