#pragma once
// Opening database sessions for connection profiles: the transport rule, the
// route, the engine's connection under one deadline, and the session settings
// of each mode. Every live-database feature opens its session here: there is
// no pool, each operation opens a fresh session, uses it and drops it.
//
// Sessions are opened on a blocking-capable thread (a Task command's thread);
// nothing here may run on the main thread while a session opens.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/wait.hpp"
#include "connections/profiles.hpp"
#include "engines/mysql/connection.hpp"
#include "engines/postgres/connection.hpp"
#include "engines/rows.hpp"
#include "engines/sqlite/connection.hpp"
#include "tunnel/tunnel.hpp"

namespace quarvel::connections {

// The network part of opening a session (route and database) must finish
// within this.
inline constexpr std::chrono::seconds kConnectTimeout{10};

using engines::Cell;
using engines::Row;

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
      backend = other.backend;
    }
    return *this;
  }
  // Closes the connection at once, then ends the tunnel.
  void close_hard() {
    conn.close_hard();
    tunnel = tunnel::Tunnel();
  }
  // Says goodbye to the server within the bound (else closes at once), then
  // ends the tunnel.
  void close(const Bound& bound) {
    conn.close(bound);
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
  // The server's id of the connection, where it came with the session's
  // settings.
  std::optional<std::int64_t> backend;
};

using PgSession = RoutedConnection<engines::postgres::Connection>;
using MysqlSession = RoutedConnection<engines::mysql::Connection>;
using SqliteSession = engines::sqlite::Connection;

// An open session; the alternatives are in Kind order.
class DbConnection {
 public:
  using Variant = std::variant<PgSession, MysqlSession, SqliteSession>;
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
  SqliteSession* as_sqlite() { return std::get_if<SqliteSession>(&session_); }

  // "SELECT version()" (PostgreSQL, MySQL) or "SELECT sqlite_version()".
  std::string server_version(const Bound& bound = {});
  // The schemas a user may pick, in the server's order; SQLite: "main".
  std::vector<std::string> schemas(const Bound& bound = {});
  // Closes at once (no orderly goodbye), then drops the route. Never fails.
  void close_hard();
  // Says goodbye to the server within the bound, else closes at once; then
  // drops the route. Never fails.
  void close(const Bound& bound);

 private:
  Variant session_;
};

// The server's id of the session's connection (PostgreSQL pg_backend_pid(),
// read with the session's settings, MySQL CONNECTION_ID()); none for SQLite.
std::optional<std::int64_t> backend_id(DbConnection& db, const Bound& bound);
// Asks the server, from another session, to stop the statement that the
// connection `id` runs (pg_cancel_backend, KILL QUERY); SQLite: nothing.
void cancel_backend(DbConnection& db, std::int64_t id, const Bound& bound);

struct SessionOptions {
  // The limit of the network part; only tests shorten it.
  Clock::duration timeout = kConnectTimeout;
  // Requesting a stop abandons the opening (throws Interrupted(Stop)); what
  // was opened is dropped.
  std::stop_token stop;
  // The session is opened, used and closed by one thread, which nothing else
  // interrupts: SQLite then takes no lock around each call.
  bool one_thread = false;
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

}  // namespace quarvel::connections
