#pragma once
// Where a PostgreSQL or MySQL session connects and as whom: the profile's
// server, or the loopback endpoint a route opened for it.
#include <cstdint>
#include <string>

#include "engines/ssl_mode.hpp"

namespace quarvel::engines {

struct Endpoint {
  // A host name or bare address.
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  std::string password;
  SslMode ssl_mode = SslMode::Prefer;
};

}  // namespace quarvel::engines
