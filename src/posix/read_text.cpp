/*
 * Reads a whole regular file into a string and rejects text that is not valid UTF-8. The
 * non-blocking open lets the file type be checked before any read can wait.
 */
#include "posix/read_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "posix/fd.hpp"

namespace quarvel::posix {

std::string read_text(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.valid()) throw Error::from_errno(errno);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) throw Error::from_errno(errno);
  // A directory gets EISDIR through from_errno. Other kinds that are not regular files get a plain
  // Io message.
  if (S_ISDIR(st.st_mode)) throw Error::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error::io("Not a regular file");
  int flags = ::fcntl(f.get(), F_GETFL);
  ::fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::string text;
  // st_size only sizes the reservation; the loop reads until read returns 0.
  text.reserve(std::size_t(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(f.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    if (n == 0) break;
    text.append(buffer, std::size_t(n));
  }
  // Validation runs once on the whole text, so a multi-byte character split across two 64 KiB
  // reads is not rejected.
  if (!is_valid_utf8(text)) throw Error::io("stream did not contain valid UTF-8");
  return text;
}

}  // namespace quarvel::posix
