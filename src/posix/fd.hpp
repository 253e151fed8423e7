#pragma once
// Owned file descriptors and whole writes: the one place the core's file
// code closes descriptors and resumes short or interrupted writes.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace quarvel::posix {

// One open descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes quietly; for error paths and the destructor.
  void reset(int fd = -1);
  // Closes now, throwing the failure a deferred write may report only here.
  void close();

 private:
  int fd_ = -1;
};

// Every byte written, resuming after short writes and signals. False with
// errno set when a write fails.
bool write_all(int fd, std::span<const std::uint8_t> bytes);
bool write_all(int fd, std::string_view text);

std::span<const std::uint8_t> as_bytes(std::string_view text);

}  // namespace quarvel::posix
