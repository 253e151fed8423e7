#pragma once
#include "app.hpp"
#include "platform/updater.hpp"

namespace quarvel {

// Registers the application-wide states and the plugins' run-event hooks, in
// start-up order. Shared by the desktop app and the headless harness so both
// run the same command table against the same states; each gives the
// updater its own settings.
void install_plugins(App& app, platform::updater::Settings updater_settings);

}  // namespace quarvel
