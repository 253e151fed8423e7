#include "posix/wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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

// The wake a thread's waits share: a stream waits hundreds of times, and an
// event descriptor made and closed for each wait cost two system calls apiece.
// A stop that came after its wait had ended may have left it set; a wait
// drains that and polls on.
int thread_wake_fd() {
  thread_local Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  return wake.get();
}

void signal_fd(int fd) {
  std::uint64_t one = 1;
  // The counter cannot fill; a failure would only leave it set already.
  write_some(fd, {reinterpret_cast<const std::uint8_t*>(&one), sizeof one});
}

}  // namespace

Wake::Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wake::Wake(const std::stop_token& stop) : Wake() {
  on_stop_.emplace(stop, std::function<void()>([fd = fd_.get()] { signal_fd(fd); }));
}

void Wake::set() { signal_fd(fd_.get()); }

short wait_fd(int fd, short events, const Bound& bound) {
  bound.check();
  const int wake_fd = bound.stop.stop_possible() ? thread_wake_fd() : -1;
  auto set_wake = [wake_fd] { signal_fd(wake_fd); };
  std::optional<std::stop_callback<decltype(set_wake)>> on_stop;
  if (wake_fd >= 0) on_stop.emplace(bound.stop, set_wake);
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, poll_timeout(bound.deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    // The stop is set before its callbacks run, so a set wake that this
    // wait's stop did not request is an earlier wait's.
    if (bound.stop.stop_requested()) throw Interrupted(Interrupted::Reason::Stop);
    if (fds[1].revents) {
      std::uint64_t count;
      while (::read(wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    if (fd >= 0 && fds[0].revents) return fds[0].revents;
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
