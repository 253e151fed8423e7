#include "query.hpp"

#include <errmsg.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <thread>

#include "app.hpp"
#include "file.hpp"
#include "query_values.hpp"
#include "session_io.hpp"
#include "sql_tokens.hpp"

namespace quarvel::query {

using session_io::my_drive;
using session_io::pg_flush;
using session_io::pg_next;
using session_io::PgResult;

namespace {

constexpr const char* kCancelled = "Query cancelled";
constexpr const char* kDbFailed = "Database operation failed";
constexpr const char* kConnectTimedOut =
    "Connecting to the database did not finish within 20 seconds. If macOS asked for Keychain access, allow "
    "it "
    "and try again.";

Error cancelled_error() { return Error::db(kCancelled); }
Error timed_out() { return Error::timeout(std::string(kQueryTimedOut)); }

struct Running {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Cancellation>> queries;
};

// RUNNING: the process-wide registry, created on first use.
Running& running() {
  static Running registry;
  return registry;
}

// Runs `work` on a thread of its own and waits at most `limit` for it; past
// that, its stop token is stopped and it finishes (and cleans up) alone.
void run_bounded(Clock::duration limit, std::function<void(std::stop_token)> work) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::stop_source stop;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)]() mutable {
    try {
      work(shared->stop.get_token());
    } catch (...) {
      // Clean-up failures change nothing about the answer.
    }
    work = nullptr;  // whatever it held is released before "done"
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->cv.wait_for(lock, limit, [&] { return shared->done; })) shared->stop.request_stop();
}

}  // namespace

// ---- cancellation and registry ----

void Cancellation::raise() {
  cancelled_.store(true);
  stop_.request_stop();
  {
    std::lock_guard lock(mutex_);
    wakeup_ = true;
  }
  cv_.notify_all();
}

void Cancellation::raise_quietly() {
  cancelled_.store(true);
  stop_.request_stop();
}

bool Cancellation::take_wakeup() {
  std::lock_guard lock(mutex_);
  return std::exchange(wakeup_, false);
}

bool Cancellation::wait(Clock::time_point until, const std::function<bool()>& ready) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The cancellation is examined first.
    if (wakeup_) {
      wakeup_ = false;
      return true;
    }
    if (ready()) return false;
    if (cv_.wait_until(lock, until) == std::cv_status::timeout) {
      if (std::exchange(wakeup_, false)) return true;
      return false;
    }
  }
}

void Cancellation::notify() {
  std::lock_guard lock(mutex_);
  cv_.notify_all();
}

Registration::Registration(std::optional<std::string> id)
    : id_(std::move(id)), cancellation_(std::make_shared<Cancellation>()) {
  if (!id_) return;
  auto& registry = running();
  std::lock_guard lock(registry.mutex);
  if (registry.queries.count(*id_) != 0) throw Error::db("Query ID is already running");
  registry.queries.emplace(*id_, cancellation_);
}

Registration::~Registration() {
  cancellation_->raise();
  if (!id_) return;
  auto& registry = running();
  std::lock_guard lock(registry.mutex);
  auto it = registry.queries.find(*id_);
  if (it != registry.queries.end() && it->second == cancellation_) registry.queries.erase(it);
}

void cancel(const std::string& id) {
  auto& registry = running();
  std::lock_guard lock(registry.mutex);
  auto it = registry.queries.find(id);
  if (it != registry.queries.end()) it->second->raise();
}

// ---- sessions ----

Session::~Session() {
  if (unread) {
    // The socket goes first, so that freeing the result reads nothing more.
    if (MYSQL* m = db_.mysql()) mariadb_cancel(m);
    mysql_free_result(unread);
    unread = nullptr;
  }
  db_.close_hard();
}

namespace {

std::string single_cell(const std::vector<connections::Row>& rows) {
  if (rows.empty() || rows[0].empty() || !rows[0][0]) throw Error::db(kDbFailed);
  return *rows[0][0];
}

template <class T>
T parse_number(const std::string& text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) throw Error::db(kDbFailed);
  return value;
}

}  // namespace

std::optional<std::int64_t> backend_id(connections::DbConnection& db, const Bound& bound) {
  if (auto* pg = db.as_pg())
    return parse_number<std::int32_t>(single_cell(pg->query("SELECT pg_backend_pid()", bound)));
  if (auto* my = db.as_mysql())
    return static_cast<std::int64_t>(
        parse_number<std::uint64_t>(single_cell(my->query("SELECT CONNECTION_ID()", bound))));
  return std::nullopt;
}

void cancel_backend(connections::DbConnection& db, std::int64_t id, const Bound& bound) {
  if (auto* pg = db.as_pg()) {
    pg->query_params("SELECT pg_cancel_backend($1)", {std::to_string(static_cast<std::int32_t>(id))}, bound);
  } else if (auto* my = db.as_mysql()) {
    my->execute("KILL QUERY " + std::to_string(static_cast<std::uint64_t>(id)), bound);
  }
}

// ---- the frame ----

namespace detail {

void check_wakeup(Cancellation& cancellation) {
  if (cancellation.take_wakeup()) throw cancelled_error();
}

void settle(Clock::time_point deadline, Cancellation& cancellation, std::exception_ptr failure) {
  if (cancellation.take_wakeup()) throw cancelled_error();
  bool deadline_hit = false;
  bool stopped = false;
  std::optional<Error> error;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const Interrupted& e) {
      (e.reason() == Interrupted::Reason::Deadline ? deadline_hit : stopped) = true;
    } catch (const Error& e) {
      error = e;
    } catch (...) {
      error = Error::db(kDbFailed);
    }
  }
  if (deadline_hit || Clock::now() >= deadline) {
    cancellation.raise_quietly();
    throw timed_out();
  }
  if (stopped) throw cancelled_error();
  if (error) {
    if (error->kind() == ErrorKind::Timeout) cancellation.raise_quietly();
    throw *error;
  }
}

}  // namespace detail

json within_deadline(Clock::time_point deadline, Cancellation& cancellation,
                     const std::function<json(const Bound&)>& work) {
  return within_deadline_of<json>(deadline, cancellation, work);
}

namespace {

// The connect step: opening the session and reading its connection id run on
// a thread of their own, raced against the cancellation and 20 seconds.
std::unique_ptr<Session> connect_step(App& app, const std::string& profile_id,
                                      const std::shared_ptr<Cancellation>& cancellation) {
  struct Pending {
    std::mutex mutex;
    std::atomic<bool> done{false};
    bool abandoned = false;
    std::unique_ptr<Session> session;
    std::optional<Error> error;
    std::stop_source stop;
  };
  auto pending = std::make_shared<Pending>();
  std::thread([&app, profile_id, pending, cancellation] {
    std::unique_ptr<Session> session;
    std::optional<Error> error;
    try {
      connections::SessionOptions options;
      options.stop = pending->stop.get_token();
      session = std::make_unique<Session>(connections::open_saved(app, profile_id, options));
      session->backend =
          backend_id(session->db(), Bound{Clock::time_point::max(), pending->stop.get_token()});
    } catch (const Error& e) {
      error = e;
    } catch (const Interrupted&) {
      error = cancelled_error();
    } catch (const std::exception&) {
      error = Error::db(kDbFailed);
    }
    if (error) session.reset();  // a session whose id could not be read is dropped
    {
      std::lock_guard lock(pending->mutex);
      if (!pending->abandoned) {
        pending->session = std::move(session);
        pending->error = std::move(error);
      }
    }
    pending->done.store(true);
    cancellation->notify();
    // An abandoned session closes here, off the query's thread.
  }).detach();

  bool woken = cancellation->wait(Clock::now() + kConnectLimit, [&] { return pending->done.load(); });
  std::unique_ptr<Session> session;
  {
    std::lock_guard lock(pending->mutex);
    if (!woken && pending->done) {
      if (pending->error) throw *pending->error;
      return std::move(pending->session);
    }
    pending->abandoned = true;
    session = std::move(pending->session);
  }
  pending->stop.request_stop();
  session.reset();
  if (woken) throw cancelled_error();
  throw Error::timeout(kConnectTimedOut);
}

// Cancels the statement on the server through a second session.
void server_cancel(App& app, const std::string& profile_id, std::int64_t id) {
  run_bounded(kCleanupLimit, [&app, profile_id, id](std::stop_token stop) {
    connections::SessionOptions options;
    options.stop = stop;
    connections::DbConnection second = connections::open_saved(app, profile_id, options);
    try {
      cancel_backend(second, id, Bound{Clock::time_point::max(), stop});
    } catch (...) {
      // Ignored: the statement ends with its session anyway.
    }
    second.close_hard();
  });
}

}  // namespace

json run(App& app, const std::string& profile_id, const std::optional<std::string>& query_id,
         const Body& body) {
  Registration registration(query_id);
  const auto& cancellation = registration.cancellation();
  std::unique_ptr<Session> session = connect_step(app, profile_id, cancellation);

  auto deadline = Clock::now() + kQueryDeadline;
  std::optional<json> answer;
  std::optional<Error> failure;
  try {
    answer = within_deadline(deadline, *cancellation,
                             [&](const Bound& bound) { return body(*session, *cancellation, bound); });
  } catch (const Error& e) {
    failure = e;
  }

  if ((cancellation->cancelled() || cancellation->early_stop.load()) && session->backend)
    server_cancel(app, profile_id, *session->backend);
  cancellation->raise();
  auto closing = std::make_shared<std::unique_ptr<Session>>(std::move(session));
  run_bounded(kCleanupLimit, [closing](std::stop_token) { closing->reset(); });

  if (failure) throw *failure;
  return std::move(*answer);
}

// ---- read-only execution ----

void QueryResult::start_rows() {
  text = "{\"columns\":[";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) text += ',';
    text += "{\"name\":";
    append_json_string(text, columns[i].name);
    text += ",\"type\":";
    append_json_string(text, columns[i].type);
    text += '}';
  }
  text += "],\"rows\":[";
  rows_begin = text.size();
}

std::string QueryResult::take_json_text() && {
  std::string out = std::move(text);
  out += "],\"truncated\":";
  out += truncated ? "true" : "false";
  out += ",\"elapsedMs\":" + std::to_string(elapsed_ms) + "}";
  return out;
}

json QueryResult::rows_json() const { return json::parse("[" + text.substr(rows_begin) + "]"); }

namespace {

void begin_row(QueryResult& r) {
  if (r.row_count) r.text += ',';
  r.text += '[';
}

// Room for the rows to come is guessed from the first one: growing a large
// result by doubling would copy it again and again.
constexpr std::size_t kReserveCap = std::size_t(64) << 20;

void end_row(QueryResult& r, std::uint64_t limit) {
  r.text += ']';
  if (++r.row_count != 1 || limit < 2) return;
  // A quarter more than the first row's size, since later values tend to
  // be longer (growing ids, say).
  std::size_t per_row = (r.text.size() - r.rows_begin + 1) * 5 / 4;
  std::size_t rows = limit > kReserveCap / per_row ? kReserveCap / per_row : std::size_t(limit);
  r.text.reserve(r.text.size() + per_row * rows);
}

// ---- PostgreSQL ----

// Reads every result of the command just sent; the first failure is thrown
// after the connection is idle again.
std::vector<std::unique_ptr<PgResult>> pg_all(PGconn* c, const Bound& bound) {
  pg_flush(c, bound);
  std::vector<std::unique_ptr<PgResult>> out;
  std::optional<Error> failure;
  while (PGresult* raw = pg_next(c, bound)) {
    auto result = std::make_unique<PgResult>();
    result->raw = raw;
    ExecStatusType status = PQresultStatus(raw);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failure)
      failure = connections::pg_error(raw);
    out.push_back(std::move(result));
  }
  if (failure) throw *failure;
  return out;
}

DriverError pg_driver_error(const PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const char* message = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return {state != nullptr, state ? state : "", message ? message : "", 0};
}

// Type names of the columns, from the catalog for types that are not built in.
std::vector<std::string> pg_type_names(connections::PgSession& pg, const std::vector<unsigned>& oids,
                                       const Bound& bound) {
  std::vector<std::string> names(oids.size());
  std::string unknown;
  for (std::size_t i = 0; i < oids.size(); ++i) {
    auto builtin = pg_builtin_type_name(oids[i]);
    if (!builtin.empty()) {
      names[i] = builtin;
    } else {
      unknown += (unknown.empty() ? "{" : ",") + std::to_string(oids[i]);
    }
  }
  if (unknown.empty()) return names;
  auto rows = pg.query_params(
      "SELECT t.oid::text, t.typname::text, e.oid::text, e.typname::text FROM pg_catalog.pg_type t "
      "LEFT JOIN pg_catalog.pg_type e ON e.oid = t.typelem AND e.typarray = t.oid WHERE t.oid = "
      "ANY($1::oid[])",
      {unknown + "}"}, bound);
  std::map<unsigned, std::string> found;
  for (const auto& row : rows) {
    if (row.size() != 4 || !row[0] || !row[1]) throw Error::db(kDbFailed);
    std::string name = *row[1];
    if (row[2] && row[3]) {
      auto element = pg_builtin_type_name(parse_number<unsigned>(*row[2]));
      name = (element.empty() ? *row[3] : std::string(element)) + "[]";
    }
    found[parse_number<unsigned>(*row[0])] = name;
  }
  for (std::size_t i = 0; i < oids.size(); ++i)
    if (names[i].empty()) names[i] = found.count(oids[i]) ? found[oids[i]] : std::to_string(oids[i]);
  return names;
}

QueryResult pg_fetch(connections::PgSession& pg, const std::string& sql, std::uint64_t limit, bool describe,
                     std::atomic<bool>& early_stop, const Bound& bound) {
  PGconn* c = pg.conn.get();
  QueryResult result;
  if (describe) {
    // The server prepares the statement without running it.
    if (!PQsendPrepare(c, "", sql.c_str(), 0, nullptr)) throw connections::pg_error(nullptr);
    pg_all(c, bound);
    if (!PQsendDescribePrepared(c, "")) throw connections::pg_error(nullptr);
    auto described = pg_all(c, bound);
    if (described.empty()) throw Error::db(kDbFailed);
    const PGresult* d = described.back()->raw;
    std::vector<unsigned> oids;
    for (int i = 0; i < PQnfields(d); ++i) oids.push_back(PQftype(d, i));
    auto types = pg_type_names(pg, oids, bound);
    for (int i = 0; i < PQnfields(d); ++i) result.columns.push_back({PQfname(d, i), types[std::size_t(i)]});
  }

  result.start_rows();
  // One statement through the extended protocol, which runs exactly one:
  // a text the server read as two could never run the second.
  if (!PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
    throw connections::pg_error(nullptr);
  PQsetSingleRowMode(c);
  pg_flush(c, bound);

  std::vector<ValueRule> rules;
  std::vector<bool> bytea;
  std::optional<Error> failure;
  std::uint64_t kept = 0;
  while (PGresult* raw = pg_next(c, bound)) {
    PgResult row{raw};
    switch (PQresultStatus(raw)) {
      case PGRES_SINGLE_TUPLE: {
        bound.check();
        if (kept == limit) {
          // One row more than the limit: the rest is abandoned, and the
          // clean-up cancels the statement on the server.
          result.truncated = true;
          early_stop.store(true);
          return result;
        }
        int n = PQnfields(raw);
        if (rules.empty()) {
          for (int i = 0; i < n; ++i) {
            unsigned oid = PQftype(raw, i);
            rules.push_back(value_rule(pg_builtin_type_name(oid)));
            bytea.push_back(oid == 17);
          }
        }
        begin_row(result);
        for (int i = 0; i < n; ++i) {
          if (i) result.text += ',';
          append_pg_value(result.text, raw, 0, i, rules[std::size_t(i)], bytea[std::size_t(i)]);
        }
        end_row(result, limit);
        ++kept;
        break;
      }
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        break;
      default:
        if (!failure) failure = query_error(pg_driver_error(raw));
        break;
    }
  }
  if (failure) throw *failure;
  return result;
}

// ---- MySQL (the session is in non-blocking mode) ----

DriverError my_driver_error(MYSQL* m) {
  unsigned code = mysql_errno(m);
  // Error numbers from 2000 are the client library's own.
  return {code != 0 && code < CR_MIN_ERROR, mysql_sqlstate(m), mysql_error(m), code};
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
      // Past its bound the session is dropped, and the statement with it.
    }
  }
};

QueryResult my_fetch(Session& session, const std::string& sql, std::uint64_t limit, bool describe,
                     std::atomic<bool>& early_stop, const Bound& bound) {
  MYSQL* m = session.db().mysql();
  QueryResult result;
  if (describe) {
    MyStatement st{m, mysql_stmt_init(m), bound};
    if (!st.s) throw connections::mysql_client_error(m);
    int rc = 0;
    int status = mysql_stmt_prepare_start(&rc, st.s, sql.data(), static_cast<unsigned long>(sql.size()));
    my_drive(
        m, status, [&](int ready) { return mysql_stmt_prepare_cont(&rc, st.s, ready); }, bound);
    if (rc) throw Error::from_sqlstate(mysql_stmt_sqlstate(st.s));
    if (MYSQL_RES* meta = mysql_stmt_result_metadata(st.s)) {
      unsigned n = mysql_num_fields(meta);
      MYSQL_FIELD* f = mysql_fetch_fields(meta);
      for (unsigned i = 0; i < n; ++i)
        result.columns.push_back({std::string(f[i].name, f[i].name_length),
                                  mysql_type_name(f[i].type, f[i].length, f[i].flags, f[i].charsetnr)});
      mysql_free_result(meta);
    }
  }

  result.start_rows();
  int err = 0;
  int status = mysql_real_query_start(&err, m, sql.data(), static_cast<unsigned long>(sql.size()));
  my_drive(
      m, status, [&](int ready) { return mysql_real_query_cont(&err, m, ready); }, bound);
  if (err) throw query_error(my_driver_error(m));
  MYSQL_RES* res = mysql_use_result(m);
  if (!res) {
    if (mysql_field_count(m) == 0) return result;
    throw query_error(my_driver_error(m));
  }
  // A result left unread stays with the session until its socket is gone:
  // freeing it now would read every remaining row.
  struct Holder {
    Session& session;
    MYSQL_RES* res;
    bool finished = false;
    ~Holder() {
      if (finished)
        mysql_free_result(res);
      else
        session.unread = res;
    }
  } holder{session, res};

  unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* f = mysql_fetch_fields(res);
  std::vector<bool> binary;
  std::vector<ValueRule> rules;
  for (unsigned i = 0; i < n; ++i) {
    std::string type = mysql_type_name(f[i].type, f[i].length, f[i].flags, f[i].charsetnr);
    binary.push_back(mysql_binary_type(type));
    rules.push_back(value_rule(type));
  }
  std::uint64_t kept = 0;
  for (;;) {
    MYSQL_ROW row = nullptr;
    status = mysql_fetch_row_start(&row, res);
    my_drive(
        m, status, [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); }, bound);
    if (!row) {
      if (mysql_errno(m)) throw query_error(my_driver_error(m));
      holder.finished = true;
      return result;
    }
    bound.check();
    if (kept == limit) {
      result.truncated = true;
      early_stop.store(true);
      return result;
    }
    unsigned long* lengths = mysql_fetch_lengths(res);
    begin_row(result);
    for (unsigned i = 0; i < n; ++i) {
      if (i) result.text += ',';
      append_mysql_value(result.text, row[i], lengths[i], binary[i], rules[i]);
    }
    end_row(result, limit);
    ++kept;
  }
}

// ---- SQLite ----

struct Progress {
  std::shared_ptr<Cancellation> cancellation;
  Clock::time_point deadline;
};

int on_progress(void* data) {
  auto* p = static_cast<Progress*>(data);
  return (p->cancellation->cancelled() || Clock::now() >= p->deadline) ? 1 : 0;
}

struct LiteStatement {
  sqlite3_stmt* s = nullptr;
  ~LiteStatement() { sqlite3_finalize(s); }
};

QueryResult lite_fetch(sqlite3* db, const std::string& sql, std::uint64_t limit, bool describe,
                       std::atomic<bool>& early_stop, const Bound& bound) {
  LiteStatement st;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &st.s, &tail);
  if (rc != SQLITE_OK) throw connections::sqlite_error(db, rc);
  // SQLite runs only the first statement it reads; anything but blanks and
  // comments after it means it read the text otherwise than the validation.
  std::string_view rest(tail ? tail : "", tail ? sql.data() + sql.size() - tail : 0);
  auto tokens = sql::sql_tokens(rest, Kind::Sqlite);
  if (!st.s ||
      std::any_of(tokens.begin(), tokens.end(), [](const sql::Token& t) { return !sql::is_trivia(t.kind); }))
    throw Error::db("Exactly one SQL statement is required");
  if (!sqlite3_stmt_readonly(st.s)) throw Error::db("Only SELECT queries (including WITH) are supported");

  QueryResult result;
  int n = sqlite3_column_count(st.s);
  if (describe)
    for (int i = 0; i < n; ++i)
      result.columns.push_back(
          {sqlite3_column_name(st.s, i), sqlite_declared_class(sqlite3_column_decltype(st.s, i))});
  result.start_rows();
  std::uint64_t kept = 0;
  for (;;) {
    rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) return result;
    if (rc != SQLITE_ROW) throw query_error(DriverError{});
    bound.check();
    if (kept == limit) {
      result.truncated = true;
      early_stop.store(true);
      return result;
    }
    begin_row(result);
    for (int i = 0; i < n; ++i) {
      if (i) result.text += ',';
      append_sqlite_value(result.text, st.s, i);
    }
    end_row(result, limit);
    ++kept;
  }
}

sql::LexMode lex_mode(Session& session) {
  sql::LexMode mode;
  if (MYSQL* m = session.db().mysql()) {
    unsigned int status = 0;
    mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_STATUS, &status);
    mode.mysql_backslash_escapes = !(status & SERVER_STATUS_NO_BACKSLASH_ESCAPES);
  }
  return mode;
}

}  // namespace

void prepare(Session& session, Cancellation& cancellation, const Bound& bound) {
  auto& db = session.db();
  if (auto* pg = db.as_pg()) {
    pg->execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", bound);
    // The server must read the text the way the validation read it.
    const char* scs = PQparameterStatus(pg->conn.get(), "standard_conforming_strings");
    if (!scs || std::string_view(scs) != "on")
      pg->execute("SET LOCAL standard_conforming_strings = on", bound);
    return;
  }
  if (auto* my = db.as_mysql()) {
    // MariaDB has no MAX_EXECUTION_TIME; max_statement_time is its
    // counterpart, in seconds.
    if (my->conn.flavor() == connections::MysqlFlavor::Mariadb)
      my->execute("SET SESSION max_statement_time=11", bound);
    else
      my->execute("SET SESSION MAX_EXECUTION_TIME=11000", bound);
    my->execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", bound);
    my->execute("START TRANSACTION READ ONLY", bound);
    return;
  }
  auto progress = std::make_shared<Progress>(Progress{cancellation.shared_from_this(), bound.deadline});
  sqlite3_limit(db.sqlite(), SQLITE_LIMIT_LENGTH, kSqliteValueLimit);
  sqlite3_progress_handler(db.sqlite(), kProgressSteps, on_progress, progress.get());
  session.progress = progress;  // the previous handler's state goes only now
}

QueryResult fetch_result(Session& session, const std::string& sql, std::uint64_t limit, bool describe,
                         std::atomic<bool>& early_stop, const Bound& bound) {
  auto& db = session.db();
  if (auto* pg = db.as_pg()) return pg_fetch(*pg, sql, limit, describe, early_stop, bound);
  if (db.as_mysql()) return my_fetch(session, sql, limit, describe, early_stop, bound);
  return lite_fetch(db.sqlite(), sql, limit, describe, early_stop, bound);
}

QueryResult execute(Session& session, const std::string& sql, std::uint64_t limit, Cancellation& cancellation,
                    const Bound& bound) {
  if (limit == 0) throw Error::db("Row limit must be positive");
  sql::validate(sql, session.kind(), lex_mode(session));
  auto start = Clock::now();
  auto deadline = std::min(start + kQueryDeadline, bound.deadline);
  QueryResult result = within_deadline_of<QueryResult>(deadline, cancellation, [&](const Bound& b) {
    prepare(session, cancellation, b);
    return fetch_result(session, sql, limit, true, cancellation.early_stop, b);
  });
  result.elapsed_ms =
      std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return result;
}

// ---- commands ----

void register_commands(CommandTable& table) {
  table.add({"query_readonly", Executor::Task, [](const Args& args, App& app) -> json {
               std::string profile = args.string("profileId");
               std::string sql = args.string("sql");
               std::uint64_t limit = args.optional("limit", shape::unsigned_integer).value_or(kDefaultLimit);
               auto query_id = args.optional_string("queryId");
               return run(app, profile, query_id, [&](Session& s, Cancellation& c, const Bound& b) {
                 std::string text = execute(s, sql, limit, c, b).take_json_text();
                 return raw_json(std::move(text));
               });
             }});
  table.add({"query_cancel", Executor::Main, [](const Args& args, App&) -> json {
               cancel(args.string("queryId"));
               return nullptr;
             }});
  table.add({"table_preview", Executor::Task, [](const Args& args, App& app) -> json {
               std::string profile = args.string("profileId");
               std::string name = args.string("table");
               std::uint64_t limit =
                   args.optional("limit", shape::unsigned_integer).value_or(kDefaultPreviewLimit);
               auto query_id = args.optional_string("queryId");
               return run(app, profile, query_id, [&](Session& s, Cancellation& c, const Bound& b) {
                 QueryTable t = verified_table(s, name, b);
                 bool mysql = s.kind() == Kind::Mysql;
                 std::string sql = "SELECT * FROM " + table_name(t, mysql, s.kind() == Kind::Sqlite);
                 std::string text = execute(s, sql, limit, c, b).take_json_text();
                 return raw_json(std::move(text));
               });
             }});
  table.add({"column_stats", Executor::Task, [](const Args& args, App& app) -> json {
               std::string profile = args.string("profileId");
               std::string name = args.string("table");
               std::uint64_t sample =
                   args.optional("sample", shape::unsigned_integer).value_or(kDefaultSample);
               auto query_id = args.optional_string("queryId");
               return run(app, profile, query_id, [&](Session& s, Cancellation& c, const Bound& b) {
                 if (sample == 0) throw Error::db("Row limit must be positive");
                 auto deadline = std::min(Clock::now() + kQueryDeadline, b.deadline);
                 auto list = within_deadline_of<std::vector<ColumnStats>>(
                     deadline, c, [&](const Bound& inner) { return stats(s, name, sample, c, inner); });
                 return raw_json(stats_json_text(list));
               });
             }});
  table.add({"query_save_csv", Executor::Main, [](const Args& args, App&) -> json {
               std::string path = args.path("path");
               std::string contents = args.string("contents");
               // Beside the target, then renamed over it: a failed export leaves the old file whole.
               file::write_atomically(path, file::as_bytes(contents));
               return nullptr;
             }});
}

}  // namespace quarvel::query
