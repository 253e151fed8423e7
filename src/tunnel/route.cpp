/*
 * Compares, validates, names and converts to and from JSON the route stored in a profile. Each
 * operation switches on Route::Kind and uses only that kind's fields, so fields left over from
 * another kind affect neither equality, validation nor the JSON form. Reading maps kind names to
 * enum values by their position in a list, and writing uses route_kind_name, so both depend on the
 * enum's order.
 */
#include "tunnel/route.hpp"

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/strict_json.hpp"
#include "base/utf8.hpp"

namespace quarvel::tunnel {

// The key file counts only for Key authentication. Two Agent or Password auths are equal whatever
// `file` holds.
bool SshAuth::operator==(const SshAuth& other) const {
  if (kind != other.kind) return false;
  return kind != Kind::Key || file == other.file;
}

bool Route::operator==(const Route& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::Direct:
      return true;
    case Kind::Ssh:
      return host == other.host && port == other.port && user == other.user && auth == other.auth;
    case Kind::SshConfig:
      // For an ssh-configuration route, only the host entry name is stored, so only it is
      // compared.
      return host == other.host;
    case Kind::Socks5:
    case Kind::HttpConnect:
      return host == other.host && port == other.port && user == other.user;
  }
  return false;
}

bool Route::needs_secret() const {
  switch (kind) {
    case Kind::Ssh:
      return auth.kind == SshAuth::Kind::Key || auth.kind == SshAuth::Kind::Password;
    case Kind::Socks5:
    case Kind::HttpConnect:
      return !user.empty();
    case Kind::Direct:
    case Kind::SshConfig:
      return false;
  }
  return false;
}

std::string_view route_kind_name(Route::Kind kind) {
  switch (kind) {
    case Route::Kind::Direct:
      return "direct";
    case Route::Kind::Ssh:
      return "ssh";
    case Route::Kind::SshConfig:
      return "ssh_config";
    case Route::Kind::Socks5:
      return "socks5";
    case Route::Kind::HttpConnect:
      return "http_connect";
  }
  // Reached only for values outside the enum.
  return "direct";
}

namespace {

std::string_view auth_kind_name(SshAuth::Kind kind) {
  switch (kind) {
    case SshAuth::Kind::Agent:
      return "agent";
    case SshAuth::Kind::Key:
      return "key";
    case SshAuth::Kind::Password:
      return "password";
  }
  return "agent";
}

// Matches C0 controls, DEL and the C1 range 0x80 to 0x9F.
bool control(long cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

Error invalid(std::string message) { return route::failure("Invalid", std::move(message)); }

bool has_any(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

SshAuth auth_from_json(const nlohmann::json& v) {
  using namespace strict_json;
  SshAuth auth;
  // variant_index returns the position of `kind` in this list, and that position is cast straight
  // to the enum. For example, "password" gives 2, which is Password, so the list must keep the
  // enum's order.
  auth.kind = SshAuth::Kind(variant_index(v, {"agent", "key", "password"}, "SshAuth"));
  if (auth.kind == SshAuth::Kind::Key) {
    only_fields(v, {"kind", "file"});
    auth.file = string_value(field(v, "file"));
  } else {
    only_fields(v, {"kind"});
  }
  return auth;
}

}  // namespace

Route route_from_json(const nlohmann::json& v) {
  using namespace strict_json;
  Route route;
  route.kind =
      Route::Kind(variant_index(v, {"direct", "ssh", "ssh_config", "socks5", "http_connect"}, "Route"));
  switch (route.kind) {
    case Route::Kind::Direct:
      only_fields(v, {"kind"});
      break;
    case Route::Kind::Ssh:
      only_fields(v, {"kind", "host", "port", "user", "auth"});
      route.host = string_value(field(v, "host"));
      route.port = port_value(field(v, "port"));
      route.user = string_value(field(v, "user"));
      route.auth = auth_from_json(field(v, "auth"));
      break;
    case Route::Kind::SshConfig:
      only_fields(v, {"kind", "host"});
      route.host = string_value(field(v, "host"));
      break;
    case Route::Kind::Socks5:
    case Route::Kind::HttpConnect:
      only_fields(v, {"kind", "host", "port", "user"});
      route.host = string_value(field(v, "host"));
      route.port = port_value(field(v, "port"));
      route.user = string_value(field(v, "user"));
      break;
  }
  return route;
}

nlohmann::ordered_json route_to_json(const Route& route) {
  nlohmann::ordered_json j;
  // Assigned before the variant's fields, so `kind` comes first in the ordered JSON.
  j["kind"] = route_kind_name(route.kind);
  switch (route.kind) {
    case Route::Kind::Direct:
      break;
    case Route::Kind::Ssh: {
      j["host"] = route.host;
      j["port"] = route.port;
      j["user"] = route.user;
      nlohmann::ordered_json auth;
      auth["kind"] = auth_kind_name(route.auth.kind);
      if (route.auth.kind == SshAuth::Kind::Key) auth["file"] = route.auth.file;
      j["auth"] = std::move(auth);
      break;
    }
    case Route::Kind::SshConfig:
      j["host"] = route.host;
      break;
    case Route::Kind::Socks5:
    case Route::Kind::HttpConnect:
      j["host"] = route.host;
      j["port"] = route.port;
      j["user"] = route.user;
      break;
  }
  return j;
}

// Rejects empty text and a leading '-', which ssh would read as an option. It then walks code
// points, failing on a negative result from next_code_point, any Unicode space, or a control
// character. For example, "db host" fails at the space.
bool is_safe_name(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (std::size_t i = 0; i < text.size();) {
    long cp = next_code_point(text, i);
    if (cp < 0 || is_unicode_space(cp) || control(cp)) return false;
  }
  return true;
}

void safe_name(std::string_view text) {
  if (!is_safe_name(text)) throw invalid("Invalid route host or user");
}

void Route::validate() const {
  using namespace std::string_view_literals;
  switch (kind) {
    case Kind::Direct:
      return;
    case Kind::Ssh:
      safe_name(host);
      safe_name(user);
      if (port == 0) throw invalid("Invalid route port");
      if (auth.kind == SshAuth::Kind::Key &&
          (auth.file.empty() || auth.file.front() == '-' || has_any(auth.file, "\0\n\r"sv)))
        throw invalid("Invalid SSH key path");
      return;
    case Kind::SshConfig:
      safe_name(host);
      return;
    case Kind::Socks5:
    case Kind::HttpConnect:
      safe_name(host);
      if (port == 0) throw invalid("Invalid route port");
      // The user goes into Basic credentials as user:password, so a colon would move the split. CR
      // or LF would break the header line. An empty user is allowed and means no authentication.
      if (has_any(user, "\0\n\r:"sv)) throw invalid("Invalid proxy user");
      return;
  }
}

}  // namespace quarvel::tunnel
