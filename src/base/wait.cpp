#include "base/wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>

namespace quarvel {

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

struct EventFd {
  int fd = -1;
  ~EventFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void Bound::check() const {
  if (stop.stop_requested()) throw Interrupted(Interrupted::Reason::Stop);
  if (expired()) throw Interrupted(Interrupted::Reason::Deadline);
}

short wait_fd(int fd, short events, const Bound& bound) {
  bound.check();
  EventFd wake;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (bound.stop.stop_possible()) {
    wake.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake.fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    int target = wake.fd;
    on_stop.emplace(bound.stop, std::function<void()>([target] {
                      std::uint64_t one = 1;
                      (void)!::write(target, &one, sizeof one);
                    }));
  }
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake.fd, POLLIN, 0}};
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

}  // namespace quarvel
