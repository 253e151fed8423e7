#pragma once
// The close-and-quit handshake: the window's close and the application's
// exit are held back, the page is told with "menu-action" ("close" or
// "quit"), and they go through only once the page answers finish_lifecycle
// after dealing with unsaved documents.
#include <atomic>
#include <string>

#include "framework/app.hpp"
#include "framework/command_table.hpp"

namespace quarvel::project::lifecycle {

// True once the page has allowed a close or an exit; from then on nothing is
// held back.
struct Lifecycle {
  std::atomic<bool> finishing{false};
};

// The "document-lifecycle" plugin: registers Lifecycle and its run-event hook.
void install(App& app);

// "close" or "quit"; rejects with a plain string.
void finish_lifecycle(App& app, const std::string& action);

void register_commands(CommandTable& table);

}  // namespace quarvel::project::lifecycle
