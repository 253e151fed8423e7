#pragma once
// The updater and process plugins as the page calls them:
// "plugin:updater|check", "plugin:updater|download_and_install" and
// "plugin:process|restart". An offered update is a resource (resources.hpp).
#include "framework/app.hpp"
#include "framework/command_table.hpp"
#include "platform/updater/updater.hpp"

namespace quarvel::updater {

// Registers the updater's settings as application-wide state; the
// executable chooses them (built in, or for tests from the environment).
void configure(App& app, platform::updater::Settings settings);
// Ends the transfers still running at exit.
void install(App& app);
void register_commands(CommandTable& table);

}  // namespace quarvel::updater
