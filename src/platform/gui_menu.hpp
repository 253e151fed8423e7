#pragma once
// The native menu bar: GTK menus built from a menu model, placed
// above the web view. Keys reach the page first; a menu shortcut acts only
// on a key the page left unhandled.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/menu_model.hpp"

namespace quarvel::platform {

class WebviewHost;

// Builds and shows the menu bar in the host's window (after create_window).
// Chosen items with an id call `on_activate`; Quit asks the host to exit;
// Cut, Copy, Paste and Select All act on the web view. Throws
// std::runtime_error when an item or accelerator cannot be made.
std::shared_ptr<MenuSurface> install_menu_bar(WebviewHost& host, const std::vector<MenuItem>& bar,
                                              std::function<void(const std::string&)> on_activate);

}  // namespace quarvel::platform
