// Opening database sessions: the transport rule, the route, the client
// connection under one deadline, and the session settings of each mode.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include "app.hpp"
#include "connections.hpp"
#include "session_io.hpp"
#include "ssh_config.hpp"

namespace quarvel::connections {

using session_io::my_drive;
using session_io::pg_flush;
using session_io::pg_next;
using session_io::PgResult;
using session_io::set_cloexec;

namespace {

// libpq reads ~/.pgpass when no password is given; the profile's password is
// the only one a session may use. Nothing can exist under /dev/null, so this
// file is never found.
constexpr const char* kNoPasswordFile = "/dev/null/none";

// Where a relayed session reaches its tunnel.
constexpr const char* kRelayHost = "127.0.0.1";

constexpr const char* kLoginRefused = "Database authentication failed";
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
  if (profile.ssl_mode != "disable" && profile.ssl_mode != "prefer") return;
  bool ok = is_loopback(profile.host);
  auto route = profile.route.kind;
  if (route == tunnel::Route::Kind::Socks5 || route == tunnel::Route::Kind::HttpConnect)
    ok = ok && is_loopback(profile.route.host);
  if (!ok) throw Error::db(kTransportRule);
}

// ---- driver errors ----

Error pg_error(const PGresult* result) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return Error::from_sqlstate(state ? state : "");
}

Error mysql_client_error(MYSQL* conn) {
  const char* state = conn ? mysql_sqlstate(conn) : nullptr;
  return Error::from_sqlstate(state ? state : "");
}

Error sqlite_error(sqlite3*, int) { return Error::db(kDbFailed); }

namespace {

bool sqlstate_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// With PQERRORS_SQLSTATE verbosity every server error in a connection's
// message reads "<severity>:  <SQLSTATE>"; a failure of libpq's own has no
// code. The last server error wins.
std::string sqlstate_of_connection(const char* message) {
  std::string found;
  std::string_view text(message ? message : "");
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto mark = line.rfind(":  ");
    if (mark == std::string_view::npos) continue;
    auto code = line.substr(mark + 3);
    if (code.size() == 5 && std::all_of(code.begin(), code.end(), sqlstate_char)) found = std::string(code);
  }
  return found;
}

Error pg_connect_error(PGconn* conn) {
  // libpq refuses by itself to log in without a password when the server
  // asks for one; that is a refused login like a wrong password.
  if (PQconnectionNeedsPassword(conn)) return Error::auth(kLoginRefused);
  return Error::from_sqlstate(sqlstate_of_connection(PQerrorMessage(conn)));
}

void ignore_notice(void*, const char*) {}

// ---- PostgreSQL statements ----

std::vector<Row> pg_collect(PGconn* c, const Bound& bound) {
  pg_flush(c, bound);
  std::vector<Row> rows;
  std::optional<Error> failure;
  while (PGresult* raw = pg_next(c, bound)) {
    PgResult result{raw};
    switch (PQresultStatus(raw)) {
      case PGRES_TUPLES_OK: {
        rows = session_io::pg_rows(raw);
        break;
      }
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        break;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        // A COPY would need a data stream these helpers do not offer; the
        // connection is left mid-protocol and must be dropped.
        throw Error::db(kDbFailed);
      default:
        if (!failure) failure = pg_error(raw);
        break;
    }
  }
  if (failure) throw *failure;
  return rows;
}

// ---- MySQL statements (non-blocking API) ----

void my_query(MYSQL* m, std::string_view sql, const Bound& bound) {
  int err = 0;
  int status = mysql_real_query_start(&err, m, sql.data(), static_cast<unsigned long>(sql.size()));
  my_drive(
      m, status, [&](int ready) { return mysql_real_query_cont(&err, m, ready); }, bound);
  if (err) throw mysql_client_error(m);
}

// Reads every result of the statement just run; keeps the rows of the first
// result set.
std::vector<Row> my_results(MYSQL* m, const Bound& bound) {
  std::vector<Row> rows;
  bool kept = false;
  for (;;) {
    MYSQL_RES* res = nullptr;
    int status = mysql_store_result_start(&res, m);
    my_drive(
        m, status, [&](int ready) { return mysql_store_result_cont(&res, m, ready); }, bound);
    if (res) {
      if (!kept) {
        unsigned n = mysql_num_fields(res);
        while (MYSQL_ROW r = mysql_fetch_row(res)) {
          unsigned long* lengths = mysql_fetch_lengths(res);
          Row row;
          row.reserve(n);
          for (unsigned j = 0; j < n; ++j) {
            if (r[j])
              row.emplace_back(std::string(r[j], lengths[j]));
            else
              row.emplace_back();
          }
          rows.push_back(std::move(row));
        }
        kept = true;
      }
      mysql_free_result(res);
    } else if (mysql_field_count(m) != 0) {
      throw mysql_client_error(m);
    }
    if (!mysql_more_results(m)) break;
    int err = 0;
    status = mysql_next_result_start(&err, m);
    my_drive(
        m, status, [&](int ready) { return mysql_next_result_cont(&err, m, ready); }, bound);
    if (err > 0) throw mysql_client_error(m);
    if (err < 0) break;
  }
  return rows;
}

struct MyStatement {
  MYSQL* m;
  MYSQL_STMT* s;
  const Bound& bound;
  ~MyStatement() {
    if (!s) return;
    my_bool ret = 0;
    try {
      int status = mysql_stmt_close_start(&ret, s);
      my_drive(
          m, status, [&](int ready) { return mysql_stmt_close_cont(&ret, s, ready); }, bound);
    } catch (...) {
      // The connection is past its bound and will be dropped; the statement
      // goes with it.
    }
  }
};

Error stmt_error(MYSQL_STMT* s) { return Error::from_sqlstate(mysql_stmt_sqlstate(s)); }

std::vector<Row> my_query_params(MYSQL* m, std::string_view sql, const std::vector<Cell>& params,
                                 const Bound& bound) {
  MyStatement st{m, mysql_stmt_init(m), bound};
  if (!st.s) throw mysql_client_error(m);
  int rc = 0;
  int status = mysql_stmt_prepare_start(&rc, st.s, sql.data(), static_cast<unsigned long>(sql.size()));
  my_drive(
      m, status, [&](int ready) { return mysql_stmt_prepare_cont(&rc, st.s, ready); }, bound);
  if (rc) throw stmt_error(st.s);
  if (mysql_stmt_param_count(st.s) != params.size()) throw Error::db(kDbFailed);

  std::vector<MYSQL_BIND> in(params.size());
  std::vector<unsigned long> in_lengths(params.size());
  std::vector<my_bool> in_null(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    in[i] = MYSQL_BIND{};
    in[i].buffer_type = MYSQL_TYPE_STRING;
    in_null[i] = !params[i].has_value();
    in_lengths[i] = params[i] ? static_cast<unsigned long>(params[i]->size()) : 0;
    in[i].buffer = params[i] ? const_cast<char*>(params[i]->data()) : nullptr;
    in[i].buffer_length = in_lengths[i];
    in[i].length = &in_lengths[i];
    in[i].is_null = &in_null[i];
  }
  if (!in.empty() && mysql_stmt_bind_param(st.s, in.data())) throw stmt_error(st.s);

  status = mysql_stmt_execute_start(&rc, st.s);
  my_drive(
      m, status, [&](int ready) { return mysql_stmt_execute_cont(&rc, st.s, ready); }, bound);
  if (rc) throw stmt_error(st.s);

  unsigned n = mysql_stmt_field_count(st.s);
  std::vector<Row> rows;
  if (n == 0) return rows;
  status = mysql_stmt_store_result_start(&rc, st.s);
  my_drive(
      m, status, [&](int ready) { return mysql_stmt_store_result_cont(&rc, st.s, ready); }, bound);
  if (rc) throw stmt_error(st.s);

  // Each cell is fetched as text in two steps: its length, then its bytes.
  std::vector<MYSQL_BIND> out(n);
  std::vector<unsigned long> out_lengths(n);
  std::vector<my_bool> out_null(n);
  for (unsigned j = 0; j < n; ++j) {
    out[j] = MYSQL_BIND{};
    out[j].buffer_type = MYSQL_TYPE_STRING;
    out[j].length = &out_lengths[j];
    out[j].is_null = &out_null[j];
  }
  if (mysql_stmt_bind_result(st.s, out.data())) throw stmt_error(st.s);
  for (;;) {
    int r = mysql_stmt_fetch(st.s);
    if (r == MYSQL_NO_DATA) break;
    if (r == 1) throw stmt_error(st.s);
    Row row;
    row.reserve(n);
    for (unsigned j = 0; j < n; ++j) {
      if (out_null[j]) {
        row.emplace_back();
        continue;
      }
      std::string cell(out_lengths[j], '\0');
      if (!cell.empty()) {
        MYSQL_BIND one{};
        one.buffer_type = MYSQL_TYPE_STRING;
        one.buffer = cell.data();
        one.buffer_length = static_cast<unsigned long>(cell.size());
        unsigned long got = 0;
        one.length = &got;
        if (mysql_stmt_fetch_column(st.s, &one, j, 0)) throw stmt_error(st.s);
      }
      row.emplace_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// ---- connection objects ----

PgConnection& PgConnection::operator=(PgConnection&& other) noexcept {
  if (this != &other) {
    if (conn_) PQfinish(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
  }
  return *this;
}

PgConnection::~PgConnection() {
  if (conn_) PQfinish(conn_);
}

void PgConnection::execute(std::string_view sql, const Bound& bound) { query(sql, bound); }

std::vector<Row> PgConnection::query(std::string_view sql, const Bound& bound) {
  std::string text(sql);
  if (!PQsendQuery(conn_, text.c_str())) throw pg_error(nullptr);
  return pg_collect(conn_, bound);
}

std::vector<Row> PgConnection::query_params(std::string_view sql, const std::vector<Cell>& params,
                                            const Bound& bound) {
  std::string text(sql);
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryParams(conn_, text.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr,
                         0))
    throw pg_error(nullptr);
  return pg_collect(conn_, bound);
}

void PgConnection::close_hard() {
  if (!conn_) return;
  // With the socket shut, PQfinish's goodbye cannot reach the server.
  if (int fd = PQsocket(conn_); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  PQfinish(conn_);
  conn_ = nullptr;
}

MysqlConnection& MysqlConnection::operator=(MysqlConnection&& other) noexcept {
  if (this != &other) {
    if (conn_) mysql_close(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
    flavor_ = other.flavor_;
  }
  return *this;
}

MysqlConnection::~MysqlConnection() {
  if (conn_) mysql_close(conn_);
}

void MysqlConnection::execute(std::string_view sql, const Bound& bound) {
  my_query(conn_, sql, bound);
  my_results(conn_, bound);
}

std::vector<Row> MysqlConnection::query(std::string_view sql, const Bound& bound) {
  my_query(conn_, sql, bound);
  return my_results(conn_, bound);
}

std::vector<Row> MysqlConnection::query_params(std::string_view sql, const std::vector<Cell>& params,
                                               const Bound& bound) {
  return my_query_params(conn_, sql, params, bound);
}

void MysqlConnection::close_hard() {
  if (!conn_) return;
  // Every later read and write fails at once, so mysql_close says no goodbye.
  if (mysql_get_socket(conn_) != MARIADB_INVALID_SOCKET) mariadb_cancel(conn_);
  mysql_close(conn_);
  conn_ = nullptr;
}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SqliteConnection::~SqliteConnection() {
  if (db_) sqlite3_close_v2(db_);
}

void SqliteConnection::execute(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  sqlite3_free(message);
  if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
}

std::vector<Row> SqliteConnection::query(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
  std::vector<Row> rows;
  int n = sqlite3_column_count(stmt);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row;
    for (int j = 0; j < n; ++j) {
      if (sqlite3_column_type(stmt, j) == SQLITE_NULL) {
        row.emplace_back();
      } else {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, j));
        row.emplace_back(std::string(text ? text : "", std::size_t(sqlite3_column_bytes(stmt, j))));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw sqlite_error(db_, rc);
  return rows;
}

void SqliteConnection::close_hard() {
  if (!db_) return;
  sqlite3_interrupt(db_);
  sqlite3_close_v2(db_);
  db_ = nullptr;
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
  auto* s = std::get_if<SqliteConnection>(&session_);
  return s ? s->get() : nullptr;
}

namespace {

std::string single_text(const std::vector<Row>& rows) {
  if (rows.empty() || rows[0].empty() || !rows[0][0]) throw Error::db(kDbFailed);
  return *rows[0][0];
}

}  // namespace

std::string DbConnection::server_version(const Bound& bound) {
  if (auto* s = as_pg()) return single_text(s->query("SELECT version()", bound));
  if (auto* s = as_mysql()) return single_text(s->query("SELECT version()", bound));
  return single_text(as_sqlite()->query("SELECT sqlite_version()"));
}

std::vector<std::string> DbConnection::schemas(const Bound& bound) {
  std::vector<Row> rows;
  if (auto* s = as_pg()) {
    rows = s->query(
        "SELECT nspname::text FROM pg_catalog.pg_namespace WHERE nspname NOT LIKE 'pg\\_%' AND nspname <> "
        "'information_schema' ORDER BY nspname",
        bound);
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

// ---- opening ----

namespace {

const char* pg_ssl_mode(std::string_view mode) {
  for (const char* m : {"disable", "prefer", "require", "verify-ca", "verify-full"})
    if (mode == m) return m;
  return nullptr;
}

PgConnection connect_pg(const Profile& p, const std::string& password, const tunnel::Tunnel& tunnel,
                        const Bound& bound) {
  const char* sslmode = pg_ssl_mode(p.ssl_mode);
  // Through a route the client talks TLS to the server over the tunnel's
  // loopback endpoint: libpq ignores sslmode on Unix sockets.
  std::string host = tunnel.has_relay() ? std::string(kRelayHost) : bare_host(p.host);
  std::string port = std::to_string(tunnel.has_relay() ? tunnel.local_port : p.port);
  const char* keys[] = {"host",    "port",     "dbname",          "user", "password",
                        "sslmode", "passfile", "client_encoding", nullptr};
  const char* values[] = {host.c_str(),    port.c_str(),     p.database.c_str(),
                          p.user.c_str(),  password.c_str(), sslmode,
                          kNoPasswordFile, "UTF8",           nullptr};
  PGconn* raw = PQconnectStartParams(keys, values, 0);
  if (!raw) throw Error::db(kDbFailed);
  PgConnection conn(raw);
  if (PQstatus(raw) == CONNECTION_BAD) throw pg_connect_error(raw);
  // Server errors then carry their SQLSTATE in the message (see pg_connect_error).
  PQsetErrorVerbosity(raw, PQERRORS_SQLSTATE);
  PQsetNoticeProcessor(raw, ignore_notice, nullptr);
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) throw pg_connect_error(raw);
    wait_fd(PQsocket(raw), state == PGRES_POLLING_READING ? POLLIN : POLLOUT, bound);
    state = PQconnectPoll(raw);
  }
  if (PQsetnonblocking(raw, 1) != 0) throw Error::db(kDbFailed);
  return conn;
}

// OpenSSL's default trust store, as its own tools find it: SSL_CERT_FILE or
// SSL_CERT_DIR when set, the system directory otherwise.
void my_trust_store(MYSQL* m) {
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    mysql_options(m, MYSQL_OPT_SSL_CA, file);
  } else if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    mysql_options(m, MYSQL_OPT_SSL_CAPATH, dir);
  } else {
    mysql_options(m, MYSQL_OPT_SSL_CAPATH, "/etc/ssl/certs");
  }
}

MysqlConnection connect_mysql(const Profile& p, const std::string& password, const tunnel::Tunnel& tunnel,
                              const Bound& bound) {
  const std::string& mode = p.ssl_mode;
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw Error::db(kDbFailed);
  struct Abandon {  // a half-open connection goes without a goodbye
    MYSQL* m;
    ~Abandon() {
      if (m) MysqlConnection(m, MysqlFlavor::Mysql).close_hard();
    }
  } abandon{m};

  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  unsigned int no_local_files = 0;  // a server must never read the user's files
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned int protocol = MYSQL_PROTOCOL_TCP;  // TLS is negotiated over TCP only, through a route too
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  my_bool on = 1, off = 0;
  if (mode == "disable") {
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &off);
  } else if (mode == "prefer") {
    mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
  } else {
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
    if (mode != "require") my_trust_store(m);
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, mode == "verify-full" ? &on : &off);
  }

  std::string host = tunnel.has_relay() ? std::string(kRelayHost) : bare_host(p.host);
  unsigned int port = tunnel.has_relay() ? tunnel.local_port : p.port;
  MYSQL* connected = nullptr;
  int status = mysql_real_connect_start(&connected, m, host.c_str(), p.user.c_str(), password.c_str(),
                                        p.database.empty() ? nullptr : p.database.c_str(), port, nullptr, 0);
  my_drive(
      m, status, [&](int ready) { return mysql_real_connect_cont(&connected, m, ready); }, bound);
  if (!connected) throw mysql_client_error(m);
  set_cloexec(int(mysql_get_socket(m)));
  abandon.m = nullptr;
  return MysqlConnection(m, mariadb_connection(m) ? MysqlFlavor::Mariadb : MysqlFlavor::Mysql);
}

SqliteConnection open_sqlite(const Profile& p, bool read_only) {
  // A bare path only: "file:" names would be read as URIs (with options of
  // their own) and ":memory:" or "" as private databases.
  if (p.path.empty()) throw Error::db(kDbFailed);
  std::string path = p.path.front() == '/' ? p.path : "./" + p.path;
  sqlite3* db = nullptr;
  int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  SqliteConnection conn(db);
  if (rc != SQLITE_OK) throw sqlite_error(db, rc);
  if (read_only) conn.execute("PRAGMA query_only = ON");
  return conn;
}

DbConnection connect_with_route(const Profile& p, const std::string& password,
                                const std::optional<std::string>& secret, bool read_only, bool relay,
                                const Bound& bound, bool& route_ready) {
  tunnel::Tunnel tunnel =
      relay ? tunnel::open(p.route, p.host, p.port, secret, tunnel::session_ssh_options(), bound)
            : tunnel::Tunnel();
  route_ready = true;
  if (p.kind == Kind::Sqlite) return DbConnection(open_sqlite(p, read_only));

  if (!pg_ssl_mode(p.ssl_mode)) throw Error::db("Unsupported SSL mode");  // the tunnel closes on the way out
  // Both clients read a comma-separated host as several servers to try (the
  // MySQL one with a port per server): a profile names one host.
  if (!relay && p.host.find(',') != std::string::npos) throw Error::db("Invalid database host");
  auto route_failure = [&tunnel](const Error& client) -> Error {
    if (auto recorded = tunnel.take_error()) return Error(std::move(*recorded));
    return client;
  };

  if (p.kind == Kind::Postgres) {
    std::optional<PgConnection> conn;
    try {
      conn.emplace(connect_pg(p, password, tunnel, bound));
    } catch (const Error& e) {
      throw route_failure(e);
    }
    if (read_only) {
      conn->execute("SET default_transaction_read_only = on", bound);
      conn->execute("SET statement_timeout = '10s'", bound);
    } else {
      conn->execute("SET statement_timeout = 0", bound);
    }
    return DbConnection(PgSession(std::move(*conn), std::move(tunnel)));
  }

  std::optional<MysqlConnection> conn;
  try {
    conn.emplace(connect_mysql(p, password, tunnel, bound));
  } catch (const Error& e) {
    throw route_failure(e);
  }
  if (read_only) conn->execute("SET SESSION TRANSACTION READ ONLY", bound);
  return DbConnection(MysqlSession(std::move(*conn), std::move(tunnel)));
}

}  // namespace

DbConnection connect_session(App& app, const Profile& profile, const std::string& password, bool read_only,
                             const SessionOptions& options) {
  std::optional<std::string> secret;
  if (profile.route.needs_secret()) {
    try {
      secret = route_secret(app, profile);
    } catch (const Error&) {
      throw;
    } catch (const std::exception& e) {
      throw Error::db(std::string("Keychain task failed: ") + e.what());
    }
  }
  check_transport(profile);
  bool relay = profile.kind != Kind::Sqlite && profile.route.kind != tunnel::Route::Kind::Direct;
  if (relay && profile.ssl_mode == "verify-full") throw route::failure("Unsupported", kVerifyFullRelay);

  Bound bound = Bound::within(options.timeout, options.stop);
  bool route_ready = false;
  try {
    return connect_with_route(profile, password, secret, read_only, relay, bound, route_ready);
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

}  // namespace quarvel::connections
