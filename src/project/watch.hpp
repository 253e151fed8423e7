#pragma once
// Outside changes of open documents: one watcher per watched document path,
// comparing fingerprints of the document and its sidecar whenever their
// directory reports a change, and telling the page with "project-changed".
// The application's own saves go through the watcher and are never reported.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "framework/app.hpp"
#include "framework/command_table.hpp"
#include "project/file.hpp"

namespace quarvel::project::watch {

// How long the watcher thread lets a burst of notifications settle before it
// compares, so that one burst costs one comparison.
inline constexpr std::chrono::milliseconds kSettle{60};

// The name of each watched document's comparing thread (at most 15 characters).
inline constexpr const char* kWatcherThreadName = "quarvel-watch";

// Fingerprint of one file: modification time, length and a content hash.
struct FileStamp {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  std::uint64_t length = 0;
  std::uint64_t hash = 0;
  bool operator==(const FileStamp&) const = default;
};
using Stamp = std::optional<FileStamp>;  // absent when any part cannot be read

// The stamps of a canonical document path and of its sidecar.
std::pair<Stamp, Stamp> stamp(const std::filesystem::path& canonical_document);

class ProjectWatcher;

// The registry of watched documents, keyed by the path exactly as passed.
class ProjectWatch {
 public:
  ProjectWatch();
  ~ProjectWatch();
  // Drops every watcher and waits for their threads.
  void clear();

 private:
  friend void watch_project(App&, ProjectWatch&, const std::string&);
  friend void unwatch_project(ProjectWatch&, const std::string&);
  friend file::SavedProject save_watched_project(App&, ProjectWatch&, const std::string&, const std::string&,
                                                 const std::string&);
  friend bool is_watched(ProjectWatch&, const std::string&);
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<ProjectWatcher>> watchers_;
};

// Registers the empty registry and its exit hook, which stops every watcher.
void install(App& app);

void watch_project(App& app, ProjectWatch& registry, const std::string& path);
void unwatch_project(ProjectWatch& registry, const std::string& path);
file::SavedProject save_watched_project(App& app, ProjectWatch& registry, const std::string& path,
                                        const std::string& dbml, const std::string& sidecar);
bool is_watched(ProjectWatch& registry, const std::string& path);

void register_commands(CommandTable& table);

}  // namespace quarvel::project::watch
