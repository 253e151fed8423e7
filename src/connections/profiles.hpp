#pragma once
// Saved connection profiles: their JSON form and the profiles file,
// connections.json in the application's configuration directory.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/ssl_mode.hpp"
#include "sql/dialect.hpp"
#include "tunnel/route.hpp"

namespace quarvel {
class App;
}

namespace quarvel::connections {

// The engine; the order is the engine index 0, 1, 2 used by per-engine tables.
using Kind = sql::Dialect;
enum class Environment { Dev, Staging, Prod };

std::string_view kind_name(Kind kind);               // "postgres", "mysql", "sqlite"
std::string_view environment_name(Environment env);  // "dev", "staging", "prod"

// A profile's SSL mode: its text as the file holds it, kept as it is (an
// SQLite profile keeps whatever it was given), and the mode that text names,
// read once here. A session refuses a text that names none.
class SslSetting {
 public:
  SslSetting() = default;
  explicit SslSetting(std::string text) : text_(std::move(text)), mode_(engines::ssl_mode_named(text_)) {}

  const std::string& text() const { return text_; }
  const std::optional<engines::SslMode>& mode() const { return mode_; }
  bool operator==(const SslSetting& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::optional<engines::SslMode> mode_;
};

struct Profile {
  std::string id;  // also the keychain account of its secrets
  std::string name;
  Kind kind = Kind::Postgres;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  SslSetting ssl_mode;
  std::string path;  // the SQLite file
  bool allow_write = false;
  Environment environment = Environment::Dev;
  tunnel::Route route;
};

// Refuses, with Db "Connection settings must not contain NUL characters", a
// profile or secret whose text reaches a C interface (the file system, the
// client libraries, the keychain, ssh's arguments) holding a NUL byte: there
// the text would end early and name another file, host or account.
void check_c_strings(const Profile& profile);
void check_c_string(std::string_view text);

// The JSON form, keys in field order (`sslMode`, `allowWrite` camelCase).
nlohmann::ordered_json profile_to_json(const Profile& profile);
// Strict reading (unknown, missing or ill-typed keys, ports outside 0..65535);
// throws ShapeError, so that a command argument read with it gets the bridge's
// invalid-arguments rejection.
Profile profile_from_json(const nlohmann::json& value);
nlohmann::ordered_json profiles_to_json(const std::vector<Profile>& profiles);

// `connections.json` in the application's configuration directory.
std::filesystem::path config_path(App& app);
// An absent file is an empty list; a malformed one is Io "Invalid connection profiles".
std::vector<Profile> read_profiles(const std::filesystem::path& path);
// Atomic replacement: 0600 temporary file beside it, full sync, rename.
void write_profiles(const std::filesystem::path& path, const std::vector<Profile>& profiles);
// The first profile with that id; NotFound "Connection profile not found".
Profile saved_profile(App& app, std::string_view id);

}  // namespace quarvel::connections
