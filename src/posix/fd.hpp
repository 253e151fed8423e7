#pragma once
// Owned file descriptors and whole writes: the one place the core's file
// code closes descriptors and resumes short or interrupted writes.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One write: how many bytes the descriptor took, perhaps fewer than given,
// or -1 with errno set. A signal before any byte is retried; a pipe or socket
// whose reader has gone fails with EPIPE and never raises SIGPIPE.
ssize_t write_some(int fd, std::span<const std::uint8_t> bytes);

// Every byte written, resuming after short writes and signals, and waiting
// while a non-blocking descriptor is full. False with errno set when a write
// fails.
bool write_all(int fd, std::span<const std::uint8_t> bytes);
bool write_all(int fd, std::string_view text);

// The file's data and metadata flushed to stable storage. False with errno set.
bool sync(int fd);
// A directory's entries (new names, renames) flushed. False with errno set.
bool sync_directory(const std::filesystem::path& dir);

// A file that did not exist, written whole: created exclusively (never over
// an existing file, never through a link put where it goes), given
// permission `mode` as it is (the umask plays no part), flushed and closed.
// Throws Error (Io or NotFound) with the system's reason.
void write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode);

// The names in the directory `dir_fd` refers to, "." and ".." left out;
// none when it cannot be read. `dir_fd` stays open and its own.
std::vector<std::string> entry_names(int dir_fd);

std::span<const std::uint8_t> as_bytes(std::string_view text);

}  // namespace quarvel::posix
