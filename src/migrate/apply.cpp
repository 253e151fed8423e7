// apply_migration: the refusals before any connection, the connected part
// (preamble, drift check, blocks), the audit and the read-back.
#include "migrate/apply.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/error.hpp"
#include "connections/secrets.hpp"
#include "connections/session.hpp"
#include "framework/app.hpp"
#include "framework/command_args.hpp"
#include "framework/command_table.hpp"
#include "introspect/read.hpp"
#include "introspect/rows.hpp"
#include "migrate/audit.hpp"
#include "migrate/checker.hpp"
#include "migrate/fingerprint.hpp"
#include "query/execute.hpp"
#include "query/reach.hpp"
#include "sql/statements.hpp"

namespace quarvel::migrate {

namespace {

using connections::DbConnection;
using connections::Kind;
using connections::Profile;

constexpr const char* kNoWrite = "この接続では書き込みが許可されていません。";
constexpr const char* kConfirmMismatch = "本番 DB 名の確認が一致しないため拒否しました。";
constexpr const char* kDrift = "比較後に DB のスキーマが変更されました。比較し直してください。";
constexpr const char* kForeignKeys = "Foreign key validation failed; migration rolled back";
constexpr const char* kAuditNote = " 監査ログの保存に失敗しました: ";
constexpr const char* kReadBackNote = " 適用後の検証に失敗しました: ";

constexpr const char* kLockQuery =
    "SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname) FROM pg_catalog.pg_class c JOIN "
    "pg_catalog.pg_namespace n ON n.oid=c.relnamespace WHERE c.relkind IN ('r','p') AND n.nspname=ANY($1) "
    "ORDER "
    "BY n.nspname,c.relname";

constexpr const char* kStoppedOnServer =
    "The statement ran past its time limit and was stopped on the server";
constexpr const char* kMayStillRun =
    "The statement ran past its time limit and could not be stopped; it may still be running on the server";
constexpr const char* kTimedOut = "Database query timed out";
// Where the generator's unqualified PostgreSQL names live.
constexpr const char* kPgDefaultSchema = "public";

std::atomic<Clock::rep> limit_for_tests{0};

// Stops the statement that the writable session runs, through a second
// session that sends the server's own cancel for that connection (PostgreSQL
// pg_cancel_backend, MySQL KILL QUERY). Whether it stopped is the
// statement's own answer to say.
class ServerStop {
 public:
  ServerStop(App& app, const Profile& profile, std::string password)
      : app_(app), profile_(profile), password_(std::move(password)) {}

  // The writable session's connection id, read right after it connected.
  std::optional<std::int64_t> backend;

  void operator()() const {
    if (!backend) return;
    try {
      DbConnection second = connections::connect_session(app_, profile_, password_, true);
      connections::cancel_backend(second, *backend, Bound::within(kStopConfirmLimit));
      second.close(Bound::within(kStopConfirmLimit));
    } catch (...) {
      // The statement then runs on past its confirmation wait, and the answer says it may still run.
    }
  }

 private:
  App& app_;
  const Profile& profile_;
  std::string password_;
};

// Watches one statement: once `limit` passes while it runs, it is stopped on
// the server. end() waits for a stop under way, so that a cancel sent late
// can never reach the session's next statement.
class Watch {
 public:
  Watch(Clock::duration limit, const ServerStop& stop) {
    thread_ = std::thread([this, limit, &stop] {
      {
        std::unique_lock lock(mutex_);
        if (cv_.wait_for(lock, limit, [this] { return ended_; })) return;
        fired_ = true;
      }
      stop();
    });
  }
  ~Watch() { end(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The statement returned (or its wait ended); true when it was asked to stop.
  bool end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// One statement that may wait or run long on a network session (a table
// lock, a migration statement). Past `limit` it is stopped on the server and
// its own answer awaited: the server's refusal of a stopped statement becomes
// Timeout kStoppedOnServer. When even that answer does not come, the wait
// ends with Interrupted and the session must be dropped.
void watched(DbConnection& session, const ServerStop& stop, Clock::duration limit,
             const std::function<void(const Bound&)>& statement) {
  if (session.kind() == Kind::Sqlite || !stop.backend) return statement(Bound::within(limit));
  Watch watch(limit, stop);
  try {
    statement(Bound::within(limit + kStopConfirmLimit));
  } catch (const Error&) {
    if (watch.end()) throw Error::timeout(kStoppedOnServer);
    throw;
  }
  watch.end();
}

// Plain SQL text on the session (transaction control, pragmas).
void run_plain(DbConnection& session, const std::string& sql, const Bound& bound) {
  if (auto* pg = session.as_pg()) return pg->execute(sql, bound);
  if (auto* my = session.as_mysql()) return my->execute(sql, bound);
  session.as_sqlite()->execute(sql);
}

// The end of a network wait becomes the timeout of a database query.
template <class F>
void bounded(F&& f, const char* message = kTimedOut) {
  try {
    f();
  } catch (const Interrupted&) {
    throw Error::timeout(message);
  }
}

void preamble(DbConnection& session, const std::vector<std::string>& schemas, const ServerStop& stop) {
  if (auto* lite = session.as_sqlite()) {
    lite->execute("PRAGMA foreign_keys=OFF");
    lite->execute("BEGIN IMMEDIATE");
    return;
  }
  auto* pg = session.as_pg();
  if (!pg) return;  // MySQL runs DDL outside transactions
  std::vector<connections::Row> rows;
  bounded([&] {
    pg->execute("BEGIN", Bound::within(kPreflightWaitLimit));
    rows = pg->query_params(kLockQuery, {introspect::pg_array_literal(schemas)},
                            Bound::within(kPreflightWaitLimit));
  });
  // A lock held elsewhere can keep the request queued on the server, where
  // it would block others behind it after the session gave up.
  bounded(
      [&] {
        for (const auto& row : rows) {
          if (row.empty() || !row[0]) throw Error::db("Database operation failed");
          watched(session, stop, kPreflightWaitLimit, [&](const Bound& bound) {
            pg->query_params("LOCK TABLE " + *row[0] + " IN SHARE ROW EXCLUSIVE MODE", {}, bound);
          });
        }
      },
      kMayStillRun);
}

// After the drift read, which must see the schema as the compared snapshot
// did: the checker read backslashes in literals as plain characters, and the
// server must read the statements the same way. Set inside the open
// transaction, it holds for the later blocks once the first commits.
//
// Unqualified names go where the checker took them to go: into public when
// public was compared, and otherwise nowhere but the server's own catalog, so
// that an unqualified function call cannot reach a schema nobody compared.
void statement_settings(DbConnection& session, const std::vector<std::string>& schemas) {
  // A rebuild's row copy names the old table's columns: a name that misses
  // would otherwise copy its own text into every row.
  if (auto* lite = session.as_sqlite()) return lite->quoted_words_are_names();
  auto* pg = session.as_pg();
  if (!pg) return;
  bool public_compared = std::find(schemas.begin(), schemas.end(), kPgDefaultSchema) != schemas.end();
  bounded([&] {
    pg->execute("SET standard_conforming_strings = on", Bound::within(kPreflightWaitLimit));
    pg->execute(public_compared ? "SET search_path = public" : "SET search_path = ''",
                Bound::within(kPreflightWaitLimit));
  });
}

// What the PostgreSQL statements name, judged in the catalog they will run
// against (under the locks, on the search path the statements get): the
// refusal when they reach a function not admitted for a migration.
std::optional<Error> reach_refusal(DbConnection& session, const Migration& migration) {
  auto* pg = session.as_pg();
  if (!pg || migration.reach.empty()) return std::nullopt;
  try {
    bounded([&] {
      query::check_reach(pg->conn, migration.reach, Bound::within(kPreflightWaitLimit),
                         sql::Purpose::Migration);
    });
  } catch (const query::Unreached& e) {
    return e;
  }
  return std::nullopt;
}

// The checker read a MySQL script in the server's default sql_mode; the
// session may read it otherwise (a double-quoted text is a name under
// ANSI_QUOTES, so "f"() calls a stored function). The script is checked
// again as the session reads it, and a mode the checks cannot read refuses it.
std::optional<Error> read_as_session(DbConnection& session, const std::string& sql, const Scope& scope,
                                     Migration& migration) {
  auto* my = session.as_mysql();
  if (!my) return std::nullopt;
  query::MysqlMode mode;
  bounded([&] { mode = query::mysql_session_mode(*my, Bound::within(kPreflightWaitLimit)); });
  if (!mode.unread.empty()) return Error::db("Migrations cannot be checked under sql_mode " + mode.unread);
  try {
    migration = migration_statements(sql, Kind::Mysql, scope, mode.lex);
  } catch (const Error& e) {
    return e;
  }
  return std::nullopt;
}

std::string default_schema(const Profile& profile) {
  switch (profile.kind) {
    case Kind::Postgres:
      return kPgDefaultSchema;
    case Kind::Mysql:
      return profile.database;
    case Kind::Sqlite:
      return "main";
  }
  return {};
}

std::string with_note(const std::optional<std::string>& previous, const char* note, const Error& e) {
  return previous.value_or("") + note + e.display();
}

// Any failure of the preflight as the Error the command rejects with.
Error as_error(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return e;
  } catch (const Interrupted&) {
    return Error::timeout("Database query timed out");
  } catch (const std::exception&) {
    return Error::db("Database operation failed");
  }
}

std::optional<std::string> read_password(App& app, const Profile& profile) {
  try {
    return connections::password(app, profile);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error::db(std::string("Keychain task failed: ") + e.what());
  }
}

// The outcome of the blocks.
struct Run {
  std::uint64_t committed = 0;
  std::uint64_t succeeded = 0;
  std::optional<Error> failure;
  std::optional<std::size_t> failed_index;
  bool session_lost = false;  // a wait was cut short: the session cannot be used again
};

// Runs one step; a failure is recorded and ends the blocks.
template <class F>
bool step(Run& run, F&& f, const char* interrupted = kTimedOut) {
  try {
    f();
    return true;
  } catch (const Error& e) {
    run.failure = e;
  } catch (const Interrupted&) {
    run.failure = Error::timeout(interrupted);
    run.session_lost = true;
  } catch (const std::exception&) {
    run.failure = Error::db("Database operation failed");
  }
  return false;
}

Run run_blocks(DbConnection& session, const Migration& migration, const ServerStop& stop) {
  Run run;
  const Kind kind = session.kind();
  const bool transactional = kind != Kind::Mysql;
  for (std::size_t end : migration.block_ends) {
    if (end == run.committed) continue;
    if (run.committed > 0 && transactional && !step(run, [&] {
          run_plain(session, kind == Kind::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN",
                    Bound::within(kPreflightWaitLimit));
        }))
      return run;
    for (std::size_t i = run.committed; i < end; ++i) {
      auto statement = [&](const Bound& bound) { execute(session, migration.statements[i], bound); };
      if (!step(
              run, [&] { watched(session, stop, statement_limit(), statement); }, kMayStillRun)) {
        run.failed_index = i;
        return run;
      }
      ++run.succeeded;
    }
    if (kind == Kind::Sqlite && !step(run, [&] {
          if (!session.as_sqlite()->query("PRAGMA foreign_key_check").empty()) throw Error::db(kForeignKeys);
        }))
      return run;
    if (transactional &&
        !step(run, [&] { run_plain(session, "COMMIT", Bound::within(kPreflightWaitLimit)); }))
      return run;
    run.committed = end;
  }
  return run;
}

void rollback_quietly(DbConnection& session) {
  try {
    bounded([&] { run_plain(session, "ROLLBACK", Bound::within(kPreflightWaitLimit)); });
  } catch (...) {
    // A failed ROLLBACK is not reported; dropping the session ends the transaction.
  }
}

}  // namespace

Clock::duration statement_limit() {
  Clock::rep shortened = limit_for_tests.load();
  return shortened > 0 ? Clock::duration(shortened) : Clock::duration(kStatementLimit);
}

void set_statement_limit_for_tests(Clock::duration limit) { limit_for_tests.store(limit.count()); }

void execute(DbConnection& session, const std::string& sql, const Bound& bound) {
  if (auto* pg = session.as_pg()) {
    pg->query_params(sql, {}, bound);
    return;
  }
  if (auto* my = session.as_mysql()) {
    my->query_params(sql, {}, bound);
    return;
  }
  if (sql.find('\0') != std::string::npos) throw Error::db("NUL in SQL");
  if (sql.size() + 1 >= (std::size_t(1) << 31)) throw Error::db("SQL is too large");
  session.as_sqlite()->execute_single(sql);
}

MigrationResult apply_migration(App& app, const ApplyRequest& request) {
  const Profile profile = connections::saved_profile(app, request.profile_id);
  const Kind kind = profile.kind;

  const std::filesystem::path dir = app.dirs().data;
  if (dir.empty()) throw Error::io("Cannot locate application data directory");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error::from_error_code(ec);
  const std::filesystem::path log = dir / kAuditFileName;

  MigrationResult result;  // "rejected_write", both counts 0
  auto refuse = [&](Status status, std::string message) {
    result.status = status;
    result.error = std::move(message);
    audit(log, profile, request.sql, result);
    return result;
  };

  const Scope scope{request.schemas, default_schema(profile)};
  if (!profile.allow_write) {
    try {
      result.total_statements = migration_statements(request.sql, kind, scope).statements.size();
    } catch (const Error&) {
      result.total_statements = 0;
    }
    return refuse(Status::RejectedWrite, kNoWrite);
  }

  Migration migration;
  try {
    migration = migration_statements(request.sql, kind, scope);
  } catch (const Error& e) {
    try {
      result.total_statements = sql::split_statements(request.sql, kind).size();
    } catch (const Error&) {
      result.total_statements = 0;
    }
    return refuse(Status::RejectedSql, e.message());
  }
  result.total_statements = migration.statements.size();

  if (profile.environment == connections::Environment::Prod) {
    std::string expected =
        kind == Kind::Sqlite ? std::filesystem::path(profile.path).filename().string() : profile.database;
    if (expected.empty() || !request.confirm_database || *request.confirm_database != expected)
      return refuse(Status::RejectedConfirmation, kConfirmMismatch);
  }

  check_log(log);

  // ---- connected: preamble and drift check ----
  std::optional<std::string> password;
  std::optional<DbConnection> session;
  std::optional<ServerStop> stop;
  bool drifted = false;
  std::optional<Error> unreached;
  std::optional<Error> misread;
  try {
    password = read_password(app, profile);
    session.emplace(connections::connect_session(app, profile, password.value_or(std::string()), false));
    stop.emplace(app, profile, password.value_or(std::string()));
    bounded([&] { stop->backend = connections::backend_id(*session, Bound::within(kPreflightWaitLimit)); });
    misread = read_as_session(*session, request.sql, scope, migration);
    if (!misread) {
      preamble(*session, request.schemas, *stop);
      introspect::Schema now = introspect::inspect(*session, request.schemas);
      drifted = fingerprint(now) != request.base_fingerprint;
    }
    if (!misread && !drifted) {
      statement_settings(*session, request.schemas);
      unreached = reach_refusal(*session, migration);
    }
  } catch (...) {
    Error failure = as_error(std::current_exception());
    session.reset();  // ends the open transaction without commit
    result.status = Status::PreflightFailed;
    audit(log, profile, request.sql, result);
    throw failure;
  }
  if (misread) {
    session.reset();
    return refuse(Status::RejectedSql, misread->message());
  }
  if (drifted) {
    if (kind != Kind::Mysql) rollback_quietly(*session);
    session.reset();
    return refuse(Status::RejectedDrift, kDrift);
  }
  if (unreached) {
    rollback_quietly(*session);
    session.reset();
    return refuse(Status::RejectedSql, unreached->message());
  }

  // ---- the statements ----
  Run run = run_blocks(*session, migration, *stop);
  if (run.failure) {
    result.error = run.failure->display();
    if (run.failed_index) result.failed_statement = *run.failed_index + 1;
    if (kind == Kind::Mysql) {
      // No transaction holds MySQL's DDL: what succeeded stays, and only
      // when nothing did, and nothing may still be running, is the database
      // as it was.
      result.applied_statements = run.succeeded;
      result.status = run.succeeded == 0 && !run.session_lost ? Status::RolledBack : Status::Partial;
    } else {
      if (!run.session_lost) rollback_quietly(*session);
      result.applied_statements = run.committed;
      result.status = run.committed == 0 ? Status::RolledBack : Status::Partial;
    }
  } else {
    result.status = Status::Applied;
    result.applied_statements = result.total_statements;
  }
  session.reset();

  try {
    audit(log, profile, request.sql, result);
  } catch (const Error& e) {
    result.error = with_note(result.error, kAuditNote, e);
  }

  try {
    bounded([&] {
      DbConnection reader =
          connections::connect_session(app, profile, password.value_or(std::string()), true);
      result.after = introspect::inspect(reader, request.schemas);
    });
  } catch (...) {
    result.error = with_note(result.error, kReadBackNote, as_error(std::current_exception()));
  }
  return result;
}

void register_commands(CommandTable& table) {
  table.add({"apply_migration", Executor::Task, [](const Args& args, App& app) -> json {
               ApplyRequest request;
               request.profile_id = args.string("profileId");
               request.schemas = args.required("schemas", shape::strings);
               request.sql = args.string("sql");
               request.base_fingerprint = args.string("baseFingerprint");
               request.confirm_database = args.optional_string("confirmDatabase");
               return raw_json(result_json(apply_migration(app, request)));
             }});
}

}  // namespace quarvel::migrate
