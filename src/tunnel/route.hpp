#pragma once
// A route to a database server as a profile stores it: direct, through SSH
// (by its own settings or a host of the user's ssh configuration), or
// through a SOCKS5 or HTTP CONNECT proxy.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace quarvel::tunnel {

struct SshAuth {
  enum class Kind { Agent, Key, Password };
  Kind kind = Kind::Agent;
  std::string file;  // the private-key path; Key only

  bool operator==(const SshAuth& other) const;
};

struct Route {
  enum class Kind { Direct, Ssh, SshConfig, Socks5, HttpConnect };
  Kind kind = Kind::Direct;
  std::string host;        // all but Direct
  std::uint16_t port = 0;  // Ssh, Socks5, HttpConnect
  std::string user;        // Ssh (required), Socks5 and HttpConnect (empty: no authentication)
  SshAuth auth;            // Ssh only

  static Route direct() { return {}; }

  // Same kind and the same fields of that kind, byte for byte.
  bool operator==(const Route& other) const;
  // Throws the first failing rule's Route error (code "Invalid").
  void validate() const;
  // The route-secret rule: ssh with key or password authentication, or a
  // proxy with a user.
  bool needs_secret() const;
};

std::string_view route_kind_name(Route::Kind kind);

// The JSON form: `kind` first, then every field of the variant.
nlohmann::ordered_json route_to_json(const Route& route);
// Strict reading; throws ShapeError (strict_json.hpp) naming the problem.
// Repeated keys are caught by the text parser of the profiles file, which
// sees them before they are merged.
Route route_from_json(const nlohmann::json& value);

// Throws Route "Invalid" "Invalid route host or user" unless the text is safe
// to hand to ssh as one argument.
void safe_name(std::string_view text);
bool is_safe_name(std::string_view text);

}  // namespace quarvel::tunnel
