#pragma once
// The loopback endpoint of a relayed session. Database clients negotiate TLS
// only over TCP, so a session through a tunnel connects to 127.0.0.1 on a
// port the relay holds for as long as the tunnel lives; each connection is
// carried on to the route (ssh's forwarded socket, or a proxy) byte for byte,
// and TLS runs end to end with the server.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "posix/fd.hpp"
#include "tunnel/tunnel.hpp"

namespace quarvel::tunnel {

// Each direction of a relayed connection copies through a buffer this size.
inline constexpr std::size_t kRelayBuffer = 8192;

// Opens the onward connection for one local connection: a connected socket
// the relay then owns. A Route error is recorded in the tunnel's error slot
// and the local connection is closed.
using Connector = std::function<posix::Fd(std::stop_token stop)>;

class LoopbackRelay : public RelayTask {
 public:
  // Listens on 127.0.0.1 at a port the kernel picks. `first`, when valid, is
  // an onward connection made already, handed to the first local connection.
  // Throws Route "Connection" "Route connection failed".
  static std::unique_ptr<LoopbackRelay> start(Connector connect, std::shared_ptr<ErrorSlot> errors,
                                              posix::Fd first = {});
  ~LoopbackRelay() override;
  std::uint16_t port() const { return port_; }
  // Closes the listener and every connection it relays.
  void abort() override;

 private:
  LoopbackRelay() = default;
  std::uint16_t port_ = 0;
  std::jthread accept_loop_;
};

// Copies bytes both ways until both directions have ended, a read or write
// fails, or a stop is requested. An end of stream on one side shuts down the
// writing side of the other. Closes neither descriptor.
void copy_both_ways(int a, int b, const std::stop_token& stop);

// Whether the TCP peer of an accepted loopback connection belongs to this
// process's user. A port on 127.0.0.1 is open to every local user, unlike a
// socket file in a private directory.
bool peer_is_own_user(int conn);

}  // namespace quarvel::tunnel
