#pragma once
// Where a PostgreSQL or MySQL session connects and as whom: the profile's
// server, or the loopback endpoint a route opened for it.
#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel::engines {

struct Endpoint {
  // A host name or bare address.
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  std::string password;
  // One of the known SSL modes.
  std::string ssl_mode;
};

// disable, prefer, require, verify-ca or verify-full; a session refuses any
// other mode before it connects.
inline bool known_ssl_mode(std::string_view mode) {
  return mode == "disable" || mode == "prefer" || mode == "require" || mode == "verify-ca" ||
         mode == "verify-full";
}

// The modes under which a session must be encrypted: one that is not, because
// its server offers no TLS and the client fell back to plain text, is refused.
inline bool demands_tls(std::string_view mode) {
  return mode == "require" || mode == "verify-ca" || mode == "verify-full";
}

}  // namespace quarvel::engines
