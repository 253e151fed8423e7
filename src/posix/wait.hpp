#pragma once
// Waiting on descriptors within a bound (base/wait.hpp): a deadline and a
// stop request end the wait, so that no network wait outlives its caller's
// limit; and the wake through which a stop or another thread ends a poll.
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "base/wait.hpp"
#include "posix/fd.hpp"

namespace quarvel::posix {

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) and answers the
// poll revents (errors and hang-ups count as ready). A negative `fd` waits
// for the bound alone. Throws Interrupted.
short wait_fd(int fd, short events, const Bound& bound);

// Sleeps for `duration` or until the bound ends (then throws Interrupted).
void sleep_for(Clock::duration duration, const Bound& bound);

// Every byte written to a non-blocking descriptor (a socket, say), waiting
// within the bound while it is full. False with errno set when a write
// fails; throws Interrupted when the bound ends first.
bool write_all(int fd, std::span<const std::uint8_t> bytes, const Bound& bound);
bool write_all(int fd, std::string_view text, const Bound& bound);

// An event descriptor to poll beside others: readable once it is set, by
// another thread or by the stop it watches.
class Wake {
 public:
  // Throws std::system_error when no descriptor is left.
  Wake();
  // Set as soon as `stop` is requested (at once when it already was).
  explicit Wake(const std::stop_token& stop);
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  int fd() const { return fd_.get(); }
  void set();

 private:
  Fd fd_;
  // Destroyed before the descriptor it writes to.
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

}  // namespace quarvel::posix
