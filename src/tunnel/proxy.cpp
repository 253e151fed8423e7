/*
 * Opens a TCP connection to a SOCKS5 or HTTP CONNECT proxy, has the proxy open a stream to the
 * database host and port, and serves that stream through a loopback relay. open_proxy runs
 * proxy_connect once, so a bad proxy or bad credentials fail before it returns, and hands that
 * stream to the relay as its first connection. Each later local connection runs proxy_connect
 * again through the connector it captures. All network waits go through one Bound, so every
 * blocking step ends when the Bound expires or is stopped.
 */
#include "tunnel/proxy.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>
#include <vector>

#include "posix/wait.hpp"
#include "tunnel/relay.hpp"

namespace quarvel::tunnel {

namespace {

// Resolution failures, failed connects, short writes and early closes all map to this one Route
// "Connection" error.
Error connection_failed() { return route::failure("Connection", "Route connection failed"); }

// Tries each address from getaddrinfo in order and returns the first one that connects. It throws
// only after every address has failed. Sockets are non-blocking so the connect can be waited on
// under `bound`.
posix::Fd connect_tcp(const std::string& host, std::uint16_t port, const Bound& bound) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) throw connection_failed();
  // Owns the address list from here on, so it is freed on every return and throw, including a
  // throw from wait_fd.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  for (addrinfo* a = found; a; a = a->ai_next) {
    posix::Fd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!s.valid()) continue;
    if (::connect(s.get(), a->ai_addr, a->ai_addrlen) != 0) {
      // EINPROGRESS is the normal answer of a non-blocking connect. Waiting for POLLOUT and then
      // reading SO_ERROR gives the real result, and a non-zero error moves on to the next address.
      if (errno != EINPROGRESS) continue;
      posix::wait_fd(s.get(), POLLOUT, bound);
      int err = 0;
      socklen_t size = sizeof err;
      if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &size) != 0 || err != 0) continue;
    }
    return s;
  }
  throw connection_failed();
}

void send_all(int fd, std::string_view data, const Bound& bound) {
  if (!posix::write_all(fd, data, bound)) throw connection_failed();
}

// Loops until exactly `count` bytes have arrived, waiting under `bound` whenever the socket has
// none yet. recv returning 0 means the peer closed, and that fails like any other error, so a
// short reply never passes as complete.
std::string read_exact(int fd, std::size_t count, const Bound& bound) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::recv(fd, out.data() + got, count - got, 0);
    if (n > 0) {
      got += std::size_t(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      posix::wait_fd(fd, POLLIN, bound);
    } else {
      throw connection_failed();  // closed early, or a read error
    }
  }
  return out;
}

unsigned char byte_at(const std::string& s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Runs the client side of a SOCKS5 handshake. It offers one method: 0 (none) when there is no
// user, otherwise 2 (username and password). It sends the credentials if 2 was taken, then asks
// for host:port. It reads the whole reply, so the stream handed back starts at the database's
// first byte.
void socks5(int fd, const Route& route, const std::string& host, std::uint16_t port,
            const std::optional<std::string>& password, const Bound& bound) {
  const unsigned char method = route.user.empty() ? 0 : 2;
  send_all(fd, std::string{5, 1, char(method)}, bound);
  std::string chosen = read_exact(fd, 2, bound);
  if (byte_at(chosen, 0) != 5 || byte_at(chosen, 1) != method)
    throw route::failure("Authentication", "SOCKS5 authentication method rejected");
  if (method == 2) {
    if (route.user.size() > 255 || password->empty() || password->size() > 255)
      throw route::failure("Authentication", "Invalid SOCKS5 credential length");
    // The credential message is version 1, the user length, the user, the password length, then
    // the password. For user "ab" and password "xyz" that is the bytes 1, 2, 'a', 'b', 3, 'x',
    // 'y', 'z'.
    std::string request{1, char(route.user.size())};
    request += route.user;
    request += char(password->size());
    request += *password;
    send_all(fd, request, bound);
    std::string status = read_exact(fd, 2, bound);
    if (byte_at(status, 0) != 1 || byte_at(status, 1) != 0)
      throw route::failure("Authentication", "SOCKS5 authentication failed");
  }
  if (host.size() > 255) throw route::failure("Invalid", "SOCKS5 destination name is too long");
  // Always a domain name (type 3), even for an address: the proxy resolves it.
  std::string request{5, 1, 0, 3, char(host.size())};
  request += host;
  // The port is sent big-endian: 5432 is 0x1538, sent as 0x15 and then 0x38.
  request += char(port >> 8);
  request += char(port & 0xFF);
  send_all(fd, request, bound);
  std::string reply = read_exact(fd, 4, bound);
  if (byte_at(reply, 0) != 5 || byte_at(reply, 2) != 0)
    throw route::failure("Protocol", "Invalid SOCKS5 response");
  // Reply code 0 is success. Codes 2, 4 and 6 get their own Route codes, and every other code
  // becomes Forwarding.
  switch (byte_at(reply, 1)) {
    case 0:
      break;
    case 2:
      throw route::failure("Denied", "SOCKS5 connection denied");
    case 4:
      throw route::failure("NameResolution", "SOCKS5 destination unreachable");
    case 6:
      throw route::failure("Timeout", "SOCKS5 connection timed out");
    default:
      throw route::failure("Forwarding", "SOCKS5 forwarding failed");
  }
  // The bound address must still be read, or its bytes would reach the database client. Type 1 is
  // 4+2 bytes and type 4 is 16+2 bytes. Type 3 is a length byte followed by that many name bytes
  // plus 2, so a 9-byte name reads 1 byte and then 11 bytes.
  switch (byte_at(reply, 3)) {
    case 1:
      read_exact(fd, 6, bound);
      break;
    case 3:
      read_exact(fd, std::size_t(byte_at(read_exact(fd, 1, bound), 0)) + 2, bound);
      break;
    case 4:
      read_exact(fd, 18, bound);
      break;
    default:
      throw route::failure("Protocol", "Invalid SOCKS5 address");
  }
}

void http_connect(int fd, const Route& route, const std::string& host, std::uint16_t port,
                  const std::optional<std::string>& password, const Bound& bound) {
  std::string target = host;
  // A host containing a colon is treated as an IPv6 literal and bracketed exactly once. Both "::1"
  // and "[::1]" become "[::1]", which gives the authority "[::1]:5432".
  if (target.find(':') != std::string::npos) {
    std::string_view t = target;
    while (!t.empty() && (t.front() == '[' || t.front() == ']')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '[' || t.back() == ']')) t.remove_suffix(1);
    target = "[" + std::string(t) + "]";
  }
  std::string authority = target + ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!route.user.empty())
    request += "Proxy-Authorization: Basic " + base64(route.user + ":" + *password) + "\r\n";
  request += "\r\n";
  send_all(fd, request, bound);

  // One byte at a time, so that nothing after the header is taken from the
  // database client.
  std::string header;
  // Stops as soon as the header ends in CRLF CRLF. The size check runs before each read, so at
  // most kHttpConnectHeaderLimit bytes are taken.
  while (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0) {
    if (header.size() >= kHttpConnectHeaderLimit)
      throw route::failure("Protocol", "HTTP CONNECT response is too large");
    header += read_exact(fd, 1, bound);
  }
  std::istringstream words(header);
  std::string version, status_text;
  words >> version >> status_text;
  if (version != "HTTP/1.0" && version != "HTTP/1.1")
    throw route::failure("Protocol", "Invalid HTTP CONNECT response");
  int status = -1;
  // A status is accepted only as one to five digits no greater than 65535, so stoi cannot throw.
  // "200" gives 200, while "99999" or "2xx" leave -1 and fall through to Forwarding.
  if (!status_text.empty() && status_text.size() <= 5 &&
      status_text.find_first_not_of("0123456789") == std::string::npos && std::stoi(status_text) <= 65535)
    status = std::stoi(status_text);
  if (status >= 200 && status <= 299) return;
  if (status == 403) throw route::failure("Denied", "HTTP CONNECT denied");
  if (status == 407) throw route::failure("Authentication", "HTTP CONNECT authentication failed");
  if (status == 408 || status == 504) throw route::failure("Timeout", "HTTP CONNECT timed out");
  throw route::failure("Forwarding", "HTTP CONNECT forwarding failed");
}

}  // namespace

// Encodes each group of three bytes as four characters, and pads a final group of one or two bytes
// with two or one "=". For "ab" (0x61 0x62), n is 0x616200, which encodes as "YWI=".
std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

// A route with a user needs its secret before any network work, so a missing secret fails at once.
// With no user, the secret is ignored and password stays empty.
posix::Fd proxy_connect(const Route& route, const std::string& database_host, std::uint16_t database_port,
                        const std::optional<std::string>& route_secret, const Bound& bound) {
  std::optional<std::string> password;
  if (!route.user.empty()) {
    if (!route_secret)
      throw route::failure("Authentication", "Enter the proxy password in Manage Connections");
    password = route_secret;
  }
  posix::Fd s = connect_tcp(route.host, route.port, bound);
  if (route.kind == Route::Kind::Socks5) {
    socks5(s.get(), route, database_host, database_port, password, bound);
  } else {
    http_connect(s.get(), route, database_host, database_port, password, bound);
  }
  return s;
}

Tunnel open_proxy(const Route& route, const std::string& database_host, std::uint16_t database_port,
                  const std::optional<std::string>& route_secret, const Bound& bound) {
  safe_name(database_host);
  if (database_port == 0) throw route::failure("Invalid", "Invalid route port");
  posix::Fd first = proxy_connect(route, database_host, database_port, route_secret, bound);
  Tunnel tunnel;
  // Captures the route, target and secret by value so the connector outlives this call. A
  // handshake that runs past kProxyHandshakeLimit becomes a Route "Timeout". A stop is rethrown as
  // Interrupted, and relay_one ignores it.
  auto connect = [route, database_host, database_port, route_secret](std::stop_token stop) {
    try {
      return proxy_connect(route, database_host, database_port, route_secret,
                           Bound::within(kProxyHandshakeLimit, std::move(stop)));
    } catch (const Interrupted& e) {
      if (e.reason() == Interrupted::Reason::Stop) throw;
      throw route::failure("Timeout", "Proxy connection timed out");
    }
  };
  // The relay gives `first` to its first local connection instead of calling the connector for it.
  auto relay = LoopbackRelay::start(connect, tunnel.errors, std::move(first));
  tunnel.local_port = relay->port();
  tunnel.relay_tasks.push_back(std::move(relay));
  return tunnel;
}

}  // namespace quarvel::tunnel
