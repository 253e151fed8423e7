/*
 * Watches one directory through inotify on a thread of its own. The constructor opens a
 * non-blocking inotify descriptor, adds the watch and starts the thread last. loop waits on that
 * descriptor and on a stop wake, turns each kernel record into a WatchEvent and calls the handler.
 * The destructor sets the wake and joins, so the handler never runs after it returns.
 */
#include "platform/file_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <thread>

#include "base/error.hpp"
#include "posix/wait.hpp"

namespace quarvel::platform {

namespace {

// IN_ONLYDIR makes adding the watch fail when the path is not a directory.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The first matching group wins, so a record carrying both IN_CREATE and IN_MODIFY counts as a
// Create.
WatchEvent::Kind kind_of(std::uint32_t mask) {
  if (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE)) return WatchEvent::Kind::Access;
  if (mask & IN_CREATE) return WatchEvent::Kind::Create;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return WatchEvent::Kind::Modify;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return WatchEvent::Kind::Remove;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return WatchEvent::Kind::Rename;
  return WatchEvent::Kind::Other;
}

}  // namespace

struct FileWatcher::Impl {
  std::filesystem::path dir;
  Handler handler;
  posix::Fd inotify;
  std::optional<posix::Wake> stop;
  std::thread thread;

  void loop() {
    // Room for 64 records that each have the longest possible name; read returns whole records
    // only.
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {stop->fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        report_error(errno);
        return;
      }
      // Stop is checked before reading, so records still queued when the destructor sets the wake
      // are dropped.
      if (fds[1].revents) return;
      ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
      if (n < 0) {
        // The descriptor is non-blocking, so a read with nothing left yields EAGAIN and the loop
        // polls again.
        if (errno == EINTR || errno == EAGAIN) continue;
        report_error(errno);
        return;
      }
      for (char* p = buffer; p < buffer + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // ev->len counts the name together with its padding, so this lands on the next record.
        p += sizeof(inotify_event) + ev->len;
        WatchEvent out;
        if (ev->mask & IN_Q_OVERFLOW) {
          out.rescan = true;
        } else if (ev->mask & IN_IGNORED) {
          continue;  // the watch itself went away; its removal was reported already
        } else {
          out.kind = kind_of(ev->mask);
          out.paths.push_back(ev->len > 0 ? dir / ev->name : dir);
        }
        handler(out);
      }
    }
  }

  // Called just before loop returns, so a failing watcher reports once and then goes silent.
  void report_error(int err) {
    WatchEvent out;
    out.error = os_error_text(err);
    handler(out);
  }
};

FileWatcher::FileWatcher(const std::filesystem::path& dir, Handler handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->dir = dir;
  impl_->handler = std::move(handler);
  impl_->inotify = posix::Fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!impl_->inotify.valid()) throw Error::io(os_error_text(errno));
  try {
    impl_->stop.emplace();
  } catch (const std::system_error& e) {
    throw Error::io(os_error_text(e.code().value()));
  }
  if (::inotify_add_watch(impl_->inotify.get(), dir.c_str(), kMask) < 0)
    throw Error::io(os_error_text(errno));
  try {
    // The thread holds a raw Impl pointer, which stays valid because the destructor joins before
    // impl_ is freed.
    impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
    ::pthread_setname_np(impl_->thread.native_handle(), kFileWatcherThreadName);
  } catch (const std::system_error& e) {
    throw Error::io(e.what());
  }
}

FileWatcher::~FileWatcher() {
  if (!impl_) return;
  impl_->stop->set();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace quarvel::platform
