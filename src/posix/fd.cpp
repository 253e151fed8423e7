#include "posix/fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"

namespace quarvel::posix {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void Fd::close() {
  int fd = release();
  // EINTR still closes the descriptor on Linux; nothing was lost.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw Error::from_errno(errno);
}

ssize_t write_some(int fd, std::span<const std::uint8_t> bytes) {
  // SIGPIPE is held back for this thread while it writes; one that the write
  // raised is taken off again, unless the thread held it back already.
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  int err = errno;
  if (n < 0 && err == EPIPE && !sigismember(&old, SIGPIPE)) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      struct timespec zero {};
      sigtimedwait(&pipe_only, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = write_some(fd, bytes);
    if (n >= 0) {
      bytes = bytes.subspan(std::size_t(n));
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // A non-blocking descriptor that is full: wait as a blocking one would.
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0)
      if (errno != EINTR) return false;
  }
  return true;
}

bool write_all(int fd, std::string_view text) { return write_all(fd, as_bytes(text)); }

bool sync(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool sync_directory(const std::filesystem::path& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.valid() && sync(d.get())) return true;
  int err = errno;
  d.reset();
  errno = err;
  return false;
}

void write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!f.valid()) throw Error::from_errno(errno);
  if (::fchmod(f.get(), mode) == 0 && write_all(f.get(), bytes) && sync(f.get())) return f.close();
  int err = errno;
  f.reset();
  ::unlink(path.c_str());  // what was made of it is no file of anyone's
  throw Error::from_errno(err);
}

std::vector<std::string> entry_names(int dir_fd) {
  std::vector<std::string> names;
  // fdopendir takes its descriptor over, so it gets one of its own.
  Fd list(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list.valid()) return names;
  DIR* dir = ::fdopendir(list.get());
  if (!dir) return names;
  list.release();
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace quarvel::posix
