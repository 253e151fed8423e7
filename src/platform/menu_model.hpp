#pragma once
// A native menu as a plain model (ids, labels, accelerators, submenus) that
// the platform turns into real menus, and the installed menu as the core
// sees it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::platform {

// The platform's own items, which act natively and forward nothing.
enum class MenuStandard { None, Quit, Cut, Copy, Paste, SelectAll };

struct MenuItem {
  enum class Kind { Action, Separator, Submenu, Standard };
  Kind kind = Kind::Action;
  std::string id;           // empty for separators, standard items and unnamed submenus
  std::string label;        // shown as is (no mnemonics); the platform's own for standard items
  std::string accelerator;  // "CmdOrCtrl+Shift+S" notation; empty for none
  bool enabled = true;
  MenuStandard standard = MenuStandard::None;
  std::vector<MenuItem> items;  // a submenu's entries

  static MenuItem action(std::string id, std::string label, std::string accelerator = {});
  static MenuItem separator();
  static MenuItem submenu(std::string label, std::vector<MenuItem> items, std::string id = {});
  static MenuItem standard_item(MenuStandard which);
};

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

// The installed menu: it can refill a submenu.
class MenuSurface {
 public:
  virtual ~MenuSurface() = default;
  // Replaces the entries of the submenu with this id; throws on failure.
  virtual void set_items(std::string_view submenu_id, const std::vector<MenuItem>& items) = 0;
};

}  // namespace quarvel::platform
