/*
 * Runs a MySQL or MariaDB session through the MariaDB client library's non-blocking calls. Each
 * start/cont pair is stepped by drive under the caller's Bound. connect sets the session's options
 * and its TLS rule, then hands a connected handle to Connection. execute, query and query_params
 * run inside guarded. They either send plain text and read its results, or take the
 * prepared-statement path, and they return each cell as text, or empty for NULL. The connection
 * keeps a result left unread, a statement awaiting resume and a cut_short_ flag. close, the
 * destructor and move-assignment look at these to choose between a full close and close_hard,
 * which cancels the socket first.
 */
#include "engines/mysql/connection.hpp"

#include <cstdlib>
#include <mutex>

#include "engines/mysql/io.hpp"

namespace quarvel::engines::mysql {

namespace {

constexpr const char* kDbFailed = "Database operation failed";

// Guards start_for_tests, which set_session_start_for_tests writes and every connect reads.
std::mutex start_mutex;
std::string start_for_tests;

std::string session_start() {
  std::lock_guard lock(start_mutex);
  return start_for_tests;
}

void send_query(MYSQL* m, std::string_view sql, const Bound& bound) {
  int err = 0;
  // drive steps the query through mysql_real_query_cont until it finishes within bound. Only after
  // that does err hold the outcome, and a non-zero value throws the client's error.
  int status = mysql_real_query_start(&err, m, sql.data(), static_cast<unsigned long>(sql.size()));
  drive(
      m, status, [&](int ready) { return mysql_real_query_cont(&err, m, ready); }, bound);
  if (err) throw client_error(m);
}

// Reads every result of the statement just run; keeps the rows of the first
// result set.
std::vector<Row> results(MYSQL* m, const Bound& bound) {
  std::vector<Row> rows;
  // kept turns true after the first result set. The sets that follow it, as from a multi-statement
  // text, are still stored and freed, so the connection is ready for the next command, but their
  // rows are dropped.
  bool kept = false;
  for (;;) {
    MYSQL_RES* res = nullptr;
    int status = mysql_store_result_start(&res, m);
    drive(
        m, status, [&](int ready) { return mysql_store_result_cont(&res, m, ready); }, bound);
    if (res) {
      if (!kept) {
        unsigned n = mysql_num_fields(res);
        while (MYSQL_ROW r = mysql_fetch_row(res)) {
          unsigned long* lengths = mysql_fetch_lengths(res);
          Row row;
          row.reserve(n);
          for (unsigned j = 0; j < n; ++j) {
            // A null pointer in the row is SQL NULL and becomes an empty cell. Otherwise the
            // length from mysql_fetch_lengths keeps any embedded zero bytes.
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
      throw client_error(m);
    }
    if (!mysql_more_results(m)) break;
    int err = 0;
    status = mysql_next_result_start(&err, m);
    drive(
        m, status, [&](int ready) { return mysql_next_result_cont(&err, m, ready); }, bound);
    // mysql_next_result reports 0 when another result follows, -1 when there are no more, and
    // above 0 on an error.
    if (err > 0) throw client_error(m);
    if (err < 0) break;
  }
  return rows;
}

std::vector<Row> query_with_params(MYSQL* m, std::string_view sql, const std::vector<Cell>& params,
                                   const Bound& bound) {
  Statement st(m, sql, bound);
  MYSQL_STMT* s = st.get();
  // A placeholder count that differs from the parameters given fails before binding, so each
  // placeholder gets exactly one value.
  if (mysql_stmt_param_count(s) != params.size()) throw Error::db(kDbFailed);

  std::vector<MYSQL_BIND> in(params.size());
  std::vector<unsigned long> in_lengths(params.size());
  std::vector<my_bool> in_null(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    in[i] = MYSQL_BIND{};
    in[i].buffer_type = MYSQL_TYPE_STRING;
    // Every parameter is sent as a string. in_lengths and in_null stay alive until execute,
    // because the bind points into them.
    in_null[i] = !params[i].has_value();
    in_lengths[i] = params[i] ? static_cast<unsigned long>(params[i]->size()) : 0;
    in[i].buffer = params[i] ? const_cast<char*>(params[i]->data()) : nullptr;
    in[i].buffer_length = in_lengths[i];
    in[i].length = &in_lengths[i];
    in[i].is_null = &in_null[i];
  }
  if (!in.empty() && mysql_stmt_bind_param(s, in.data())) throw statement_error(s);

  int rc = 0;
  int status = mysql_stmt_execute_start(&rc, s);
  drive(
      m, status, [&](int ready) { return mysql_stmt_execute_cont(&rc, s, ready); }, bound);
  if (rc) throw statement_error(s);

  unsigned n = mysql_stmt_field_count(s);
  std::vector<Row> rows;
  // A statement with no columns has no rows to store or fetch.
  if (n == 0) return rows;
  status = mysql_stmt_store_result_start(&rc, s);
  drive(
      m, status, [&](int ready) { return mysql_stmt_store_result_cont(&rc, s, ready); }, bound);
  if (rc) throw statement_error(s);

  // Each cell is fetched as text in two steps: its length, then its bytes.
  std::vector<MYSQL_BIND> out(n);
  std::vector<unsigned long> out_lengths(n);
  std::vector<my_bool> out_null(n);
  // No buffer is given here, so each fetch fills only the lengths and NULL flags; the bytes are
  // pulled column by column below.
  for (unsigned j = 0; j < n; ++j) {
    out[j] = MYSQL_BIND{};
    out[j].buffer_type = MYSQL_TYPE_STRING;
    out[j].length = &out_lengths[j];
    out[j].is_null = &out_null[j];
  }
  if (mysql_stmt_bind_result(s, out.data())) throw statement_error(s);
  for (;;) {
    int r = mysql_stmt_fetch(s);
    if (r == MYSQL_NO_DATA) break;
    // Only 1 is an error. A truncation report, which a non-empty cell gives with these empty
    // buffers, goes on to the per-column fetch.
    if (r == 1) throw statement_error(s);
    Row row;
    row.reserve(n);
    for (unsigned j = 0; j < n; ++j) {
      if (out_null[j]) {
        row.emplace_back();
        continue;
      }
      // The string is sized to the reported length, and mysql_stmt_fetch_column copies the bytes
      // into it from offset 0; an empty cell needs no second fetch.
      std::string cell(out_lengths[j], '\0');
      if (!cell.empty()) {
        MYSQL_BIND one{};
        one.buffer_type = MYSQL_TYPE_STRING;
        one.buffer = cell.data();
        one.buffer_length = static_cast<unsigned long>(cell.size());
        unsigned long got = 0;
        one.length = &got;
        if (mysql_stmt_fetch_column(s, &one, j, 0)) throw statement_error(s);
      }
      row.emplace_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// OpenSSL's default trust store, as its own tools find it: SSL_CERT_FILE or
// SSL_CERT_DIR when set, the system directory otherwise.
void use_trust_store(MYSQL* m) {
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    mysql_options(m, MYSQL_OPT_SSL_CA, file);
  } else if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    mysql_options(m, MYSQL_OPT_SSL_CAPATH, dir);
  } else {
    mysql_options(m, MYSQL_OPT_SSL_CAPATH, "/etc/ssl/certs");
  }
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // A connection with rows still unread, a statement awaiting resume or the cut-short flag set
    // is closed hard. Otherwise its handle is closed before other's is taken.
    if (unread_ || cut_short_ || resume_)
      close_hard();
    else if (conn_)
      mysql_close(conn_);
    // exchange leaves other with no handle and no unread result, so its destructor has nothing
    // left to free.
    conn_ = std::exchange(other.conn_, nullptr);
    flavor_ = other.flavor_;
    unread_ = std::exchange(other.unread_, nullptr);
    cut_short_ = other.cut_short_;
    resume_status_ = other.resume_status_;
    resume_ = std::move(other.resume_);
  }
  return *this;
}

Connection::~Connection() {
  if (unread_ || cut_short_ || resume_)
    close_hard();
  else if (conn_)
    mysql_close(conn_);
}

void Connection::execute(std::string_view sql, const Bound& bound) {
  guarded([&] {
    send_query(conn_, sql, bound);
    results(conn_, bound);
  });
}

std::vector<Row> Connection::query(std::string_view sql, const Bound& bound) {
  return guarded([&] {
    send_query(conn_, sql, bound);
    return results(conn_, bound);
  });
}

std::vector<Row> Connection::query_params(std::string_view sql, const std::vector<Cell>& params,
                                          const Bound& bound) {
  return guarded([&] { return query_with_params(conn_, sql, params, bound); });
}

void Connection::close(const Bound& bound) {
  if (!conn_) return;
  if (cut_short_) return close_hard();
  try {
    if (resume_) {
      // Finishes the statement left in progress before anything else is sent on the connection.
      drive(conn_, resume_status_, resume_, bound);
      resume_ = nullptr;
      // A statement that ended with rows: they are read below like any left unread.
      if (!unread_ && mysql_field_count(conn_) != 0) unread_ = mysql_use_result(conn_);
    }
    if (unread_) {
      int status = mysql_free_result_start(unread_);
      drive(
          conn_, status, [&](int ready) { return mysql_free_result_cont(unread_, ready); }, bound);
      unread_ = nullptr;
    }
    // Driven to its end, mysql_close_start sends the goodbye and frees the handle.
    int status = mysql_close_start(conn_);
    drive(
        conn_, status, [&](int ready) { return mysql_close_cont(conn_, ready); }, bound);
    conn_ = nullptr;  // the client library has freed it
  } catch (...) {
    // Any failure while finishing, freeing or closing falls back to the hard close, so the handle
    // is never left open.
    close_hard();
  }
}

bool Connection::backslash_escapes() const {
  unsigned int status = 0;
  // Reads the server status flags of the last reply; NO_BACKSLASH_ESCAPES among them follows the
  // session's sql_mode.
  mariadb_get_info(conn_, MARIADB_CONNECTION_SERVER_STATUS, &status);
  return !(status & SERVER_STATUS_NO_BACKSLASH_ESCAPES);
}

// A cipher name exists only when TLS was negotiated on this connection.
bool Connection::encrypted() const { return mysql_get_ssl_cipher(conn_) != nullptr; }

void Connection::close_hard() {
  if (unread_) {
    // The socket goes first, so that freeing the result reads nothing more.
    if (conn_) mariadb_cancel(conn_);
    mysql_free_result(std::exchange(unread_, nullptr));
  }
  if (!conn_) return;
  // Every later read and write fails at once, so mysql_close says no goodbye.
  if (mysql_get_socket(conn_) != MARIADB_INVALID_SOCKET) mariadb_cancel(conn_);
  mysql_close(conn_);
  conn_ = nullptr;
}

void set_session_start_for_tests(std::string sql) {
  std::lock_guard lock(start_mutex);
  start_for_tests = std::move(sql);
}

Connection connect(const Endpoint& e, const Bound& bound) {
  const SslRule& ssl = ssl_rule(e.ssl_mode);
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw Error::db(kDbFailed);
  struct Abandon {  // a half-open connection goes without a goodbye
    MYSQL* m;
    // Until connect succeeds, any throw below leaves m set, and this guard closes it hard.
    ~Abandon() {
      if (m) Connection(m, Flavor::Mysql).close_hard();
    }
  } abandon{m};

  // Makes the start/cont calls below return instead of blocking while they wait on the socket.
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  unsigned int no_local_files = 0;  // a server must never read the user's files
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned int protocol = MYSQL_PROTOCOL_TCP;  // TLS is negotiated over TCP only, through a route too
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  // A non-empty text set through set_session_start_for_tests runs as the session's first
  // statement.
  if (std::string start = session_start(); !start.empty())
    mysql_options(m, MYSQL_INIT_COMMAND, start.c_str());
  my_bool on = 1, off = 0;
  // Disabled turns enforcement off, and Preferred calls mysql_ssl_set with no files so that TLS is
  // tried. Enforced requires TLS, loads a trust store when the chain is checked, and verifies the
  // host name only when ssl.checks_host asks for it.
  switch (ssl.mysql) {
    case MysqlTls::Disabled:
      mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &off);
      break;
    case MysqlTls::Preferred:
      mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
      break;
    case MysqlTls::Enforced:
      mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
      if (ssl.checks_chain) use_trust_store(m);
      mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, ssl.checks_host ? &on : &off);
      break;
  }

  MYSQL* connected = nullptr;
  // An empty database connects with no database selected.
  int status =
      mysql_real_connect_start(&connected, m, e.host.c_str(), e.user.c_str(), e.password.c_str(),
                               e.database.empty() ? nullptr : e.database.c_str(), e.port, nullptr, 0);
  drive(
      m, status, [&](int ready) { return mysql_real_connect_cont(&connected, m, ready); }, bound);
  if (!connected) throw client_error(m);
  // Keeps the socket from being inherited by a program started through exec.
  set_cloexec(int(mysql_get_socket(m)));
  // Ownership passes to the returned Connection, so the guard no longer closes m.
  abandon.m = nullptr;
  // The flavor is read from the server this handle has just connected to.
  return Connection(m, mariadb_connection(m) ? Flavor::Mariadb : Flavor::Mysql);
}

}  // namespace quarvel::engines::mysql
