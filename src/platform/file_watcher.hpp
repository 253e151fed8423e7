#pragma once
// Notifications about the entries of one directory (not recursive), from
// inotify, delivered to a handler on a thread of the watcher's own.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::platform {

struct WatchEvent {
  enum class Kind { Access, Create, Modify, Remove, Rename, Other };
  Kind kind = Kind::Other;
  // The entries concerned, as the watched directory joined with their names;
  // the directory itself for events about it.
  std::vector<std::filesystem::path> paths;
  // Notifications were lost (the kernel's queue overflowed): anything in the
  // directory may have changed.
  bool rescan = false;
  // Set when the watcher itself failed; nothing else is meaningful then.
  std::optional<std::string> error;
};

// The name of the watcher's thread, so that a process listing (or a test) can
// tell it from the threads that libraries start (at most 15 characters).
inline constexpr const char* kFileWatcherThreadName = "quarvel-inotify";

class FileWatcher {
 public:
  using Handler = std::function<void(const WatchEvent&)>;

  // Starts watching `dir` and calling `handler` from the watcher's thread.
  // Throws quarvel::Error (Io) with the system's text when it cannot.
  FileWatcher(const std::filesystem::path& dir, Handler handler);
  // Stops the thread and waits for it; no handler call runs afterwards.
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel::platform
