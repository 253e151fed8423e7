#include "posix/fd.hpp"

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

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(std::size_t(n));
  }
  return true;
}

bool write_all(int fd, std::string_view text) { return write_all(fd, as_bytes(text)); }

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace quarvel::posix
