#pragma once
// The bound of a wait: a deadline and a stop request, so that no network
// wait outlives its caller's limit. The waits on descriptors themselves are
// posix/wait.hpp's.
#include <chrono>
#include <exception>
#include <stop_token>

namespace quarvel {

using Clock = std::chrono::steady_clock;

struct Bound {
  Clock::time_point deadline = Clock::time_point::max();
  std::stop_token stop;

  static Bound within(Clock::duration limit, std::stop_token stop = {}) {
    return {Clock::now() + limit, std::move(stop)};
  }
  bool expired() const { return Clock::now() >= deadline; }
  // Throws Interrupted when the deadline has passed or a stop was requested.
  void check() const;
};

// The bound ended a wait. What it means is the caller's to say ("timed out",
// "cancelled"), so it carries no message of its own.
class Interrupted : public std::exception {
 public:
  enum class Reason { Deadline, Stop };
  explicit Interrupted(Reason reason) : reason_(reason) {}
  Reason reason() const { return reason_; }
  const char* what() const noexcept override {
    return reason_ == Reason::Deadline ? "deadline passed" : "stop requested";
  }

 private:
  Reason reason_;
};

}  // namespace quarvel
