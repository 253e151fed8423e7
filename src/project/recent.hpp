#pragma once
// Recent projects: the ten documents opened or saved last, newest first, kept
// in recent.json in the configuration directory and shown as the File menu's
// Open Recent submenu.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/command_table.hpp"
#include "platform/menu_model.hpp"
#include "project/file.hpp"

namespace quarvel::project::recent {

inline constexpr std::size_t kMaxEntries = 10;

class Recent {
 public:
  Recent() = default;
  Recent(std::filesystem::path file, std::vector<std::filesystem::path> entries)
      : file_(std::move(file)), entries_(std::move(entries)) {}

  // Reads <config>/recent.json. A missing file or content that is not an
  // array of strings is an empty list; a file that exists and cannot be read
  // is an Error (Io). Only the first ten entries are kept.
  static Recent load(const std::filesystem::path& config_dir);

  // Moves `canonical` to the front, without duplicates, keeping ten.
  void add(const std::filesystem::path& canonical);
  void remove(const std::filesystem::path& path);
  void clear() { entries_.clear(); }
  // Writes the list atomically (compact JSON), creating the directory.
  void write() const;

  const std::vector<std::filesystem::path>& entries() const { return entries_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::vector<std::filesystem::path> entries_;
};

// The Open Recent submenu's entries for a list.
std::vector<platform::MenuItem> submenu_items(const std::vector<std::filesystem::path>& entries);

// Application-wide: the list and the installed submenu, behind one lock held
// across every change, its write and the submenu's rebuild.
class RecentMenu {
 public:
  explicit RecentMenu(Recent recent) : recent_(std::move(recent)) {}

 private:
  friend platform::MenuItem menu(App&);
  friend void attach(App&, std::shared_ptr<platform::MenuSurface>);
  friend void record(App&, const std::filesystem::path&);
  friend file::Project open_project(App&, const std::filesystem::path&);
  friend void clear_recent(App&);
  friend void on_menu_event(App&, std::string_view);
  friend std::vector<std::filesystem::path> entries(App&);
  // Rebuilds the submenu (when one is installed); throws on failure.
  void refresh();

  std::mutex mutex_;
  Recent recent_;
  std::shared_ptr<platform::MenuSurface> surface_;
};

// The start-up step's part: loads the list, registers RecentMenu and returns
// the submenu "open-recent" to place in the File menu.
platform::MenuItem menu(App& app);
// Connects the installed menu, so that changes rebuild the real submenu.
void attach(App& app, std::shared_ptr<platform::MenuSurface> surface);

// Records a document (canonical path); failures go to standard error.
void record(App& app, const std::filesystem::path& path);
file::Project open_project(App& app, const std::filesystem::path& path);
file::SavedProject save_project(App& app, const std::filesystem::path& path, const std::string& dbml,
                                const std::string& sidecar);
void clear_recent(App& app);
// Turns a choice of "recent-<index>" into the event "open-recent".
void on_menu_event(App& app, std::string_view id);
std::vector<std::filesystem::path> entries(App& app);

void register_commands(CommandTable& table);

}  // namespace quarvel::project::recent
