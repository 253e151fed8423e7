#pragma once
// Saved connection profiles, their keychain secrets, and opening database
// sessions (PostgreSQL through libpq, MySQL through MariaDB Connector/C,
// SQLite). Every live-database feature opens its session here: there is no
// pool, each operation opens a fresh session, uses it and drops it.
//
// Sessions are opened on a blocking-capable thread (a Task command's thread);
// nothing here may run on the main thread while a session opens.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "tunnel.hpp"
#include "wait.hpp"

// The client libraries' handle types, so that callers needing raw access
// include the client's own header and nobody else has to.
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
typedef struct st_mysql MYSQL;
typedef struct sqlite3 sqlite3;

namespace quarvel {
class App;
class CommandTable;
}  // namespace quarvel

namespace quarvel::connections {

// ---- profiles ----

// The engine; the order is the engine index 0, 1, 2 used by per-engine tables.
enum class Kind { Postgres, Mysql, Sqlite };
enum class Environment { Dev, Staging, Prod };

std::string_view kind_name(Kind kind);               // "postgres", "mysql", "sqlite"
std::string_view environment_name(Environment env);  // "dev", "staging", "prod"

struct Profile {
  std::string id;  // also the keychain account of its secrets
  std::string name;
  Kind kind = Kind::Postgres;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  std::string ssl_mode;  // any text in the file; a session refuses unknown modes
  std::string path;      // the SQLite file
  bool allow_write = false;
  Environment environment = Environment::Dev;
  tunnel::Route route;
};

// The JSON form, keys in field order (`sslMode`, `allowWrite` camelCase).
nlohmann::ordered_json profile_to_json(const Profile& profile);
// Strict reading (unknown, missing or ill-typed keys, ports outside 0..65535);
// throws ShapeError, so that a command argument read with it gets the bridge's
// invalid-arguments rejection.
Profile profile_from_json(const nlohmann::json& value);
nlohmann::json profiles_to_json(const std::vector<Profile>& profiles);

// `connections.json` in the application's configuration directory.
std::filesystem::path config_path(App& app);
// An absent file is an empty list; a malformed one is Io "Invalid connection profiles".
std::vector<Profile> read_profiles(const std::filesystem::path& path);
// Atomic replacement: 0600 temporary file beside it, full sync, rename.
void write_profiles(const std::filesystem::path& path, const std::vector<Profile>& profiles);
// The first profile with that id; NotFound "Connection profile not found".
Profile saved_profile(App& app, std::string_view id);

// ---- secrets (keychain items keyed by the profile id) ----

inline constexpr std::string_view kPasswordService = "app.quarvel.desktop";
inline constexpr std::string_view kRouteService = "app.quarvel.desktop.route";

// Ids that would name another credential of the password service (the AI
// provider keys "ai:…" and the judgement-service key "pelk"); refused on save
// and never used as a keychain account.
bool is_reserved_id(std::string_view id);

// The database password: none for SQLite (without touching the keychain) and
// when no item exists; Auth "Cannot read credential store" on other failures.
// Blocks on the keychain.
std::optional<std::string> password(App& app, const Profile& profile);
// The route secret when the route needs one, else none; Auth "Cannot read
// route credential" on failures. Blocks on the keychain.
std::optional<std::string> route_secret(App& app, const Profile& profile);
// Removes an item; a missing one counts as removed. Auth "Cannot delete credential".
void delete_credential(App& app, std::string_view service, std::string_view id);
// Creates or replaces an item. Auth "Cannot access credential store" or
// "Cannot save credential".
void store_credential(App& app, std::string_view service, std::string_view id, std::string_view secret);

// ---- sessions ----

// The network part of opening a session (route and database) must finish
// within this.
inline constexpr std::chrono::seconds kConnectTimeout{10};

// MySQL-protocol servers differ in places; a session detects which one it
// talks to once, when it connects.
enum class MysqlFlavor { Mysql, Mariadb };

// One text cell; nullopt is SQL NULL.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

class PgConnection {
 public:
  explicit PgConnection(PGconn* conn) : conn_(conn) {}
  PgConnection(PgConnection&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  PgConnection& operator=(PgConnection&& other) noexcept;
  ~PgConnection();  // orderly close (PQfinish)

  PGconn* get() const { return conn_; }
  // Runs plain SQL text (simple query protocol), results discarded.
  void execute(std::string_view sql, const Bound& bound = {});
  // Runs plain SQL text and collects every row of the last result as text.
  std::vector<Row> query(std::string_view sql, const Bound& bound = {});
  // One statement with text parameters $1, $2, … (extended protocol).
  std::vector<Row> query_params(std::string_view sql, const std::vector<Cell>& params,
                                const Bound& bound = {});
  // Closes at once: no Terminate message is sent.
  void close_hard();

 private:
  PGconn* conn_;
};

class MysqlConnection {
 public:
  MysqlConnection(MYSQL* conn, MysqlFlavor flavor) : conn_(conn), flavor_(flavor) {}
  MysqlConnection(MysqlConnection&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), flavor_(other.flavor_) {}
  MysqlConnection& operator=(MysqlConnection&& other) noexcept;
  ~MysqlConnection();  // orderly close (mysql_close)

  // Opened in non-blocking mode (MYSQL_OPT_NONBLOCK): use the *_start/*_cont
  // calls with wait_fd on mysql_get_socket, or the helpers below.
  MYSQL* get() const { return conn_; }
  MysqlFlavor flavor() const { return flavor_; }
  void execute(std::string_view sql, const Bound& bound = {});
  std::vector<Row> query(std::string_view sql, const Bound& bound = {});
  // A prepared statement with text parameters bound to its "?" markers.
  std::vector<Row> query_params(std::string_view sql, const std::vector<Cell>& params,
                                const Bound& bound = {});
  // Closes at once: pending and later reads and writes fail, no goodbye.
  void close_hard();

 private:
  MYSQL* conn_;
  MysqlFlavor flavor_;
};

class SqliteConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  SqliteConnection(SqliteConnection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  ~SqliteConnection();

  // Opened with the full mutex (serialized threading mode).
  sqlite3* get() const { return db_; }
  void execute(std::string_view sql);
  // Every row of one statement, each value as its text (NULL as nullopt).
  std::vector<Row> query(std::string_view sql);
  void close_hard();

 private:
  sqlite3* db_;
};

// A PostgreSQL or MySQL session together with the tunnel that carries it.
// Statements go to `conn`; the tunnel is never touched by them. Dropping it
// closes the connection first and ends the tunnel second.
template <class Conn>
class RoutedConnection {
 public:
  RoutedConnection(Conn conn, tunnel::Tunnel tunnel) : tunnel(std::move(tunnel)), conn(std::move(conn)) {}
  RoutedConnection(RoutedConnection&&) noexcept = default;
  RoutedConnection& operator=(RoutedConnection&& other) noexcept {
    if (this != &other) {
      conn = std::move(other.conn);  // the old connection closes before its tunnel goes
      tunnel = std::move(other.tunnel);
    }
    return *this;
  }
  // Closes the connection at once, then ends the tunnel.
  void close_hard() {
    conn.close_hard();
    tunnel = tunnel::Tunnel();
  }

  void execute(std::string_view sql, const Bound& bound = {}) { conn.execute(sql, bound); }
  std::vector<Row> query(std::string_view sql, const Bound& bound = {}) { return conn.query(sql, bound); }
  std::vector<Row> query_params(std::string_view sql, const std::vector<Cell>& params,
                                const Bound& bound = {}) {
    return conn.query_params(sql, params, bound);
  }

  tunnel::Tunnel tunnel;  // declared first, so destroyed after the connection
  Conn conn;
};

using PgSession = RoutedConnection<PgConnection>;
using MysqlSession = RoutedConnection<MysqlConnection>;

// An open session; the alternatives are in Kind order.
class DbConnection {
 public:
  using Variant = std::variant<PgSession, MysqlSession, SqliteConnection>;
  explicit DbConnection(Variant session) : session_(std::move(session)) {}
  DbConnection(DbConnection&&) noexcept = default;
  DbConnection& operator=(DbConnection&&) noexcept = default;

  Kind kind() const { return Kind(session_.index()); }
  Variant& session() { return session_; }
  // Raw handles; null when the session is of another engine.
  PGconn* pg() const;
  MYSQL* mysql() const;
  sqlite3* sqlite() const;
  PgSession* as_pg() { return std::get_if<PgSession>(&session_); }
  MysqlSession* as_mysql() { return std::get_if<MysqlSession>(&session_); }
  SqliteConnection* as_sqlite() { return std::get_if<SqliteConnection>(&session_); }

  // "SELECT version()" (PostgreSQL, MySQL) or "SELECT sqlite_version()".
  std::string server_version(const Bound& bound = {});
  // The schemas a user may pick, in the server's order; SQLite: "main".
  std::vector<std::string> schemas(const Bound& bound = {});
  // Closes at once (no orderly goodbye), then drops the route. Never fails.
  void close_hard();

 private:
  Variant session_;
};

struct SessionOptions {
  // The limit of the network part; only tests shorten it.
  Clock::duration timeout = kConnectTimeout;
  // Requesting a stop abandons the opening (throws Interrupted(Stop)); what
  // was opened is dropped.
  std::stop_token stop;
};

// Opens a session for a profile with the given password ("" when none):
// reads the route secret when the route needs one, applies the transport
// rule, refuses verify-full through a relay, then connects the route and the
// database within the timeout and configures the session: read-only
// (PostgreSQL default_transaction_read_only and a 10 s statement_timeout,
// MySQL SET SESSION TRANSACTION READ ONLY, SQLite opened read-only with
// query_only) or writable (PostgreSQL statement_timeout 0).
DbConnection connect_session(App& app, const Profile& profile, const std::string& password, bool read_only,
                             const SessionOptions& options = {});

// Loads a saved profile, reads its password, and opens it read-only. A login
// refused when no password is saved becomes Auth "No password is saved for
// this connection. Enter it in Manage Connections and save."
DbConnection open_saved(App& app, std::string_view profile_id, const SessionOptions& options = {});

// Unencrypted modes ("disable", "prefer") only to loopback hosts (and proxies).
void check_transport(const Profile& profile);
bool is_loopback(std::string_view host);

// The driver-error conversions: Auth for SQLSTATE 28P01/28000, Timeout for
// 57014, Db "Database operation failed" for everything else.
Error pg_error(const PGresult* result);  // null: a client-side failure
Error mysql_client_error(MYSQL* conn);
Error sqlite_error(sqlite3* db, int code);

// ---- commands ----

// Both hold the profile lock for their whole read-modify-write, keychain work
// included, and answer the list as written. A password or route secret that
// is not given keeps the stored one.
std::vector<Profile> connection_save(App& app, const Profile& profile,
                                     const std::optional<std::string>& password,
                                     const std::optional<std::string>& route_secret);
std::vector<Profile> connection_delete(App& app, const std::string& id);

// connections_list, connection_save, connection_delete, test_connection, list_schemas.
void register_commands(CommandTable& table);

}  // namespace quarvel::connections
