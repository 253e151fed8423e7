#include "query/execute.hpp"

#include <algorithm>

#include "engines/mysql/fetch.hpp"
#include "engines/postgres/fetch.hpp"
#include "engines/sqlite/fetch.hpp"
#include "query/reach.hpp"
#include "sql/statements.hpp"

namespace quarvel::query {

namespace {

// sql_mode flags that leave the checks' reading true: they change values,
// DDL, grouping or precedence, but never what is a name, a string or a call.
// ANSI_QUOTES and NO_BACKSLASH_ESCAPES are read as the session reads them.
// Any other flag (IGNORE_SPACE, ORACLE's grammar, one this list has never
// seen) could make the server run what the checks did not judge.
bool mode_flag_read(std::string_view flag) {
  static constexpr std::string_view kRead[] = {"ALLOW_INVALID_DATES",
                                               "ANSI_QUOTES",
                                               "EMPTY_STRING_IS_NULL",
                                               "ERROR_FOR_DIVISION_BY_ZERO",
                                               "HIGH_NOT_PRECEDENCE",
                                               "IGNORE_BAD_TABLE_OPTIONS",
                                               "NO_AUTO_CREATE_USER",
                                               "NO_AUTO_VALUE_ON_ZERO",
                                               "NO_BACKSLASH_ESCAPES",
                                               "NO_DIR_IN_CREATE",
                                               "NO_ENGINE_SUBSTITUTION",
                                               "NO_FIELD_OPTIONS",
                                               "NO_KEY_OPTIONS",
                                               "NO_TABLE_OPTIONS",
                                               "NO_UNSIGNED_SUBTRACTION",
                                               "NO_ZERO_DATE",
                                               "NO_ZERO_IN_DATE",
                                               "ONLY_FULL_GROUP_BY",
                                               "PAD_CHAR_TO_FULL_LENGTH",
                                               "PIPES_AS_CONCAT",
                                               "REAL_AS_FLOAT",
                                               "SIMULTANEOUS_ASSIGNMENT",
                                               "STRICT_ALL_TABLES",
                                               "STRICT_TRANS_TABLES",
                                               "TIME_ROUND_FRACTIONAL",
                                               "TIME_TRUNCATE_FRACTIONAL",
                                               "TRADITIONAL"};
  return std::find(std::begin(kRead), std::end(kRead), flag) != std::end(kRead);
}

}  // namespace

// How the session reads a text: the checks must read it the same way.
// Backslash escapes come with the status of every answer; the rest is the
// session's sql_mode, which the server's defaults may set.
MysqlMode mysql_session_mode(connections::MysqlSession& my, const Bound& bound) {
  MysqlMode mode;
  mode.lex.mysql_backslash_escapes = my.conn.backslash_escapes();
  auto rows = my.query("SELECT @@SESSION.sql_mode", bound);
  if (rows.empty() || rows[0].empty() || !rows[0][0]) throw Error::db("Database operation failed");
  std::string_view flags = *rows[0][0];
  while (!flags.empty()) {
    std::size_t comma = std::min(flags.find(','), flags.size());
    std::string_view flag = flags.substr(0, comma);
    if (flag == "ANSI_QUOTES") mode.lex.mysql_ansi_quotes = true;
    if (!mode_flag_read(flag)) mode.unread += (mode.unread.empty() ? "" : ",") + std::string(flag);
    flags.remove_prefix(std::min(comma + 1, flags.size()));
  }
  return mode;
}

namespace {

// A mode the checks cannot read refuses the query before its text is sent.
sql::LexMode lex_mode(Session& session, const Bound& bound) {
  auto* my = session.db().as_mysql();
  if (!my) return {};
  MysqlMode mode = mysql_session_mode(*my, bound);
  if (!mode.unread.empty()) throw Error::db("Queries cannot be checked under sql_mode " + mode.unread);
  return mode.lex;
}

// The reach walk's statements each run once, with arrays of oids that grow
// round by round: planned anew for each round's values, they cost a fresh
// session more than they take to run. A generic plan does without the
// values (from 12). The statement's own read puts the session's mode back
// before it is prepared, with its preparation.
constexpr const char* kBegin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
constexpr const char* kWalkPlans = "; SET LOCAL plan_cache_mode = force_generic_plan";
constexpr const char* kStatementPlans = "SET LOCAL plan_cache_mode TO DEFAULT";
constexpr int kPlanCacheModeVersion = 120000;

void begin(Session& session, Cancellation& cancellation, const Bound& bound, bool walk_plans) {
  auto& db = session.db();
  if (auto* pg = db.as_pg()) {
    pg->execute(walk_plans ? std::string(kBegin) + kWalkPlans : std::string(kBegin), bound);
    // The server must read the text the way the validation read it.
    const char* scs = pg->conn.parameter("standard_conforming_strings");
    if (!scs || std::string_view(scs) != "on")
      pg->execute("SET LOCAL standard_conforming_strings = on", bound);
    return;
  }
  if (auto* my = db.as_mysql()) {
    // MariaDB has no MAX_EXECUTION_TIME; max_statement_time is its
    // counterpart, in seconds.
    if (my->conn.flavor() == engines::mysql::Flavor::Mariadb)
      my->execute("SET SESSION max_statement_time=11", bound);
    else
      my->execute("SET SESSION MAX_EXECUTION_TIME=11000", bound);
    my->execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", bound);
    my->execute("START TRANSACTION READ ONLY", bound);
    return;
  }
  db.as_sqlite()->limit_value_size(kSqliteValueLimit);
  db.as_sqlite()->interrupt_when(
      [cancellation = cancellation.shared_from_this(), deadline = bound.deadline] {
        return cancellation->cancelled() || Clock::now() >= deadline;
      },
      kProgressSteps);
}

}  // namespace

void prepare(Session& session, Cancellation& cancellation, const Bound& bound) {
  begin(session, cancellation, bound, false);
}

QueryResult fetch_result(Session& session, const std::string& sql, std::uint64_t limit, bool describe,
                         std::atomic<bool>& early_stop, const Bound& bound) {
  auto& db = session.db();
  if (auto* pg = db.as_pg())
    return engines::postgres::fetch(pg->conn, sql, limit, describe, early_stop, bound);
  if (auto* my = db.as_mysql())
    return engines::mysql::fetch(my->conn, sql, limit, describe, early_stop, bound);
  return engines::sqlite::fetch(*db.as_sqlite(), sql, limit, describe, early_stop, bound);
}

EarlyCheck check_early(std::string_view sql) {
  EarlyCheck check;
  try {
    check.names = sql::validate(sql, Kind::Postgres);
  } catch (...) {
    check.failure = std::current_exception();
  }
  return check;
}

QueryResult execute(Session& session, const std::string& sql, std::uint64_t limit, Cancellation& cancellation,
                    const Bound& bound, EarlyCheck* early) {
  if (limit == 0) throw Error::db("Row limit must be positive");
  sql::LexMode mode = lex_mode(session, bound);
  if (early && session.kind() == Kind::Postgres && early->failure) std::rethrow_exception(early->failure);
  sql::QueryNames reached = early && session.kind() == Kind::Postgres && early->names
                                ? std::move(*early->names)
                                : sql::validate(sql, session.kind(), mode);
  // MySQL refuses the empty statements around the one statement that the
  // other engines skip: the servers get the statement alone, token for token.
  std::string text = sql;
  if (session.kind() != Kind::Sqlite) text = std::string(sql::sole_statement(sql, session.kind(), mode));
  auto start = Clock::now();
  auto deadline = std::min(start + kQueryDeadline, bound.deadline);
  auto* pg = session.db().as_pg();
  const bool walk_plans = pg && pg->conn.server_version() >= kPlanCacheModeVersion;
  QueryResult result = within_deadline_of<QueryResult>(deadline, cancellation, [&](const Bound& b) {
    begin(session, cancellation, b, walk_plans);
    // In the read-only transaction: the catalog read is the one the statement runs against.
    if (pg) {
      // The walk's statements go with the statement's preparation.
      check_reach(pg->conn, reached.postgres, b, sql::Purpose::Read, true);
      return engines::postgres::fetch(pg->conn, text, limit, true, cancellation.early_stop, b,
                                      walk_plans ? kStatementPlans : nullptr);
    }
    if (auto* my = session.db().as_mysql()) check_reach(my->conn, reached.mysql, b);
    return fetch_result(session, text, limit, true, cancellation.early_stop, b);
  });
  result.elapsed_ms =
      std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return result;
}

}  // namespace quarvel::query
