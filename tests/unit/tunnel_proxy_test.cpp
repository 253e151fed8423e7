// The byte-level proxy handshakes, the askpass server and the loopback relay.
// Real proxies (tests/integration/routes.sh) never send malformed answers, so
// the handshake edge cases talk to a scripted peer on loopback that speaks
// the same wire format.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "posix/fd.hpp"
#include "temp_dir.hpp"
#include "tunnel/askpass.hpp"
#include "tunnel/proxy.hpp"
#include "tunnel/relay.hpp"

using namespace quarvel;
using quarvel::testing::failure_of;
using quarvel::testing::TempDir;
using tunnel::Route;

namespace {

// Accepts one connection, reads the client's bytes for a moment, answers
// with `reply` and records what it read.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(const std::string& reply) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot bind a loopback port");
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    received_ = std::async(std::launch::async, [this, reply] {
      int c = ::accept(listener_, nullptr, nullptr);
      std::string got;
      char buf[4096];
      // Everything the client sends before it waits for the answer.
      pollfd p{c, POLLIN, 0};
      while (::poll(&p, 1, 200) > 0) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
        if (got.size() >= 3 && got[0] == 5 && !reply.empty()) {
          // SOCKS5 talks in turns: answer each request as it comes.
          break;
        }
      }
      (void)!::write(c, reply.data(), reply.size());
      while (::poll(&p, 1, 200) > 0) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
      }
      ::close(c);
      return got;
    });
  }
  ~ScriptedPeer() { ::close(listener_); }
  std::uint16_t port() const { return port_; }
  std::string received() { return received_.get(); }

 private:
  int listener_;
  std::uint16_t port_;
  std::future<std::string> received_;
};

Route proxy_route(Route::Kind kind, std::uint16_t port, std::string user = "") {
  Route r;
  r.kind = kind;
  r.host = "127.0.0.1";
  r.port = port;
  r.user = std::move(user);
  return r;
}

Error handshake(const Route& r, const std::string& host, const std::optional<std::string>& secret) {
  return failure_of(
      [&] { tunnel::proxy_connect(r, host, 5432, secret, Bound::within(std::chrono::seconds(10))); });
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(char(v));
  return out;
}

}  // namespace

TEST(ProxyRelay, Base64) {
  EXPECT_EQ(tunnel::base64(""), "");
  EXPECT_EQ(tunnel::base64("f"), "Zg==");
  EXPECT_EQ(tunnel::base64("fo"), "Zm8=");
  EXPECT_EQ(tunnel::base64("foo"), "Zm9v");
  EXPECT_EQ(tunnel::base64("user:"), "dXNlcjo=");
  EXPECT_EQ(tunnel::base64("\xff\xfe"), "//4=");
}

TEST(ProxyRelay, Socks5AnswersOutsideTheProtocol) {
  struct Case {
    std::string name, reply, message;
    std::string user = "";
    std::optional<std::string> secret = std::nullopt;
    std::string host = "db";
  };
  const std::vector<Case> cases = {
      {"method refused", bytes({5, 255}), "SOCKS5 authentication method rejected"},
      {"wrong version", bytes({4, 0}), "SOCKS5 authentication method rejected"},
      {"empty password", bytes({5, 2}), "Invalid SOCKS5 credential length", "u", ""},
      {"name too long", bytes({5, 0}), "SOCKS5 destination name is too long", "", std::nullopt,
       std::string(256, 'a')},
      {"bad reply version", bytes({5, 0, 4, 0, 0, 1}), "Invalid SOCKS5 response"},
      {"reserved byte set", bytes({5, 0, 5, 0, 1, 1}), "Invalid SOCKS5 response"},
      {"unknown address type", bytes({5, 0, 5, 0, 0, 9}), "Invalid SOCKS5 address"},
      {"timed out", bytes({5, 0, 5, 6, 0, 1}), "SOCKS5 connection timed out"},
      {"other failure", bytes({5, 0, 5, 7, 0, 1}), "SOCKS5 forwarding failed"},
      {"closed early", bytes({5}), "Route connection failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.reply);
    Error e = handshake(proxy_route(Route::Kind::Socks5, peer.port(), c.user), c.host, c.secret);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.kind(), ErrorKind::Route);
  }
  // Without a user, no authentication is offered; the destination always goes as a name.
  ScriptedPeer peer(bytes({5, 0}));
  handshake(proxy_route(Route::Kind::Socks5, peer.port()), "10.1.2.3", "ignored");
  EXPECT_EQ(peer.received(), bytes({5, 1, 0, 5, 1, 0, 3, 8}) + "10.1.2.3" + bytes({0x15, 0x38}));
}

TEST(ProxyRelay, HttpConnectRequestAndAnswers) {
  struct Case {
    std::string reply, message;  // message empty: success
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", ""},
      {"HTTP/1.0 204\r\n\r\n", ""},
      {"HTTP/2 200 OK\r\n\r\n", "Invalid HTTP CONNECT response"},
      {"HTTP/1.1 407\r\n\r\n", "HTTP CONNECT authentication failed"},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", "HTTP CONNECT denied"},
      {"HTTP/1.1 504 Gateway Timeout\r\n\r\n", "HTTP CONNECT timed out"},
      {"HTTP/1.1 408\r\n\r\n", "HTTP CONNECT timed out"},
      {"HTTP/1.1 502 Bad Gateway\r\n\r\n", "HTTP CONNECT forwarding failed"},
      {"HTTP/1.1 abc\r\n\r\n", "HTTP CONNECT forwarding failed"},
      {"HTTP/1.1 200", "Route connection failed"},  // closed before the header ended
      {std::string(16384, 'x'), "HTTP CONNECT response is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    ScriptedPeer peer(c.reply);
    Error e = handshake(proxy_route(Route::Kind::HttpConnect, peer.port()), "db", std::nullopt);
    EXPECT_EQ(e.message(), c.message.empty() ? "(no failure)" : c.message);
  }

  // IPv6 hosts are bracketed in both lines; an empty password still sends "user:".
  ScriptedPeer peer("HTTP/1.1 200 OK\r\n\r\n");
  handshake(proxy_route(Route::Kind::HttpConnect, peer.port(), "user"), "[::1]", "");
  EXPECT_EQ(peer.received(),
            "CONNECT [::1]:5432 HTTP/1.1\r\nHost: [::1]:5432\r\nProxy-Authorization: Basic dXNlcjo=\r\n\r\n");

  Error e = handshake(proxy_route(Route::Kind::HttpConnect, peer.port(), "user"), "db", std::nullopt);
  EXPECT_EQ(e.message(), "Enter the proxy password in Manage Connections");
}

TEST(ProxyRelay, LoopbackRelayCarriesBytesAndRecordsOnwardFailures) {
  auto errors = std::make_shared<tunnel::ErrorSlot>();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int calls = 0;
  auto relay = tunnel::LoopbackRelay::start(
      [&](const std::stop_token&) -> posix::Fd {
        ++calls;
        throw route::failure("Timeout", "Proxy connection timed out");
      },
      errors, posix::Fd(pair[0]));
  auto dial = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(relay->port());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  // The first connection takes the stream made up front.
  int first = dial();
  ASSERT_EQ(::write(first, "ping", 4), 4);
  char buf[16] = {};
  ASSERT_EQ(::read(pair[1], buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  ASSERT_EQ(::write(pair[1], "pong", 4), 4);
  ASSERT_EQ(::read(first, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "pong");
  ::shutdown(pair[1], SHUT_WR);  // an end on one side reaches the other
  EXPECT_EQ(::read(first, buf, sizeof buf), 0);

  // A later one makes its own, and its failure lands in the slot.
  int second = dial();
  EXPECT_EQ(::read(second, buf, sizeof buf), 0);
  EXPECT_EQ(calls, 1);
  auto recorded = errors->take();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->message, "Proxy connection timed out");

  // Another user's process is turned away before anything is opened for it.
  std::string other = quarvel::testing::as_unprivileged([&] {
    int fd = dial();
    return ::read(fd, buf, sizeof buf) == 0 ? std::string("closed") : std::string("served");
  });
  EXPECT_EQ(other, "closed");
  EXPECT_EQ(calls, 1);

  relay->abort();  // ends the listener and every relayed connection
  EXPECT_EQ(::read(first, buf, sizeof buf), 0);
  ::close(first);
  ::close(second);
  ::close(pair[1]);
}

TEST(ProxyRelay, AskpassAnswersTheOwnerThreeTimesAtMost) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // so that another user can reach the socket
  auto socket_path = dir / "askpass.sock";
  auto askpass = tunnel::Askpass::start(socket_path, "", ::geteuid());
  ::chmod(socket_path.c_str(), 0777);
  auto ask = [&]() -> std::string {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return "no socket";
    }
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, std::size_t(n));
    ::close(fd);
    return got;
  };
  EXPECT_EQ(ask(), "\n");                                 // an empty secret is a lone line feed
  EXPECT_EQ(quarvel::testing::as_unprivileged(ask), "");  // another user: nothing, and it counts
  EXPECT_EQ(ask(), "\n");
  for (int i = 0; i < 100 && std::filesystem::exists(socket_path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ask(), "no socket");
  askpass.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_path));

  auto again = tunnel::Askpass::start(socket_path, "s3cret", ::geteuid());
  EXPECT_EQ(ask(), "s3cret\n");
  again.reset();  // dropped early: the socket goes with it
  EXPECT_FALSE(std::filesystem::exists(socket_path));
}
