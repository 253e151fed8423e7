/*
 * Serves one secret over a Unix socket to a few askpass prompts. start binds and listens on the
 * socket, then moves the listening descriptor, the secret, the owner's uid and the path into a
 * jthread running serve. serve waits for connections until its stop token fires, writes the secret
 * and a line feed to each peer whose credentials carry the owner's uid, and unlinks the socket
 * when it ends. The destructor requests stop, joins the thread and unlinks again, so the file goes
 * whichever side finishes first.
 */
#include "tunnel/askpass.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.hpp"
#include "posix/fd.hpp"
#include "posix/wait.hpp"

namespace quarvel::tunnel {

namespace {

void serve(std::stop_token stop, const posix::Fd& listener, const std::string& secret, uid_t owner,
           const std::filesystem::path& socket) {
  // With a deadline of time_point::max, only the stop request ends the wait; it surfaces as
  // Interrupted, which ends serving.
  Bound forever{Clock::time_point::max(), std::move(stop)};
  std::string answer = secret + "\n";
  for (int answered = 0; answered < kAskpassAnswers; ++answered) {
    try {
      posix::wait_fd(listener.get(), POLLIN, forever);
    } catch (const Interrupted&) {
      break;
    }
    posix::Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) {
        // An interrupted or aborted accept does not use up one of kAskpassAnswers, because the
        // decrement cancels the loop's increment; any other accept failure stops serving.
        --answered;
        continue;
      }
      break;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // Only the user's own processes get the secret; any other caller still
    // uses up an answer.
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == owner) {
      posix::write_all(conn.get(), answer);  // a failure is the asker's to report
      ::shutdown(conn.get(), SHUT_WR);
    }
  }
  ::unlink(socket.c_str());
}

}  // namespace

std::unique_ptr<Askpass> Askpass::start(const std::filesystem::path& socket, std::string secret,
                                        uid_t owner) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // sun_path must also hold the terminating NUL, so a path as long as the array is refused.
  if (path.size() >= sizeof addr.sun_path) throw route::failure("Connection", "Route connection failed");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  posix::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw route::io_error(std::error_code(errno, std::generic_category()));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 4) != 0) {
    int err = errno;
    // bind may already have created the socket file before listen failed, so it is closed and
    // unlinked before throwing.
    fd.reset();
    ::unlink(path.c_str());
    throw route::io_error(std::error_code(err, std::generic_category()));
  }
  std::unique_ptr<Askpass> askpass(new Askpass(socket));
  askpass->server_ =
      std::jthread([listener = std::move(fd), secret = std::move(secret), owner, socket](
                       std::stop_token stop) { serve(std::move(stop), listener, secret, owner, socket); });
  return askpass;
}

void write_askpass_script(const std::filesystem::path& path) {
  posix::write_new_file(path, posix::as_bytes(kAskpassScript), kAskpassScriptMode);
}

Askpass::~Askpass() {
  if (server_.joinable()) {
    server_.request_stop();
    server_.join();
  }
  ::unlink(socket_.c_str());
}

}  // namespace quarvel::tunnel
