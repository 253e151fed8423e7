/*
 * Keeps the recent-projects list in memory and in recent.json, and mirrors it into the Open Recent
 * submenu. Every public function reaches the one RecentMenu through state() or menu() and holds
 * its mutex across the change, the file write and the submenu rebuild, so these steps never
 * interleave between threads. Opening and saving record a document only after the file operation
 * succeeds, and a document found missing on open is dropped from the list. Menu ids of the form
 * "recent-<index>" become "open-recent" events carrying the stored path.
 */
#include "project/recent.hpp"

#include <charconv>
#include <iostream>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "framework/command_args.hpp"
#include "posix/atomic_file.hpp"
#include "posix/fd.hpp"
#include "posix/paths.hpp"
#include "posix/read_text.hpp"

namespace quarvel::project::recent {

namespace fs = std::filesystem;

namespace {

// The list names the user's projects: readable by its owner only.
constexpr mode_t kListMode = 0600;

// Returns the registered RecentMenu, or loads the list and registers one when none exists yet, so
// every caller below finds a loaded list.
RecentMenu& state(App& app) {
  if (auto* s = app.try_state<RecentMenu>()) return *s;
  // No start-up step ran (the headless harness): the list without a menu.
  return app.manage(std::make_shared<RecentMenu>(Recent::load(app.dirs().config)));
}

}  // namespace

Recent Recent::load(const fs::path& config_dir) {
  // With an empty directory the file would be a bare "recent.json" relative to the working
  // directory, so the empty path is refused first.
  if (config_dir.empty()) throw Error::io("Cannot locate application config directory");
  fs::path file = config_dir / "recent.json";
  std::string text;
  try {
    text = posix::read_text(file);
  } catch (const Error& e) {
    // A missing file is an empty list; the next write creates it.
    if (e.kind() == ErrorKind::NotFound) return Recent(file, {});
    // Bytes that are not text are malformed content like any other.
    if (e.message() == "stream did not contain valid UTF-8") return Recent(file, {});
    throw Error::io(e.message());
  }
  // Parsing without exceptions yields a discarded value on malformed JSON, and the array check
  // below turns that into an empty list.
  json doc = json::parse(text, nullptr, false);
  std::vector<fs::path> entries;
  if (!doc.is_array()) return Recent(file, {});
  for (const auto& item : doc) {
    // A single non-string element discards the whole list, including the valid entries before it.
    if (!item.is_string()) return Recent(file, {});
    // Later strings are still checked but not kept, so twelve strings load as the first ten.
    if (entries.size() < kMaxEntries) entries.emplace_back(item.get<std::string>());
  }
  return Recent(file, std::move(entries));
}

void Recent::add(const fs::path& canonical) {
  // Removing first keeps entries unique: adding C to [A, B, C] gives [C, A, B], and adding K to a
  // full list of ten drops the last entry.
  remove(canonical);
  entries_.insert(entries_.begin(), canonical);
  if (entries_.size() > kMaxEntries) entries_.resize(kMaxEntries);
}

void Recent::remove(const fs::path& path) {
  std::erase_if(entries_, [&](const fs::path& e) { return e == path; });  // component by component
}

void Recent::write() const {
  json list = json::array();
  for (const auto& e : entries_) {
    // Every entry is checked before anything is written, so a path that is not UTF-8 leaves
    // recent.json as it was.
    if (!is_valid_utf8(e.native())) throw Error::io("path contains invalid UTF-8 characters");
    list.push_back(e.string());
  }
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) throw Error::from_error_code(ec);
  posix::replace_atomically(file_, posix::as_bytes(list.dump()), kListMode);
}

std::vector<platform::MenuItem> submenu_items(const std::vector<fs::path>& entries) {
  std::vector<platform::MenuItem> items;
  // The id carries the entry's position, which on_menu_event reads back; the label is lossy, so a
  // path that is not UTF-8 still shows.
  for (std::size_t i = 0; i < entries.size(); ++i)
    items.push_back(
        platform::MenuItem::action("recent-" + std::to_string(i), lossy_utf8(entries[i].native())));
  // An empty list gets a disabled placeholder, and Clear Menu is disabled as well; two entries
  // give recent-0, recent-1, a separator and an enabled Clear Menu.
  if (entries.empty()) {
    auto empty = platform::MenuItem::action("recent-empty", "（なし）");
    empty.enabled = false;
    items.push_back(std::move(empty));
  }
  items.push_back(platform::MenuItem::separator());
  auto clear = platform::MenuItem::action("recent-clear", "Clear Menu");
  clear.enabled = !entries.empty();
  items.push_back(std::move(clear));
  return items;
}

void RecentMenu::refresh() {
  // "open-recent" is the id that menu() gives the submenu; before attach() there is no surface and
  // nothing is rebuilt.
  if (surface_) surface_->set_items("open-recent", submenu_items(recent_.entries()));
}

platform::MenuItem menu(App& app) {
  auto& s = app.manage(std::make_shared<RecentMenu>(Recent::load(app.dirs().config)));
  std::lock_guard lock(s.mutex_);
  return platform::MenuItem::submenu("Open Recent", submenu_items(s.recent_.entries()), "open-recent");
}

void attach(App& app, std::shared_ptr<platform::MenuSurface> surface) {
  auto& s = state(app);
  std::lock_guard lock(s.mutex_);
  // The rebuild runs at once, so changes made before the menu was installed appear in it.
  s.surface_ = std::move(surface);
  s.refresh();
}

void record(App& app, const fs::path& path) {
  auto& s = state(app);
  std::lock_guard lock(s.mutex_);
  try {
    // A path that cannot be canonicalized is reported and leaves the list unchanged; if only the
    // write fails, the new entry stays in memory. The submenu is refreshed either way.
    fs::path canonical = posix::canonical_path(path, posix::Existence::MustExist);
    s.recent_.add(canonical);
    try {
      s.recent_.write();
    } catch (const Error& e) {
      std::cerr << "Cannot save recent projects: " << e.display() << "\n";
    }
  } catch (const Error& e) {
    std::cerr << "Cannot save recent projects: " << e.display() << "\n";
  }
  try {
    s.refresh();
  } catch (const std::exception& e) {
    std::cerr << "Cannot refresh recent projects: " << e.what() << "\n";
  }
}

file::Project open_project(App& app, const fs::path& path) {
  try {
    auto project = file::read_project(path);
    record(app, path);
    return project;
  } catch (const Error& e) {
    // Only a missing document is dropped from the list; any other failure propagates with the list
    // untouched.
    if (e.kind() != ErrorKind::NotFound) throw;
    auto& s = state(app);
    std::lock_guard lock(s.mutex_);
    fs::path key = path;
    try {
      // When canonicalization fails, the path is matched as given, so an entry is removed only if
      // it was stored in that same spelling.
      key = posix::canonical_path(path, posix::Existence::MustExist);
    } catch (const Error&) {
    }
    s.recent_.remove(key);
    try {
      s.recent_.write();
    } catch (const Error& w) {
      std::cerr << "Cannot remove recent project: " << w.display() << "\n";
    }
    try {
      s.refresh();
    } catch (const std::exception& r) {
      std::cerr << "Cannot refresh recent projects: " << r.what() << "\n";
    }
    throw;
  }
}

file::SavedProject save_project(App& app, const fs::path& path, const std::string& dbml,
                                const std::string& sidecar) {
  auto saved = file::save_project(path, dbml, sidecar);
  record(app, path);
  return saved;
}

void clear_recent(App& app) {
  auto& s = state(app);
  std::lock_guard lock(s.mutex_);
  s.recent_.clear();
  // A write failure is held back so that the submenu is still emptied; a refresh failure is thrown
  // instead, as Io, and replaces it.
  std::optional<Error> write_failure;
  try {
    s.recent_.write();
  } catch (const Error& e) {
    write_failure = e;
  }
  try {
    s.refresh();
  } catch (const std::exception& e) {
    throw Error::io(e.what());
  }
  if (write_failure) throw *write_failure;
}

void on_menu_event(App& app, std::string_view id) {
  constexpr std::string_view kPrefix = "recent-";
  if (!id.starts_with(kPrefix)) return;
  std::string_view digits = id.substr(kPrefix.size());
  std::size_t index = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // "recent-3" yields index 3, while "recent-", "recent-3x" and "recent-clear" fail one of the
  // three tests and are ignored.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return;
  fs::path chosen;
  {
    auto& s = state(app);
    std::lock_guard lock(s.mutex_);
    // An index beyond the list, for example from a submenu built before the list shrank, is
    // ignored.
    if (index >= s.recent_.entries().size()) return;
    // The path is copied out, so the event is emitted after the lock is released.
    chosen = s.recent_.entries()[index];
  }
  try {
    if (!is_valid_utf8(chosen.native())) throw Error::io("path contains invalid UTF-8 characters");
    app.emit("open-recent", json(chosen.string()));
  } catch (const std::exception& e) {
    std::cerr << "Cannot open recent project: " << e.what() << "\n";
  }
}

std::vector<fs::path> entries(App& app) {
  auto& s = state(app);
  std::lock_guard lock(s.mutex_);
  return s.recent_.entries();
}

// All three commands run on the Main executor; errors from opening, saving or clearing reach the
// caller.
void register_commands(CommandTable& table) {
  table.add({"open_project", Executor::Main, [](const Args& args, App& app) -> ordered_json {
               return open_project(app, args.path("path")).to_json();
             }});
  table.add({"save_project", Executor::Main, [](const Args& args, App& app) -> ordered_json {
               auto path = args.path("path");
               auto dbml = args.string("dbml");
               auto sidecar = args.string("sidecar");
               return save_project(app, path, dbml, sidecar).to_json();
             }});
  table.add({"clear_recent", Executor::Main, [](const Args&, App& app) -> json {
               clear_recent(app);
               return nullptr;
             }});
}

}  // namespace quarvel::project::recent
