/*
 * Converts connection profiles to and from their JSON form and reads and writes the profiles file.
 * profile_to_json writes keys in a fixed order, while profile_from_json reads strictly, rejecting
 * unknown keys and naming the accepted enum texts in its ShapeError. read_profiles parses the
 * whole file with duplicate keys refused and turns any parse or shape failure into one Io error;
 * write_profiles re-encodes the full list and replaces the file atomically with owner-only
 * permissions. config_path and saved_profile tie these to the App's configuration directory.
 */
#include "connections/profiles.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/strict_json.hpp"
#include "framework/app.hpp"
#include "posix/atomic_file.hpp"
#include "posix/fd.hpp"
#include "posix/read_text.hpp"

namespace quarvel::connections {

// ---- profiles ----

std::string_view kind_name(Kind kind) {
  // The return after the switch is reached only by a value outside the three enumerators, such as
  // one cast from an integer, which then reads as postgres.
  switch (kind) {
    case Kind::Postgres:
      return "postgres";
    case Kind::Mysql:
      return "mysql";
    case Kind::Sqlite:
      return "sqlite";
  }
  return "postgres";
}

std::string_view environment_name(Environment env) {
  switch (env) {
    case Environment::Dev:
      return "dev";
    case Environment::Staging:
      return "staging";
    case Environment::Prod:
      return "prod";
  }
  return "dev";
}

void check_c_string(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    throw Error::db("Connection settings must not contain NUL characters");
}

void check_c_strings(const Profile& p) {
  // Only the text fields that reach a C interface are checked; the display name and the numeric
  // and enum fields are not.
  for (const std::string* text : {&p.id, &p.host, &p.database, &p.user, &p.ssl_mode.text(), &p.path,
                                  &p.route.host, &p.route.user, &p.route.auth.file})
    check_c_string(*text);
}

nlohmann::ordered_json profile_to_json(const Profile& p) {
  nlohmann::ordered_json j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["kind"] = kind_name(p.kind);
  j["host"] = p.host;
  j["port"] = p.port;
  j["database"] = p.database;
  j["user"] = p.user;
  j["sslMode"] = p.ssl_mode.text();
  j["path"] = p.path;
  j["allowWrite"] = p.allow_write;
  j["environment"] = environment_name(p.environment);
  j["route"] = tunnel::route_to_json(p.route);
  return j;
}

namespace {

// Returns the text's position in names, which the caller casts to the enum, so names must follow
// the enumerators' declaration order. Example: "mysql" against postgres, mysql, sqlite gives 1,
// Kind::Mysql; "oracle" throws listing `postgres`, `mysql`, `sqlite`.
std::size_t enum_value(const nlohmann::json& v, const std::vector<std::string_view>& names) {
  if (!v.is_string()) throw ShapeError(invalid_type(v, "a string"));
  const auto& text = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (text == names[i]) return i;
  std::string expected;
  for (std::size_t i = 0; i < names.size(); ++i) expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
  throw ShapeError("unknown variant `" + text + "`, expected one of " + expected);
}

}  // namespace

Profile profile_from_json(const nlohmann::json& v) {
  using namespace strict_json;
  if (!v.is_object()) throw ShapeError(invalid_type(v, "struct Profile"));
  // Any key outside this set fails the whole profile.
  only_fields(v, {"id", "name", "kind", "host", "port", "database", "user", "sslMode", "path", "allowWrite",
                  "environment", "route"});
  Profile p;
  // The first nine keys are required through field; allowWrite, environment and route may be left
  // out and then keep their defaults false, Dev and a default Route.
  p.id = string_value(field(v, "id"));
  p.name = string_value(field(v, "name"));
  p.kind = Kind(enum_value(field(v, "kind"), {"postgres", "mysql", "sqlite"}));
  p.host = string_value(field(v, "host"));
  p.port = port_value(field(v, "port"));
  p.database = string_value(field(v, "database"));
  p.user = string_value(field(v, "user"));
  p.ssl_mode = SslSetting(string_value(field(v, "sslMode")));
  p.path = string_value(field(v, "path"));
  if (auto it = v.find("allowWrite"); it != v.end()) p.allow_write = bool_value(*it);
  if (auto it = v.find("environment"); it != v.end())
    p.environment = Environment(enum_value(*it, {"dev", "staging", "prod"}));
  if (auto it = v.find("route"); it != v.end()) p.route = tunnel::route_from_json(*it);
  return p;
}

nlohmann::ordered_json profiles_to_json(const std::vector<Profile>& profiles) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : profiles) list.push_back(profile_to_json(p));
  return list;
}

std::filesystem::path config_path(App& app) {
  const auto& dir = app.dirs().config;
  // An empty or relative directory is refused rather than resolved against the working directory.
  if (dir.empty() || !dir.is_absolute()) throw Error::io("Cannot locate application config directory");
  return dir / "connections.json";
}

std::vector<Profile> read_profiles(const std::filesystem::path& path) {
  std::string text;
  try {
    text = posix::read_text(path);
  } catch (const Error& e) {
    // No file yet: no profiles.
    if (e.kind() == ErrorKind::NotFound) return {};
    throw;
  }
  try {
    nlohmann::json list = strict_json::parse_unique_keys(text);
    if (!list.is_array()) throw ShapeError("not an array");
    std::vector<Profile> out;
    out.reserve(list.size());
    for (const auto& item : list) out.push_back(profile_from_json(item));
    return out;
  } catch (const std::exception&) {
    throw Error::io("Invalid connection profiles");
  }
}

void write_profiles(const std::filesystem::path& path, const std::vector<Profile>& profiles) {
  const auto dir = path.parent_path();
  std::error_code ec;
  // The directory is created first so that the first save works before the configuration directory
  // exists.
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error::from_error_code(ec);

  std::string text;
  try {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : profiles) list.push_back(profile_to_json(p));
    text = list.dump(2);
  } catch (const std::exception&) {
    throw Error::io("Cannot encode connection profiles");
  }

  // Passwords live in the keychain, but hosts and user names are still the
  // user's own: the file is readable by its owner only.
  posix::replace_atomically(path, posix::as_bytes(text), 0600);
}

Profile saved_profile(App& app, std::string_view id) {
  // Reads the whole file on each call; with duplicate ids the first in file order wins.
  for (auto& p : read_profiles(config_path(app)))
    if (p.id == id) return std::move(p);
  throw Error::not_found("Connection profile not found");
}

}  // namespace quarvel::connections
