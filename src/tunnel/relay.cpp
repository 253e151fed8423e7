/*
 * Relays local TCP connections on a loopback port to onward connections. LoopbackRelay::start
 * binds the listener and runs accept_loop on a jthread. accept_loop keeps one Relayed entry per
 * accepted connection, each with a thread running relay_one. relay_one takes the handed connection
 * or calls the Connector, then runs copy_both_ways between the two sockets. Stopping the accept
 * thread stops every relay thread. Connections from other local users are closed before any onward
 * connection is made.
 */
#include "tunnel/relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "posix/wait.hpp"

namespace quarvel::tunnel {

namespace {

Error os_failure() { return route::io_error(std::error_code(errno, std::generic_category())); }

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One direction of a relayed connection.
struct Direction {
  int from, to;
  char buffer[kRelayBuffer];
  std::size_t length = 0, offset = 0;
  bool ended = false;  // `from` reached end of stream
  bool shut = false;   // `to` was shut down for writing
  // A direction counts as done only after its end of stream has been seen, every buffered byte has
  // been written, and `to` has been shut down for writing.
  bool done() const { return shut; }
};

// Kept in a std::list so the entry's address stays fixed while its thread holds the pointer. The
// thread sets `finished` as its last step.
struct Relayed {
  posix::Fd local, onward;
  std::atomic<bool> finished{false};
  std::jthread thread;
};

// A connector failure records the Route error, if there is one, and leaves `onward` invalid, so
// the client only sees its connection shut down. The shutdown happens before `finished`, so the
// client sees the end before the entry is reaped.
void relay_one(const std::stop_token& stop, Relayed* r, const Connector& connect,
               const std::shared_ptr<ErrorSlot>& errors, posix::Fd first) {
  if (first.valid()) {
    r->onward = std::move(first);
  } else {
    try {
      r->onward = connect(stop);
    } catch (const Error& e) {
      if (e.route()) errors->record(*e.route());
    } catch (const Interrupted&) {
    }
  }
  if (r->onward.valid()) copy_both_ways(r->local.get(), r->onward.get(), stop);
  ::shutdown(r->local.get(), SHUT_RDWR);
  r->finished = true;
}

void accept_loop(std::stop_token stop, const posix::Fd& listener, const Connector& connect,
                 const std::shared_ptr<ErrorSlot>& errors, posix::Fd handed) {
  // This Bound has no deadline, so only a stop ends the wait.
  Bound forever{Clock::time_point::max(), std::move(stop)};
  // Destroyed on the way out: each relay is stopped and joined, its sockets closed.
  std::list<Relayed> relays;
  for (;;) {
    // Removes finished relays before each wait. Erasing an entry joins its thread, which has
    // already returned.
    std::erase_if(relays, [](Relayed& r) { return r.finished.load(); });
    try {
      posix::wait_fd(listener.get(), POLLIN, forever);
    } catch (const Interrupted&) {
      break;
    }
    posix::Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) {
      // Interrupted or aborted accepts are retried. Any other error ends the loop, and with it
      // every relay.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      break;
    }
    // A connection from another user is closed here and does not use up the handed connection.
    if (!peer_is_own_user(conn.get())) continue;
    auto& r = relays.emplace_back();
    r.local = std::move(conn);
    // std::exchange gives `handed` to this relay and leaves an invalid Fd in its place, so only
    // the first own-user connection gets it.
    r.thread = std::jthread(relay_one, &r, std::cref(connect), errors, std::exchange(handed, posix::Fd()));
  }
  // Stops are requested for all relays first, so the joins when the list is destroyed do not wait
  // on each relay in turn.
  for (auto& r : relays) r.thread.request_stop();
}

// A /proc/net/tcp address "0100007F:1F90".
bool parse_endpoint(const std::string& text, std::uint32_t& address, unsigned& port) {
  return std::sscanf(text.c_str(), "%8X:%4X", &address, &port) == 2;
}

}  // namespace

// Each pass polls a side for reading only when its buffer is empty and not ended, and for writing
// only while bytes are waiting. So each buffer is filled, written out completely, then refilled.
// poll ignores a side passed as -1.
void copy_both_ways(int a, int b, const std::stop_token& stop) {
  set_nonblocking(a);
  set_nonblocking(b);
  std::optional<posix::Wake> wake;
  try {
    wake.emplace(stop);
  } catch (const std::system_error&) {
    return;
  }
  const int wake_fd = wake->fd();
  // The two buffers of kRelayBuffer bytes each are allocated on the heap rather than on the
  // thread's stack.
  auto directions = std::make_unique<Direction[]>(2);
  Direction& ab = directions[0];
  Direction& ba = directions[1];
  ab.from = a, ab.to = b, ba.from = b, ba.to = a;

  while (!(ab.done() && ba.done())) {
    short a_events = 0, b_events = 0;
    auto wants = [](Direction& d, short& from_events, short& to_events) {
      if (d.shut) return;
      if (d.length == 0 && !d.ended) from_events |= POLLIN;
      if (d.length > 0) to_events |= POLLOUT;
    };
    wants(ab, a_events, b_events);
    wants(ba, b_events, a_events);
    pollfd fds[3] = {
        {a_events ? a : -1, a_events, 0}, {b_events ? b : -1, b_events, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake descriptor, built from the stop token, ends the copy at once, even
    // with bytes still buffered.
    if (fds[2].revents) return;
    auto step = [](Direction& d, short from_ready, short to_ready) -> bool {
      if (d.shut) return true;
      if (d.length == 0 && !d.ended && from_ready) {
        ssize_t n = ::read(d.from, d.buffer, sizeof d.buffer);
        if (n > 0) {
          d.length = std::size_t(n), d.offset = 0;
        } else if (n == 0) {
          d.ended = true;
        } else if (errno != EAGAIN && errno != EINTR) {
          return false;
        }
      }
      if (d.length > 0 && to_ready) {
        ssize_t n =
            posix::write_some(d.to, {reinterpret_cast<const std::uint8_t*>(d.buffer) + d.offset, d.length});
        if (n > 0) {
          d.offset += std::size_t(n), d.length -= std::size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          return false;
        }
      }
      // An end of stream is passed on only once the buffer is empty. With 100 bytes still pending,
      // shutting down `to` waits until write_some has taken all of them. Then the peer sees EOF
      // while the other direction keeps running.
      if (d.ended && d.length == 0) {
        ::shutdown(d.to, SHUT_WR);
        d.shut = true;
      }
      return true;
    };
    short a_ready = fds[0].revents, b_ready = fds[1].revents;
    if (!step(ab, a_ready, b_ready) || !step(ba, b_ready, a_ready)) return;
  }
}

// Finds the kernel's /proc/net/tcp row for the client's socket and compares that row's uid with
// this process's effective uid. Only IPv4 peers are checked. Any failure to read the table or find
// the row returns false.
bool peer_is_own_user(int conn) {
  sockaddr_in peer{}, local{};
  socklen_t size = sizeof peer;
  if (::getpeername(conn, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET)
    return false;
  size = sizeof local;
  if (::getsockname(conn, reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;
  // The peer's own socket: its local end is our peer, its remote end is us.
  std::unique_ptr<FILE, decltype(&std::fclose)> table(std::fopen("/proc/net/tcp", "re"), std::fclose);
  if (!table) return false;
  char line[512];
  while (std::fgets(line, sizeof line, table.get())) {
    char local_text[64], remote_text[64];
    unsigned uid = 0;
    // The header line does not scan and is skipped with the rest.
    if (std::sscanf(line, " %*u: %63s %63s %*x %*s %*s %*s %u", local_text, remote_text, &uid) != 3) continue;
    std::uint32_t la, ra;
    unsigned lp, rp;
    if (!parse_endpoint(local_text, la, lp) || !parse_endpoint(remote_text, ra, rp)) continue;
    // Addresses are compared as raw 32-bit values. The ports are compared after ntohs, because the
    // table prints them as plain numbers.
    if (la == peer.sin_addr.s_addr && lp == ntohs(peer.sin_port) && ra == local.sin_addr.s_addr &&
        rp == ntohs(local.sin_port))
      return uid == ::geteuid();
  }
  return false;
}

// Reads the kernel's chosen port back with getsockname before starting the thread, so port() is
// valid as soon as start returns.
std::unique_ptr<LoopbackRelay> LoopbackRelay::start(Connector connect, std::shared_ptr<ErrorSlot> errors,
                                                    posix::Fd first) {
  posix::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) throw os_failure();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // the kernel's choice: no other process can hold it
  socklen_t size = sizeof addr;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0)
    throw os_failure();
  std::unique_ptr<LoopbackRelay> relay(new LoopbackRelay());
  relay->port_ = ntohs(addr.sin_port);
  relay->accept_loop_ =
      std::jthread([listener = std::move(listener), connect = std::move(connect), errors = std::move(errors),
                    first = std::move(first)](std::stop_token stop) mutable {
        accept_loop(std::move(stop), listener, connect, errors, std::move(first));
      });
  return relay;
}

// The stop interrupts accept_loop's wait, and accept_loop then stops and joins every relay before
// this join returns. The joinable check makes a second call, such as the one from the destructor,
// do nothing.
void LoopbackRelay::abort() {
  if (accept_loop_.joinable()) {
    accept_loop_.request_stop();
    accept_loop_.join();
  }
}

LoopbackRelay::~LoopbackRelay() { abort(); }

}  // namespace quarvel::tunnel
