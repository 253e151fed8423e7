#pragma once
#include "app.hpp"

namespace quarvel {

// Registers the application-wide states and the plugins' run-event hooks, in
// start-up order. Shared by the desktop app and the headless harness so both
// run the same command table against the same states.
void install_plugins(App& app);

}  // namespace quarvel
