#include "connections.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>

#include "app.hpp"
#include "command_table.hpp"
#include "file.hpp"
#include "platform/keychain.hpp"
#include "strict_json.hpp"
#include "utf8.hpp"

namespace quarvel::connections {

// ---- profiles ----

std::string_view kind_name(Kind kind) {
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

nlohmann::ordered_json profile_to_json(const Profile& p) {
  nlohmann::ordered_json j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["kind"] = kind_name(p.kind);
  j["host"] = p.host;
  j["port"] = p.port;
  j["database"] = p.database;
  j["user"] = p.user;
  j["sslMode"] = p.ssl_mode;
  j["path"] = p.path;
  j["allowWrite"] = p.allow_write;
  j["environment"] = environment_name(p.environment);
  j["route"] = tunnel::route_to_json(p.route);
  return j;
}

namespace {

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
  only_fields(v, {"id", "name", "kind", "host", "port", "database", "user", "sslMode", "path", "allowWrite",
                  "environment", "route"});
  Profile p;
  p.id = string_value(field(v, "id"));
  p.name = string_value(field(v, "name"));
  p.kind = Kind(enum_value(field(v, "kind"), {"postgres", "mysql", "sqlite"}));
  p.host = string_value(field(v, "host"));
  p.port = port_value(field(v, "port"));
  p.database = string_value(field(v, "database"));
  p.user = string_value(field(v, "user"));
  p.ssl_mode = string_value(field(v, "sslMode"));
  p.path = string_value(field(v, "path"));
  if (auto it = v.find("allowWrite"); it != v.end()) p.allow_write = bool_value(*it);
  if (auto it = v.find("environment"); it != v.end())
    p.environment = Environment(enum_value(*it, {"dev", "staging", "prod"}));
  if (auto it = v.find("route"); it != v.end()) p.route = tunnel::route_from_json(*it);
  return p;
}

nlohmann::json profiles_to_json(const std::vector<Profile>& profiles) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : profiles) list.push_back(profile_to_json(p));
  // The command bridge answers with plain json, whose objects keep their keys
  // sorted; the profiles file (written from the ordered form) keeps field order.
  return nlohmann::json(list);
}

std::filesystem::path config_path(App& app) {
  const auto& dir = app.dirs().config;
  if (dir.empty() || !dir.is_absolute()) throw Error::io("Cannot locate application config directory");
  return dir / "connections.json";
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string out;
  for (int i = 0; i < 6; ++i) out += kChars[pick(rng)];
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

}  // namespace

std::vector<Profile> read_profiles(const std::filesystem::path& path) {
  std::string text;
  try {
    text = file::read_text(path);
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

  std::filesystem::path temp;
  Fd f;
  for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
    temp = dir / (".tmp" + random_suffix());
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f.fd < 0 && errno != EEXIST) throw Error::from_errno(errno);
  }
  if (f.fd < 0) throw Error::from_errno(EEXIST);

  auto fail = [&](int err) {
    ::close(f.fd);
    f.fd = -1;
    ::unlink(temp.c_str());
    return Error::from_errno(err);
  };
  if (!write_all(f.fd, text)) throw fail(errno);
  if (::fsync(f.fd) != 0) throw fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) throw fail(errno);
}

Profile saved_profile(App& app, std::string_view id) {
  for (auto& p : read_profiles(config_path(app)))
    if (p.id == id) return std::move(p);
  throw Error::not_found("Connection profile not found");
}

// ---- secrets ----

bool is_reserved_id(std::string_view id) { return id == "pelk" || id.starts_with("ai:"); }

namespace {

// The keychain entry of one secret; reaching the store is the first step of
// every secret operation.
struct Credential {
  platform::Keychain& keychain;
  std::string service;
  std::string account;
};

Credential credential(App& app, std::string_view service, std::string_view id) {
  auto& keychain = platform::keychain(app);
  try {
    keychain.connect();
  } catch (const platform::KeychainError&) {
    throw Error::auth("Cannot access credential store");
  }
  return {keychain, std::string(service), std::string(id)};
}

// An account under the password service that belongs to another credential.
bool foreign_account(std::string_view service, std::string_view id) {
  return service == kPasswordService && is_reserved_id(id);
}

std::optional<std::string> read_secret(App& app, std::string_view service, std::string_view id,
                                       const char* failure) {
  if (foreign_account(service, id)) return std::nullopt;
  auto c = credential(app, service, id);
  try {
    return c.keychain.get(c.service, c.account);
  } catch (const platform::KeychainError&) {
    throw Error::auth(failure);
  }
}

}  // namespace

std::optional<std::string> password(App& app, const Profile& profile) {
  if (profile.kind == Kind::Sqlite) return std::string();
  return read_secret(app, kPasswordService, profile.id, "Cannot read credential store");
}

std::optional<std::string> route_secret(App& app, const Profile& profile) {
  if (!profile.route.needs_secret()) return std::nullopt;
  return read_secret(app, kRouteService, profile.id, "Cannot read route credential");
}

void delete_credential(App& app, std::string_view service, std::string_view id) {
  if (foreign_account(service, id)) return;  // not this profile's item
  auto c = credential(app, service, id);
  try {
    c.keychain.remove(c.service, c.account);
  } catch (const platform::KeychainError&) {
    throw Error::auth("Cannot delete credential");
  }
}

void store_credential(App& app, std::string_view service, std::string_view id, std::string_view secret) {
  if (foreign_account(service, id)) throw Error::auth("Cannot save credential");
  auto c = credential(app, service, id);
  try {
    c.keychain.set(c.service, c.account, secret);
  } catch (const platform::KeychainError&) {
    throw Error::auth("Cannot save credential");
  }
}

// ---- profile commands ----

namespace {

// Serialises connection_save and connection_delete with their keychain work;
// readers rely on the atomic replacement of the file instead.
std::mutex PROFILE_LOCK;

// True when the text is empty once white space (Unicode's sense) is trimmed.
bool blank(std::string_view text) { return trim_unicode_space(text).empty(); }

bool server_identity_changed(const Profile& a, const Profile& b) {
  return a.kind != b.kind || a.host != b.host || a.port != b.port || a.database != b.database ||
         a.user != b.user || a.ssl_mode != b.ssl_mode || !(a.route == b.route);
}

// Stores a secret; on failure removes that same item so that no stale value
// survives, and reports the store failure (or the removal's own failure).
void replace_secret(App& app, std::string_view service, const std::string& id, const std::string& secret) {
  try {
    store_credential(app, service, id, secret);
  } catch (const Error&) {
    delete_credential(app, service, id);
    throw;
  }
}

}  // namespace

std::vector<Profile> connection_save(App& app, const Profile& profile,
                                     const std::optional<std::string>& db_password,
                                     const std::optional<std::string>& secret) {
  std::lock_guard lock(PROFILE_LOCK);
  const auto path = config_path(app);
  if (profile.id.empty() || blank(profile.name)) throw Error::db("Connection id and name are required");
  if (is_reserved_id(profile.id)) throw Error::db("This connection id is reserved; choose another id");
  profile.route.validate();
  auto list = read_profiles(path);
  auto it = std::find_if(list.begin(), list.end(), [&](const Profile& p) { return p.id == profile.id; });
  if (it != list.end()) {
    if (server_identity_changed(*it, profile)) delete_credential(app, kPasswordService, profile.id);
    if (!(it->route == profile.route)) delete_credential(app, kRouteService, profile.id);
    *it = profile;
  } else {
    list.push_back(profile);
  }
  write_profiles(path, list);
  if (db_password && profile.kind != Kind::Sqlite)
    replace_secret(app, kPasswordService, profile.id, *db_password);
  if (secret && profile.route.needs_secret()) replace_secret(app, kRouteService, profile.id, *secret);
  return list;
}

std::vector<Profile> connection_delete(App& app, const std::string& id) {
  std::lock_guard lock(PROFILE_LOCK);
  const auto path = config_path(app);
  auto list = read_profiles(path);
  auto it = std::find_if(list.begin(), list.end(), [&](const Profile& p) { return p.id == id; });
  if (it != list.end() && it->kind != Kind::Sqlite) delete_credential(app, kPasswordService, id);
  auto with_secret = std::find_if(list.begin(), list.end(),
                                  [&](const Profile& p) { return p.id == id && p.route.needs_secret(); });
  if (with_secret != list.end()) delete_credential(app, kRouteService, id);
  std::erase_if(list, [&](const Profile& p) { return p.id == id; });
  write_profiles(path, list);
  return list;
}

namespace {

// Statements of the connection test and the schema list run under this
// limit on top of the session's own settings, so a stalled server cannot hold
// the command forever.
constexpr auto kInspectTimeout = std::chrono::seconds(30);

}  // namespace

void register_commands(CommandTable& table) {
  table.add({"connections_list", Executor::Main, [](const Args&, App& app) -> json {
               return profiles_to_json(read_profiles(config_path(app)));
             }});
  table.add({"connection_save", Executor::Main, [](const Args& args, App& app) -> json {
               Profile profile = args.required("profile", profile_from_json);
               auto db_password = args.optional_string("password");
               auto secret = args.optional_string("routeSecret");
               return profiles_to_json(connection_save(app, profile, db_password, secret));
             }});
  table.add({"connection_delete", Executor::Main, [](const Args& args, App& app) -> json {
               return profiles_to_json(connection_delete(app, args.string("profileId")));
             }});
  table.add({"test_connection", Executor::TaskPool, [](const Args& args, App& app) -> json {
               auto session = open_saved(app, args.string("profileId"));
               return json{{"serverVersion", session.server_version(Bound::within(kInspectTimeout))}};
             }});
  table.add({"list_schemas", Executor::TaskPool, [](const Args& args, App& app) -> json {
               auto session = open_saved(app, args.string("profileId"));
               return session.schemas(Bound::within(kInspectTimeout));
             }});
}

}  // namespace quarvel::connections
