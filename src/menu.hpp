#pragma once
// The native menu as a plain model (ids, labels, accelerators, submenus) that
// the platform turns into real menus, the set of ids forwarded to the page,
// and the handler every menu choice goes through.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"

namespace quarvel::menu {

// The platform's own items, which act natively and forward nothing.
enum class Standard { None, Quit, Cut, Copy, Paste, SelectAll };

struct Item {
  enum class Kind { Action, Separator, Submenu, Standard };
  Kind kind = Kind::Action;
  std::string id;           // empty for separators, standard items and unnamed submenus
  std::string label;        // shown as is (no mnemonics); the platform's own for standard items
  std::string accelerator;  // "CmdOrCtrl+Shift+S" notation; empty for none
  bool enabled = true;
  Standard standard = Standard::None;
  std::vector<Item> items;  // a submenu's entries

  static Item action(std::string id, std::string label, std::string accelerator = {});
  static Item separator();
  static Item submenu(std::string label, std::vector<Item> items, std::string id = {});
  static Item standard_item(Standard which);
};

// The menu bar, left to right: the application menu, File, Edit, View, with
// `open_recent` in its place in the File menu.
std::vector<Item> menu_bar(Item open_recent);

// The ids a choice sends to the page as "menu-action".
const std::vector<std::string>& forwarded_ids();
bool is_forwarded(std::string_view id);

// An accelerator in the menu's notation, split: "CmdOrCtrl" is the primary
// modifier (Control here). `key` is a single character, lower-cased, or a
// key name such as "Backslash".
struct Accelerator {
  bool primary = false;
  bool shift = false;
  bool alt = false;
  std::string key;
};
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The installed menu as the core sees it: it can refill a submenu.
class Surface {
 public:
  virtual ~Surface() = default;
  // Replaces the entries of the submenu with this id; throws on failure.
  virtual void set_items(std::string_view submenu_id, const std::vector<Item>& items) = 0;
};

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

}  // namespace quarvel::menu
