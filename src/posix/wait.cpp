#include "posix/wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>

namespace quarvel::posix {

namespace {

// Milliseconds until the deadline, rounded up so that a wait never wakes just
// before it; -1 for no deadline.
int poll_timeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : int(ms);
}

}  // namespace

Wake::Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wake::Wake(const std::stop_token& stop) : Wake() {
  on_stop_.emplace(stop, std::function<void()>([fd = fd_.get()] {
                     std::uint64_t one = 1;
                     // The counter cannot fill; a failure would only leave it set already.
                     write_some(fd, {reinterpret_cast<const std::uint8_t*>(&one), sizeof one});
                   }));
}

void Wake::set() {
  std::uint64_t one = 1;
  write_some(fd_.get(), {reinterpret_cast<const std::uint8_t*>(&one), sizeof one});
}

short wait_fd(int fd, short events, const Bound& bound) {
  bound.check();
  std::optional<Wake> wake;
  if (bound.stop.stop_possible()) wake.emplace(bound.stop);
  const int wake_fd = wake ? wake->fd() : -1;
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, poll_timeout(bound.deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (fds[1].revents) throw Interrupted(Interrupted::Reason::Stop);
    if (fd >= 0 && fds[0].revents) return fds[0].revents;
    if (bound.stop.stop_requested()) throw Interrupted(Interrupted::Reason::Stop);
    if (bound.expired()) throw Interrupted(Interrupted::Reason::Deadline);
  }
}

bool write_all(int fd, std::span<const std::uint8_t> bytes, const Bound& bound) {
  while (!bytes.empty()) {
    ssize_t n = write_some(fd, bytes);
    if (n >= 0) {
      bytes = bytes.subspan(std::size_t(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_fd(fd, POLLOUT, bound);
    } else {
      return false;
    }
  }
  return true;
}

bool write_all(int fd, std::string_view text, const Bound& bound) {
  return write_all(fd, as_bytes(text), bound);
}

void sleep_for(Clock::duration duration, const Bound& bound) {
  Bound shorter = bound;
  auto until = Clock::now() + duration;
  if (until < shorter.deadline) shorter.deadline = until;
  try {
    wait_fd(-1, 0, shorter);
  } catch (const Interrupted& e) {
    if (e.reason() == Interrupted::Reason::Stop || bound.expired()) throw;
  }
}

}  // namespace quarvel::posix
