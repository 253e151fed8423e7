#pragma once
// SOCKS5 (RFC 1928, with the username/password method of RFC 1929) and HTTP
// CONNECT relays: every local connection of a session gets its own proxy
// connection, handshaken to the database host and port, then copied through.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/wait.hpp"
#include "posix/fd.hpp"
#include "tunnel/tunnel.hpp"

namespace quarvel::tunnel {

// Each handshake of a later connection must finish within this.
inline constexpr std::chrono::seconds kProxyHandshakeLimit{10};
// The HTTP CONNECT answer's header is read up to this size.
inline constexpr std::size_t kHttpConnectHeaderLimit = 16384;

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64(std::string_view bytes);

// A TCP connection to the proxy on which it has agreed to carry the database
// protocol to host:port. Throws Route errors, or Interrupted when the bound ends.
posix::Fd proxy_connect(const Route& route, const std::string& database_host, std::uint16_t database_port,
                        const std::optional<std::string>& route_secret, const Bound& bound);

// The proxy branch of `open`: one handshake up front, so a wrong proxy or
// credentials show at once, then a loopback relay whose first connection
// takes that handshaken stream.
Tunnel open_proxy(const Route& route, const std::string& database_host, std::uint16_t database_port,
                  const std::optional<std::string>& route_secret, const Bound& bound);

}  // namespace quarvel::tunnel
