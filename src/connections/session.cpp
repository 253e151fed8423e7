// Opening database sessions: the transport rule, the route, the engine's
// connection under one deadline, and the session settings of each mode.
#include "connections/session.hpp"

#include <arpa/inet.h>

#include <cctype>

#include "connections/secrets.hpp"
#include "sql/like.hpp"
#include "tunnel/ssh_config.hpp"

namespace quarvel::connections {

namespace {

// Where a relayed session reaches its tunnel.
constexpr const char* kRelayHost = "127.0.0.1";

constexpr const char* kDbFailed = "Database operation failed";
constexpr const char* kTransportRule =
    "Unencrypted connections require both the DB host and any SOCKS5/HTTP proxy to be loopback; use require, "
    "verify-ca or verify-full";
constexpr const char* kVerifyFullRelay =
    "This driver cannot verify the original DB hostname through a local relay. Use a direct connection for "
    "verify-full.";

// IPv6 literals may be written in brackets in a profile; the clients want
// them bare.
std::string bare_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace

// ---- transport rule ----

bool is_loopback(std::string_view host) {
  if (host.size() == 9) {
    bool same = true;
    for (std::size_t i = 0; i < 9; ++i)
      same = same && std::tolower(static_cast<unsigned char>(host[i])) == "localhost"[i];
    if (same) return true;
  }
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

void check_transport(const Profile& profile) {
  if (profile.kind == Kind::Sqlite) return;
  // A text that names no mode passes here; the session refuses it later.
  const auto& mode = profile.ssl_mode.mode();
  if (!mode || !engines::ssl_rule(*mode).may_be_plain) return;
  bool ok = is_loopback(profile.host);
  auto route = profile.route.kind;
  if (route == tunnel::Route::Kind::Socks5 || route == tunnel::Route::Kind::HttpConnect)
    ok = ok && is_loopback(profile.route.host);
  if (!ok) throw Error::db(kTransportRule);
}

// ---- DbConnection ----

PGconn* DbConnection::pg() const {
  auto* s = std::get_if<PgSession>(&session_);
  return s ? s->conn.get() : nullptr;
}

MYSQL* DbConnection::mysql() const {
  auto* s = std::get_if<MysqlSession>(&session_);
  return s ? s->conn.get() : nullptr;
}

sqlite3* DbConnection::sqlite() const {
  auto* s = std::get_if<SqliteSession>(&session_);
  return s ? s->get() : nullptr;
}

std::string DbConnection::server_version(const Bound& bound) {
  if (auto* s = as_pg()) return engines::single_text(s->query("SELECT version()", bound));
  if (auto* s = as_mysql()) return engines::single_text(s->query("SELECT version()", bound));
  return engines::single_text(as_sqlite()->query("SELECT sqlite_version()"));
}

std::vector<std::string> DbConnection::schemas(const Bound& bound) {
  std::vector<Row> rows;
  if (auto* s = as_pg()) {
    static const std::string kSchemas = "SELECT nspname::text FROM pg_catalog.pg_namespace WHERE " +
                                        sql::not_like_prefix("nspname", "pg_") +
                                        " AND nspname <> 'information_schema' ORDER BY nspname";
    rows = s->query(kSchemas, bound);
  } else if (auto* s = as_mysql()) {
    rows = s->query(
        "SELECT CONVERT(SCHEMA_NAME USING utf8mb4) COLLATE utf8mb4_unicode_ci FROM "
        "information_schema.SCHEMATA "
        "WHERE SCHEMA_NAME NOT IN ('mysql','information_schema','performance_schema','sys') ORDER BY "
        "SCHEMA_NAME",
        bound);
  } else {
    return {"main"};
  }
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (auto& row : rows) {
    if (row.empty() || !row[0]) throw Error::db(kDbFailed);
    names.push_back(std::move(*row[0]));
  }
  return names;
}

void DbConnection::close_hard() {
  if (auto* s = as_pg()) return s->close_hard();
  if (auto* s = as_mysql()) return s->close_hard();
  as_sqlite()->close_hard();
}

void DbConnection::close(const Bound& bound) {
  if (auto* s = as_pg()) return s->close(bound);
  if (auto* s = as_mysql()) return s->close(bound);
  as_sqlite()->close_hard();
}

// ---- opening ----

namespace {

// The profile's server, or the tunnel's loopback endpoint: through a route
// the client talks TLS to the server over it, as libpq ignores sslmode on
// Unix sockets and MySQL negotiates TLS over TCP only.
engines::Endpoint endpoint(const Profile& p, engines::SslMode mode, const std::string& password,
                           const tunnel::Tunnel& tunnel) {
  engines::Endpoint e;
  e.host = tunnel.has_relay() ? std::string(kRelayHost) : bare_host(p.host);
  e.port = tunnel.has_relay() ? tunnel.local_port : p.port;
  e.database = p.database;
  e.user = p.user;
  e.password = password;
  e.ssl_mode = mode;
  return e;
}

// A mode that demands TLS refuses a session left unencrypted before
// anything is sent on it.
template <class Conn>
void refuse_plain_text(engines::SslMode mode, Conn& conn) {
  if (!engines::ssl_rule(mode).demands_tls || conn.encrypted()) return;
  conn.close_hard();
  throw Error::db(kDbFailed);
}

DbConnection connect_with_route(const Profile& p, const std::string& password,
                                const std::optional<std::string>& secret, bool read_only, bool relay,
                                bool one_thread, const Bound& bound, bool& route_ready) {
  tunnel::Tunnel tunnel =
      relay ? tunnel::open(p.route, p.host, p.port, secret, tunnel::session_ssh_options(), bound)
            : tunnel::Tunnel();
  route_ready = true;
  if (p.kind == Kind::Sqlite) return DbConnection(engines::sqlite::open(p.path, read_only, one_thread));

  if (!p.ssl_mode.mode()) throw Error::db("Unsupported SSL mode");  // the tunnel closes on the way out
  const engines::SslMode mode = *p.ssl_mode.mode();
  // Both clients read a comma-separated host as several servers to try (the
  // MySQL one with a port per server): a profile names one host.
  if (!relay && p.host.find(',') != std::string::npos) throw Error::db("Invalid database host");
  auto route_failure = [&tunnel](const Error& client) -> Error {
    if (auto recorded = tunnel.take_error()) return Error(std::move(*recorded));
    return client;
  };

  if (p.kind == Kind::Postgres) {
    std::optional<engines::postgres::Connection> conn;
    try {
      conn.emplace(engines::postgres::connect(endpoint(p, mode, password, tunnel), bound));
    } catch (const Error& e) {
      throw route_failure(e);
    }
    refuse_plain_text(mode, *conn);
    // One round trip for the settings and the connection's id, which a
    // cancel from a second session names: through a route each costs the
    // route's.
    const char* settings = read_only
                               ? "SET default_transaction_read_only = on; SET statement_timeout = '10s'; "
                                 "SELECT pg_catalog.pg_backend_pid()"
                               : "SET statement_timeout = 0; SELECT pg_catalog.pg_backend_pid()";
    auto id = conn->query(settings, bound);
    PgSession session(std::move(*conn), std::move(tunnel));
    session.backend = engines::parse_number<std::int32_t>(engines::single_text(id));
    return DbConnection(std::move(session));
  }

  std::optional<engines::mysql::Connection> conn;
  try {
    conn.emplace(engines::mysql::connect(endpoint(p, mode, password, tunnel), bound));
  } catch (const Error& e) {
    throw route_failure(e);
  }
  refuse_plain_text(mode, *conn);
  if (read_only) conn->execute("SET SESSION TRANSACTION READ ONLY", bound);
  return DbConnection(MysqlSession(std::move(*conn), std::move(tunnel)));
}

}  // namespace

DbConnection connect_session(App& app, const Profile& profile, const std::string& password, bool read_only,
                             const SessionOptions& options) {
  // A profile file edited by hand is read as it stands: the same rule as at saving.
  check_c_strings(profile);
  check_c_string(password);
  std::optional<std::string> secret;
  if (profile.route.needs_secret()) {
    try {
      secret = route_secret(app, profile);
      if (secret) check_c_string(*secret);
    } catch (const Error&) {
      throw;
    } catch (const std::exception& e) {
      throw Error::db(std::string("Keychain task failed: ") + e.what());
    }
  }
  check_transport(profile);
  bool relay = profile.kind != Kind::Sqlite && profile.route.kind != tunnel::Route::Kind::Direct;
  const auto& mode = profile.ssl_mode.mode();
  if (relay && mode && engines::ssl_rule(*mode).checks_host)
    throw route::failure("Unsupported", kVerifyFullRelay);

  Bound bound = Bound::within(options.timeout, options.stop);
  bool route_ready = false;
  try {
    return connect_with_route(profile, password, secret, read_only, relay, options.one_thread, bound,
                              route_ready);
  } catch (const Interrupted& e) {
    if (e.reason() == Interrupted::Reason::Stop) throw;
    if (route_ready)
      throw Error::timeout("Database connection timed out after 10 seconds (including route setup)");
    throw route::failure("Timeout", "Route connection timed out after 10 seconds");
  }
}

DbConnection open_saved(App& app, std::string_view profile_id, const SessionOptions& options) {
  Profile profile = saved_profile(app, profile_id);
  std::optional<std::string> saved;
  try {
    saved = password(app, profile);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error::db(std::string("Keychain task failed: ") + e.what());
  }
  try {
    return connect_session(app, profile, saved.value_or(std::string()), true, options);
  } catch (const Error& e) {
    // Only a login the server (or the client) refused for want of a password.
    if (!saved && e.kind() == ErrorKind::Auth && e.message() == kLoginRefused)
      throw Error::auth("No password is saved for this connection. Enter it in Manage Connections and save.");
    throw;
  }
}

std::optional<std::int64_t> backend_id(DbConnection& db, const Bound& bound) {
  if (auto* pg = db.as_pg()) {
    if (pg->backend) return pg->backend;
    return engines::parse_number<std::int32_t>(
        engines::single_text(pg->query("SELECT pg_backend_pid()", bound)));
  }
  if (auto* my = db.as_mysql())
    return static_cast<std::int64_t>(engines::parse_number<std::uint64_t>(
        engines::single_text(my->query("SELECT CONNECTION_ID()", bound))));
  return std::nullopt;
}

void cancel_backend(DbConnection& db, std::int64_t id, const Bound& bound) {
  if (auto* pg = db.as_pg()) {
    pg->query_params("SELECT pg_cancel_backend($1)", {std::to_string(static_cast<std::int32_t>(id))}, bound);
  } else if (auto* my = db.as_mysql()) {
    my->execute("KILL QUERY " + std::to_string(static_cast<std::uint64_t>(id)), bound);
  }
}

}  // namespace quarvel::connections
