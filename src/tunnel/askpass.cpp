#include "tunnel/askpass.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.hpp"
#include "base/wait.hpp"

namespace quarvel::tunnel {

namespace {

void serve(std::stop_token stop, int listener, const std::string& secret, uid_t owner,
           const std::filesystem::path& socket) {
  Bound forever{Clock::time_point::max(), std::move(stop)};
  std::string answer = secret + "\n";
  for (int answered = 0; answered < kAskpassAnswers; ++answered) {
    try {
      wait_fd(listener, POLLIN, forever);
    } catch (const Interrupted&) {
      break;
    }
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        --answered;
        continue;
      }
      break;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // Only the user's own processes get the secret; any other caller still
    // uses up an answer.
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == owner) {
      (void)!::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(conn, SHUT_WR);
    }
    ::close(conn);
  }
  ::close(listener);
  ::unlink(socket.c_str());
}

}  // namespace

std::unique_ptr<Askpass> Askpass::start(const std::filesystem::path& socket, std::string secret,
                                        uid_t owner) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof addr.sun_path) throw route::failure("Connection", "Route connection failed");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw route::io_error(std::error_code(errno, std::generic_category()));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw route::io_error(std::error_code(err, std::generic_category()));
  }
  std::unique_ptr<Askpass> askpass(new Askpass(socket));
  askpass->server_ = std::jthread(serve, fd, std::move(secret), owner, socket);
  return askpass;
}

Askpass::~Askpass() {
  if (server_.joinable()) {
    server_.request_stop();
    server_.join();
  }
  ::unlink(socket_.c_str());
}

}  // namespace quarvel::tunnel
