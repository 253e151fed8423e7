/*
 * Holds back the window's close and the application's exit until the page agrees. The run-event
 * hook tells the page with "menu-action" and holds the event. finish_lifecycle then sets the
 * shared finishing flag and repeats the request, which the hook lets through.
 */
#include "project/lifecycle.hpp"

#include <iostream>

#include "framework/command_args.hpp"

namespace quarvel::project::lifecycle {

namespace {
constexpr const char* kMainWindow = "main";
}

void install(App& app) {
  auto& state = app.manage(std::make_shared<Lifecycle>());
  app.add_run_event_hook([&app, &state](RunEvent event) {
    // Once finishing is set, every event passes without telling the page again, so the request
    // that finish_lifecycle repeats goes through.
    if (state.finishing.load()) return false;
    bool hold = true;
    const char* payload = nullptr;
    switch (event) {
      case RunEvent::WindowCloseRequested:
        payload = "close";
        break;
      case RunEvent::ExitRequested:
        payload = "quit";
        break;
      case RunEvent::ExitForRestart:
        // The page dealt with its documents before it started the update.
        payload = "quit";
        // The page still hears "quit", but the restart's exit is not held.
        hold = false;
        break;
      case RunEvent::Exit:
        // The final exit is never held and never reported.
        return false;
    }
    // A failed emit is only logged; the event is still held or passed as chosen above.
    try {
      app.emit("menu-action", json(payload));
    } catch (const std::exception& e) {
      std::cerr << "Cannot request document confirmation: " << e.what() << "\n";
    }
    return hold;
  });
}

void finish_lifecycle(App& app, const std::string& action) {
  auto& state = app.state<Lifecycle>();
  if (action == "close") {
    if (!app.host().has_window(kMainWindow)) throw PlainRejection("Main window not found");
    // Set before the request, so the close event it raises already sees it.
    state.finishing.store(true);
    try {
      app.host().request_close(kMainWindow);
    } catch (const std::exception& e) {
      // Cleared again so that later close requests are held and confirmed once more.
      state.finishing.store(false);
      throw PlainRejection(e.what());
    }
  } else if (action == "quit") {
    state.finishing.store(true);
    app.host().request_exit(0);
  } else {
    throw PlainRejection("Unknown lifecycle action");
  }
}

void register_commands(CommandTable& table) {
  table.add({"finish_lifecycle", Executor::Main, [](const Args& args, App& app) -> json {
               finish_lifecycle(app, args.string("action"));
               return nullptr;
             }});
}

}  // namespace quarvel::project::lifecycle
