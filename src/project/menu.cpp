/*
 * Builds the application menu bar and routes its clicks. setup takes the open-recent submenu from
 * the recent module, hands the bar to the caller's installer with a click callback, and gives the
 * returned surface back to recent. Each clicked id goes first to the recent module and, if it is
 * on the forwarded list, on to the page as a "menu-action" event.
 */
#include "project/menu.hpp"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "project/recent.hpp"

namespace quarvel::project::menu {

// open_recent is placed in File between Open… and Save. The standard items (Quit, Cut, Copy,
// Paste, Select All) carry no id on the forwarded list.
std::vector<Item> menu_bar(Item open_recent) {
  using I = Item;
  std::vector<Item> bar;
  bar.push_back(I::submenu("Quarvel", {
                                          I::action("check-updates", "アップデートを確認…"),
                                          I::separator(),
                                          I::action("claude-code-integration", "Claude Code と連携…"),
                                          I::standard_item(Standard::Quit),
                                      }));
  Item file = I::submenu(
      "File", {
                  I::submenu("Import", {I::action("import-sql", "SQL ファイル…"),
                                        I::action("import-database", "データベースから…")}),
                  I::submenu("Export", {I::submenu("SQL", {I::action("export-postgres", "PostgreSQL"),
                                                           I::action("export-mysql", "MySQL"),
                                                           I::action("export-sqlite", "SQLite"),
                                                           I::action("export-mssql", "SQL Server")}),
                                        I::action("export-svg", "SVG"), I::action("export-png", "PNG"),
                                        I::action("export-html", "設計書（HTML）"),
                                        I::action("export-xlsx", "設計書（Excel）")}),
                  I::separator(),
                  I::action("new", "New", "CmdOrCtrl+N"),
                  I::action("open", "Open…", "CmdOrCtrl+O"),
                  std::move(open_recent),
                  I::action("save", "Save", "CmdOrCtrl+S"),
                  I::action("save-as", "Save As…", "CmdOrCtrl+Shift+S"),
              });
  // Appended after the list is built, so Close Tab ends the File submenu, after Save As….
  file.items.push_back(I::action("close-tab", "Close Tab", "CmdOrCtrl+W"));
  bar.push_back(std::move(file));
  bar.push_back(I::submenu("Edit", {
                                       I::action("undo", "Undo", "CmdOrCtrl+Z"),
                                       I::action("redo", "Redo", "CmdOrCtrl+Shift+Z"),
                                       I::separator(),
                                       I::standard_item(Standard::Cut),
                                       I::standard_item(Standard::Copy),
                                       I::standard_item(Standard::Paste),
                                       I::standard_item(Standard::SelectAll),
                                   }));
  bar.push_back(
      I::submenu("View", {
                             I::action("tab-diagram", "図", "CmdOrCtrl+1"),
                             I::action("tab-doc", "設計書", "CmdOrCtrl+2"),
                             I::action("tab-sql", "SQL", "CmdOrCtrl+3"),
                             I::action("tab-data", "データ", "CmdOrCtrl+4"),
                             I::action("tab-diff", "差分", "CmdOrCtrl+5"),
                             I::action("toggle-ai", "AI パネル", "CmdOrCtrl+I"),
                             I::action("toggle-source-editor", "Toggle Source Editor", "CmdOrCtrl+Backslash"),
                             I::separator(),
                             I::action("auto-layout", "Auto Layout"),
                             I::action("auto-group", "Auto Group Tables…"),
                             I::action("zoom-to-fit", "Zoom to Fit", "CmdOrCtrl+0"),
                         }));
  return bar;
}

// Every action id the bar builds, plus recent-clear, which no item here creates. An id missing
// from this list reaches only the recent module, never the page.
const std::vector<std::string>& forwarded_ids() {
  static const std::vector<std::string> ids = {
      "check-updates",
      "claude-code-integration",
      "import-sql",
      "import-database",
      "export-postgres",
      "export-mysql",
      "export-sqlite",
      "export-mssql",
      "export-svg",
      "export-png",
      "export-html",
      "export-xlsx",
      "new",
      "open",
      "save",
      "save-as",
      "close-tab",
      "undo",
      "redo",
      "tab-diagram",
      "tab-doc",
      "tab-sql",
      "tab-data",
      "tab-diff",
      "toggle-ai",
      "toggle-source-editor",
      "auto-layout",
      "auto-group",
      "zoom-to-fit",
      "recent-clear",
  };
  return ids;
}

// A linear scan of the 30 ids, run once per click.
bool is_forwarded(std::string_view id) {
  const auto& ids = forwarded_ids();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void setup(App& app, const Installer& install) {
  // The recent submenu is built first because the bar takes it by value. attach comes after
  // install because only install yields the surface that recent receives.
  Item open_recent = recent::menu(app);
  auto bar = menu_bar(std::move(open_recent));
  // The callback keeps a reference to app, so app must outlive the installed menu.
  auto surface = install(bar, [&app](const std::string& id) { on_menu_event(app, id); });
  recent::attach(app, std::move(surface));
}

void on_menu_event(App& app, std::string_view id) {
  // The recent module sees every id, forwarded or not, before the filter below.
  recent::on_menu_event(app, id);
  if (!is_forwarded(id)) return;
  // A failed emit is logged and dropped, so the exception does not leave the menu callback.
  try {
    app.emit("menu-action", json(std::string(id)));
  } catch (const std::exception& e) {
    std::cerr << "Could not dispatch menu action: " << e.what() << "\n";
  }
}

}  // namespace quarvel::project::menu
