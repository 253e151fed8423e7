/*
 * Reports outside changes to watched documents. For each watched path, a ProjectWatcher pairs a
 * platform file watcher on the document's directory with a thread. The watcher signals a
 * WakeChannel only for events that concern the document, its sidecar or a rescan. The thread
 * waits, lets the burst settle, compares fresh stamps with the stored ones under the Observed
 * mutex, and emits "project-changed" when they differ. Saves made through the watcher take the
 * same mutex and store the new stamps, so the thread finds no difference for them.
 */
#include "project/watch.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <string_view>
#include <thread>

#include "base/error.hpp"
#include "framework/command_args.hpp"
#include "platform/file_watcher.hpp"
#include "posix/fd.hpp"
#include "posix/paths.hpp"
#include "project/recent.hpp"

namespace quarvel::project::watch {

namespace fs = std::filesystem;

namespace {

Stamp stamp_of(const fs::path& p) {
  // O_NONBLOCK keeps the open from blocking on a FIFO, which then fails the regular-file check.
  posix::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  std::string content;
  // Any failure, whether the file cannot be opened, is not a regular file or cannot be read,
  // yields no stamp. Two absent stamps compare equal, so a file that stays missing is reported
  // only once.
  bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    // st_size only sizes the reservation; the loop reads to end of file, so the hash covers the
    // bytes actually read.
    content.reserve(std::size_t(st.st_size));
    char buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      content.append(buffer, std::size_t(n));
    }
  }
  fd.reset();
  if (!ok) return std::nullopt;
  // Only equality within this process matters, so any 64-bit hash serves.
  return FileStamp{std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec),
                   std::uint64_t(st.st_size), std::hash<std::string_view>{}(content)};
}

// Wake-ups from the file-system watcher's thread to the document's thread;
// they carry no data, so a count suffices.
class WakeChannel {
 public:
  void send() {
    {
      std::lock_guard lock(mutex_);
      // Once the channel is closed, sends are dropped.
      if (closed_) return;
      ++pending_;
    }
    cv_.notify_all();
  }
  // Waits for a wake-up; false once the channel is closed.
  bool receive() {
    std::unique_lock lock(mutex_);
    // pending_ is reset to zero, so several sends before the wake-up collapse into one.
    cv_.wait(lock, [&] { return closed_ || pending_ > 0; });
    if (closed_) return false;
    pending_ = 0;
    return true;
  }
  // Lets a burst settle, then takes every wake-up that arrived meanwhile;
  // false when the channel was closed during the wait.
  bool settle(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    // Waits the whole period unless the channel is closed; wake-ups in the meantime are discarded,
    // because the comparison that follows covers them.
    cv_.wait_for(lock, period, [&] { return closed_; });
    pending_ = 0;
    return !closed_;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

// Shared by the watcher object and its thread. The mutex guards the stamps and active, and it is
// held across each comparison and each save.
struct Observed {
  std::mutex mutex;
  fs::path canonical;
  Stamp document;
  Stamp sidecar;
  // Cleared by the destructor, so a thread that has passed its waits returns without comparing.
  bool active = true;
};

void emit_change(App& app, const std::string& watched, const fs::path& canonical) {
  ordered_json payload;
  try {
    double mtime = file::file_mtime(canonical);
    // A readable time reports a change and NotFound reports a deletion with a null time; any other
    // error is logged, and nothing is emitted.
    payload = {{"path", watched}, {"mtimeMs", mtime}, {"deleted", false}};
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::NotFound) {
      std::cerr << "Cannot read changed project: " << e.display() << "\n";
      return;
    }
    payload = {{"path", watched}, {"mtimeMs", nullptr}, {"deleted", true}};
  }
  try {
    app.emit("project-changed", payload);
  } catch (const std::exception& e) {
    std::cerr << "Cannot emit project change: " << e.what() << "\n";
  }
}

}  // namespace

std::pair<Stamp, Stamp> stamp(const fs::path& canonical_document) {
  return {stamp_of(canonical_document), stamp_of(file::sidecar_path(canonical_document))};
}

class ProjectWatcher {
 public:
  ProjectWatcher(App& app, std::string watched, const fs::path& canonical)
      : observed_(std::make_shared<Observed>()) {
    // Taking the stamps before the watcher starts gives the first comparison a baseline, so the
    // document's state at watch time is never reported.
    auto [doc, side] = stamp(canonical);
    observed_->canonical = canonical;
    observed_->document = doc;
    observed_->sidecar = side;
    channel_ = std::make_shared<WakeChannel>();

    const fs::path& doc_path = canonical;
    fs::path side_path = file::sidecar_path(canonical);
    auto channel = channel_;
    watcher_ = std::make_unique<platform::FileWatcher>(
        canonical.parent_path(), [channel, doc_path, side_path](const platform::WatchEvent& event) {
          if (event.error) {
            std::cerr << "Project watch failed: " << *event.error << "\n";
            return;
          }
          // Access events count only when they ask for a rescan, and a rescan counts whatever its
          // paths are.
          if (event.kind == platform::WatchEvent::Kind::Access && !event.rescan) return;
          bool ours = event.rescan;
          // Paths are compared with the canonical document and sidecar paths, so only events
          // naming those exact paths wake the thread.
          for (const auto& p : event.paths) ours = ours || p == doc_path || p == side_path;
          if (ours) channel->send();
        });
    try {
      thread_ = std::thread([&app, channel = channel_, observed = observed_, watched = std::move(watched)] {
        run(app, *channel, *observed, watched);
      });
      ::pthread_setname_np(thread_.native_handle(), kWatcherThreadName);
    } catch (const std::system_error& e) {
      throw Error::io(e.what());
    }
  }

  ~ProjectWatcher() {
    {
      std::lock_guard lock(observed_->mutex);
      observed_->active = false;
    }
    // Active is cleared first and the file watcher is stopped so that no more sends arrive. Then
    // close wakes the thread out of receive or settle, and join waits for it to finish.
    watcher_.reset();
    channel_->close();
    if (thread_.joinable()) thread_.join();
  }

  file::SavedProject save(const std::string& path, const std::string& dbml, const std::string& sidecar) {
    // Holding the mutex through the save keeps the thread from comparing a half-written document.
    std::lock_guard lock(observed_->mutex);
    std::optional<file::SavedProject> saved;
    std::exception_ptr failure;
    try {
      saved = file::save_project(path, dbml, sidecar);
    } catch (...) {
      failure = std::current_exception();
    }
    // Refreshed even after a partial save, so that it is not reported either.
    try {
      // Stamps are refreshed only when the path resolves to the watched document; if it cannot be
      // resolved, they stay as they were, and a later notification may report the save.
      if (posix::canonical_path(path, posix::Existence::MustExist) == observed_->canonical) {
        auto [doc, side] = stamp(observed_->canonical);
        observed_->document = doc;
        observed_->sidecar = side;
      }
    } catch (const Error&) {
    }
    if (failure) std::rethrow_exception(failure);
    // Reached only when the save succeeded, so saved holds a value.
    return *saved;
  }

 private:
  static void run(App& app, WakeChannel& channel, Observed& observed, const std::string& watched) {
    // Returns when the channel is closed during either wait, or when the watcher has been
    // deactivated.
    while (channel.receive()) {
      if (!channel.settle(kSettle)) return;
      std::lock_guard lock(observed.mutex);
      if (!observed.active) return;
      auto [doc, side] = stamp(observed.canonical);
      // Equal stamps, including those after the application's own saves, cause no event.
      if (doc == observed.document && side == observed.sidecar) continue;
      // Stored first, so that the same state is never reported twice.
      observed.document = doc;
      observed.sidecar = side;
      emit_change(app, watched, observed.canonical);
    }
  }

  std::shared_ptr<Observed> observed_;
  std::shared_ptr<WakeChannel> channel_;
  std::unique_ptr<platform::FileWatcher> watcher_;
  std::thread thread_;
};

ProjectWatch::ProjectWatch() = default;
ProjectWatch::~ProjectWatch() { clear(); }

void ProjectWatch::clear() {
  std::map<std::string, std::unique_ptr<ProjectWatcher>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(watchers_);
  dropped.clear();  // while the lock is held, as unwatch_project does
}

void install(App& app) {
  auto& registry = app.manage(std::make_shared<ProjectWatch>());
  app.add_run_event_hook([&registry](RunEvent event) {
    // At exit, every watcher is stopped and its thread joined.
    if (event == RunEvent::Exit) registry.clear();
    return false;
  });
}

void watch_project(App& app, ProjectWatch& registry, const std::string& path) {
  std::lock_guard lock(registry.mutex_);
  // Keys are the path as passed: repeating the same string does nothing, while another spelling of
  // the same file gets a second watcher.
  if (registry.watchers_.count(path)) return;
  fs::path canonical = posix::canonical_path(path, posix::Existence::MustExist);
  // The root has no parent directory to watch.
  if (canonical == canonical.root_path()) throw Error::io("Missing project directory");
  registry.watchers_[path] = std::make_unique<ProjectWatcher>(app, path, canonical);
}

void unwatch_project(ProjectWatch& registry, const std::string& path) {
  std::lock_guard lock(registry.mutex_);
  registry.watchers_.erase(path);
}

bool is_watched(ProjectWatch& registry, const std::string& path) {
  std::lock_guard lock(registry.mutex_);
  return registry.watchers_.count(path) > 0;
}

file::SavedProject save_watched_project(App& app, ProjectWatch& registry, const std::string& path,
                                        const std::string& dbml, const std::string& sidecar) {
  file::SavedProject saved;
  {
    std::lock_guard lock(registry.mutex_);
    auto it = registry.watchers_.find(path);
    // The registry lock is held through the save, so the watcher cannot be dropped during it; a
    // path that is not watched is saved without any stamp refresh.
    saved = it != registry.watchers_.end() ? it->second->save(path, dbml, sidecar)
                                           : file::save_project(path, dbml, sidecar);
  }
  // The registry's lock is released before the recent list takes its own.
  recent::record(app, path);
  return saved;
}

void register_commands(CommandTable& table) {
  // All three commands run on the Main executor; watch and unwatch answer null, and save answers
  // the saved project's JSON.
  table.add({"watch_project", Executor::Main, [](const Args& args, App& app) -> json {
               watch_project(app, app.state<ProjectWatch>(), args.path("path"));
               return nullptr;
             }});
  table.add({"unwatch_project", Executor::Main, [](const Args& args, App& app) -> json {
               unwatch_project(app.state<ProjectWatch>(), args.string("path"));
               return nullptr;
             }});
  table.add({"save_watched_project", Executor::Main, [](const Args& args, App& app) -> ordered_json {
               auto path = args.path("path");
               auto dbml = args.string("dbml");
               auto sidecar = args.string("sidecar");
               return save_watched_project(app, app.state<ProjectWatch>(), path, dbml, sidecar).to_json();
             }});
}

}  // namespace quarvel::project::watch
