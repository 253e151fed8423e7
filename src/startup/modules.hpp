#pragma once
// The application's modules in one list: each adds its commands to the
// table and, at start-up, its application-wide states and run-event hooks.
// A new module is one entry in the list in modules.cpp.
#include <string_view>
#include <vector>

#include "framework/command_table.hpp"

namespace quarvel::platform::updater {
struct Settings;
}

namespace quarvel {

class App;

struct Module {
  std::string_view name;
  // Adds the module's commands; null when it has none.
  void (*add_commands)(CommandTable& table) = nullptr;
  // Registers the module's states and run-event hooks; null when it has none.
  void (*install)(App& app) = nullptr;
};

// Every module, in start-up order: states are registered and run-event hooks
// run in this order.
const std::vector<Module>& modules();

// The application's command table: every module's commands.
CommandTable build_command_table();

// Every module's states and hooks, in order. Shared by the desktop app and
// the headless harness, so both run the same command table against the same
// states; each gives the updater its own settings.
void install_modules(App& app, platform::updater::Settings updater_settings);

}  // namespace quarvel
