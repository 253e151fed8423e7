#pragma once
// The application's menu bar: its items, the set of ids forwarded to the
// page, and the handler every menu choice goes through.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "platform/menu_model.hpp"

namespace quarvel::project::menu {

using Item = platform::MenuItem;
using Standard = platform::MenuStandard;
using Surface = platform::MenuSurface;

// The menu bar, left to right: the application menu, File, Edit, View, with
// `open_recent` in its place in the File menu.
std::vector<Item> menu_bar(Item open_recent);

// The ids a choice sends to the page as "menu-action".
const std::vector<std::string>& forwarded_ids();
bool is_forwarded(std::string_view id);

// Builds real menus from the model and calls `on_activate` with the id of
// every chosen item that has one. Throws on failure.
using Installer = std::function<std::shared_ptr<Surface>(
    const std::vector<Item>& bar, std::function<void(const std::string&)> on_activate)>;

// The start-up step: reads the recent projects, builds the menu with its
// Open Recent submenu, installs it and routes its choices. Throws the first
// failure; the application must not start without its menu.
void setup(App& app, const Installer& install);

// Every choice: the recent projects see it first, then a forwarded id goes
// to the page as "menu-action".
void on_menu_event(App& app, std::string_view id);

}  // namespace quarvel::project::menu
