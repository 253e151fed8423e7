// The migration apply on SQLite files and the audit log: refusals before any
// connection, drift, blocks and their rollback, the foreign-key check, the
// result's JSON and the log's lines. PostgreSQL and MariaDB are in
// migrate_live_test.cpp.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "connections_support.hpp"
#include "introspect/read.hpp"
#include "migrate/apply.hpp"
#include "migrate/audit.hpp"
#include "migrate/fingerprint.hpp"
#include "startup/modules.hpp"

using namespace quarvel;
using namespace quarvel::testing;
using namespace std::chrono_literals;
using connections::Environment;
using connections::Kind;
using migrate::Status;
using nlohmann::json;

namespace {

// `sqlite3_open` creates the file if missing, and `sqlite3_exec` runs every statement in `sql`.
// The ASSERT only leaves this function, not the calling test.
void lite_exec(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  // The error text is printed when there is one; `sqlite3_free` accepts a null pointer.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// The names of the file's tables, in name order.
std::string lite_tables(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // Return codes are not checked; a failed open or prepare makes the step below fail, and the
  // result is an empty string.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(
      db,
      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema WHERE type = 'table' "
      "AND name NOT LIKE 'sqlite_%' ORDER BY name)",
      -1, &s, nullptr);
  std::string out;
  if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// The log is read as newline-terminated JSON lines; a final piece with no newline fails the check
// and is dropped.
std::vector<json> log_lines(const std::filesystem::path& log) {
  std::vector<json> out;
  std::string text = read_file(log);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last line is not ended";
    if (end == std::string::npos) break;
    out.push_back(json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

class MigrateApply : public ::testing::Test {
 protected:
  // Every test starts with `p` and `c`, where `c` references `p`, so a migration can leave a
  // dangling reference.
  MigrateApply() {
    lite_exec(db_path(),
              "CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (p_id INTEGER REFERENCES p (id));");
  }

  std::filesystem::path db_path() const { return test_.dir() / "app.db"; }
  std::filesystem::path log_path() const { return test_.dir() / "data" / "migrations.log"; }
  App& app() { return test_.app(); }

  connections::Profile save(bool allow_write = true, Environment env = Environment::Dev,
                            const std::string& path = {}) {
    // An empty `path` means the fixture's `app.db`; the profile id is always "lite".
    auto p = sqlite_profile("lite", path.empty() ? db_path().string() : path);
    p.name = "Local \"app\" データ";
    p.allow_write = allow_write;
    p.environment = env;
    connections::connection_save(app(), p, std::nullopt, std::nullopt);
    return p;
  }

  std::string fingerprint_now() {
    // Fingerprints the current `main` schema through a fresh session; `apply` uses it as the base
    // when none is given, so no drift is seen.
    auto session = connections::open_saved(app(), "lite");
    return migrate::fingerprint(introspect::inspect(session, {"main"}));
  }

  migrate::MigrationResult apply(const std::string& sql, std::optional<std::string> base = std::nullopt,
                                 std::optional<std::string> confirm = std::nullopt) {
    // Passing a literal base such as "base" avoids the connection `fingerprint_now` would open.
    migrate::ApplyRequest r{"lite", {"main"}, sql, base ? *base : fingerprint_now(), std::move(confirm)};
    return migrate::apply_migration(app(), r);
  }

  TestApp test_;
};

TEST_F(MigrateApply, RefusalsBeforeAnyConnection) {
  // The profile points at a file that does not exist: any connection would fail.
  std::string missing = (test_.dir() / "none" / "app.db").string();
  struct Case {
    bool allow_write;
    Environment env;
    std::string sql;
    std::optional<std::string> confirm;
    Status status;
    std::uint64_t total;
    std::string error;
  };
  const std::string write = "この接続では書き込みが許可されていません。";
  const std::string confirm = "本番 DB 名の確認が一致しないため拒否しました。";
  // Totals are counted even when a request is refused: two DROPs give 2 and the BEGIN…COMMIT
  // script gives 4, while the unterminated "SELECT 1" and the unbalanced quote give 0.
  const std::vector<Case> cases = {
      {false, Environment::Dev, "SELECT 1", std::nullopt, Status::RejectedWrite, 0, write},
      {false, Environment::Prod, "DROP TABLE c; DROP TABLE p;", std::nullopt, Status::RejectedWrite, 2,
       write},
      {true, Environment::Dev, "BEGIN; DROP TABLE c; SELECT 1; COMMIT;", std::nullopt, Status::RejectedSql, 4,
       "Only generated schema migration statements are supported"},
      {true, Environment::Dev, "DROP TABLE c; 'open", std::nullopt, Status::RejectedSql, 0,
       "SQL contains unsupported quoting, comments or control characters"},
      {true, Environment::Prod, "DROP TABLE c;", std::nullopt, Status::RejectedConfirmation, 1, confirm},
      {true, Environment::Prod, "DROP TABLE c;", "App.db", Status::RejectedConfirmation, 1, confirm},
      {true, Environment::Prod, "DROP TABLE c;", "app.db ", Status::RejectedConfirmation, 1, confirm},
      // The checker runs before the confirmation is compared.
      {true, Environment::Prod, "SELECT 1;", "app.db", Status::RejectedSql, 1,
       "Only generated schema migration statements are supported"},
  };
  for (const auto& c : cases) {
    save(c.allow_write, c.env, missing);
    auto r = apply(c.sql, "base", c.confirm);
    EXPECT_EQ(r.status, c.status) << c.sql;
    EXPECT_EQ(r.applied_statements, 0u);
    EXPECT_EQ(r.total_statements, c.total) << c.sql;
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.failed_statement || r.after);
  }
  // Each refusal still writes exactly one log line, with no connection made.
  auto lines = log_lines(log_path());
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i]["result"], migrate::status_name(cases[i].status));
    EXPECT_EQ(lines[i]["totalStatements"], cases[i].total);
    EXPECT_EQ(lines[i]["failedStatement"], nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(MigrateApply, CleanApplyReadsBack) {
  save(true, Environment::Prod);
  const std::string sql =
      "-- WARNING: SQLite rebuild of c preserves modeled columns, constraints and indexes only\n"
      "PRAGMA foreign_keys=off;\nBEGIN;\n"
      "CREATE TABLE \"__quarvel_new_c\" (\n  \"p_id\" integer,\n  \"n\" integer NOT NULL DEFAULT 0,\n"
      "  CONSTRAINT \"c_p_id_fkey\" FOREIGN KEY (\"p_id\") REFERENCES \"p\" (\"id\") ON DELETE CASCADE\n);\n"
      "INSERT INTO \"__quarvel_new_c\" (\"p_id\") SELECT \"p_id\" FROM \"c\";\nDROP TABLE \"c\";\n"
      "ALTER TABLE \"__quarvel_new_c\" RENAME TO \"c\";\nCREATE INDEX \"c_n_idx\" ON \"c\" (\"n\");\n"
      "PRAGMA foreign_key_check;\nCOMMIT;\nPRAGMA foreign_keys=on;\n"
      "ALTER TABLE \"p\" ADD COLUMN \"label\" text DEFAULT 'it''s';\n";
  lite_exec(db_path(), "INSERT INTO p VALUES (1); INSERT INTO c VALUES (1);");
  // Prod needs the confirmation; "app.db" matches the profile's file.
  auto r = apply(sql, std::nullopt, "app.db");
  EXPECT_EQ(r.status, Status::Applied) << r.error.value_or("");
  EXPECT_EQ(r.applied_statements, 6u);
  EXPECT_EQ(r.total_statements, 6u);
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(r.after);
  const auto& tables = r.after->tables;
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].id, "c");
  EXPECT_EQ(tables[0].columns.size(), 2u);
  // The rebuilt table's ON DELETE CASCADE is read back in lower case.
  EXPECT_EQ(r.after->refs.at(0).on_delete, "cascade");
  EXPECT_EQ(lite_tables(db_path()), "c,p");

  auto lines = log_lines(log_path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["result"], "applied");
  EXPECT_EQ(lines[0]["appliedStatements"], 6);
  EXPECT_EQ(lines[0]["environment"], "prod");
}

TEST_F(MigrateApply, DriftIsRefusedBeforeAnyStatement) {
  save();
  std::string base = fingerprint_now();
  // A table added after fingerprinting makes the schema differ from `base`.
  lite_exec(db_path(), "CREATE TABLE late (x int);");
  auto r = apply("CREATE TABLE t (a int);", base);
  EXPECT_EQ(r.status, Status::RejectedDrift);
  EXPECT_EQ(r.error, "比較後に DB のスキーマが変更されました。比較し直してください。");
  EXPECT_EQ(r.total_statements, 1u);
  EXPECT_EQ(r.applied_statements, 0u);
  EXPECT_FALSE(r.after);
  EXPECT_EQ(lite_tables(db_path()), "c,late,p");
  EXPECT_EQ(log_lines(log_path()).at(0)["result"], "rejected_drift");
}

TEST_F(MigrateApply, FailuresRollBackTheOpenBlock) {
  save();
  struct Case {
    std::string sql;
    Status status;
    std::uint64_t applied;
    std::optional<std::uint64_t> failed;
    std::string error;
    std::string tables;
  };
  const std::string db_failed = "Database operation failed";
  const std::vector<Case> cases = {
      // The second block fails as it runs (duplicate rows): the first stays committed.
      {"BEGIN; CREATE TABLE a (x int); COMMIT; BEGIN; CREATE TABLE b (x int); CREATE UNIQUE INDEX u ON c "
       "(p_id); "
       "COMMIT;",
       Status::Partial, 1, 3, db_failed, "a,c,p"},
      // The first block fails as SQLite prepares it (the table exists): nothing stays.
      {"BEGIN; CREATE TABLE a (x int); CREATE TABLE p (y int); COMMIT; BEGIN; CREATE TABLE b (x int); "
       "COMMIT;",
       Status::RolledBack, 0, 2, "SQLite requires one valid statement with no trailing SQL", "c,p"},
      // A dangling reference fails the block's foreign-key check, not a statement.
      {"CREATE TABLE d (x int); DROP TABLE p;", Status::RolledBack, 0, std::nullopt,
       "Foreign key validation failed; migration rolled back", "c,p"},
  };
  for (const auto& c : cases) {
    // Resets state before each case: drops `a` and `b` and refills `p` with 1 and `c` with two
    // rows holding 1, the duplicates the unique index trips on.
    lite_exec(db_path(),
              "DROP TABLE IF EXISTS a; DROP TABLE IF EXISTS b; DELETE FROM c; DELETE FROM p;"
              "INSERT INTO p VALUES (1); INSERT INTO c VALUES (1), (1);");
    auto r = apply(c.sql);
    EXPECT_EQ(r.status, c.status) << c.sql;
    EXPECT_EQ(r.applied_statements, c.applied) << c.sql;
    EXPECT_EQ(r.failed_statement, c.failed) << c.sql;
    EXPECT_EQ(r.error, c.error) << c.sql;
    EXPECT_TRUE(r.after) << c.sql;  // read back after a failure too
    EXPECT_EQ(lite_tables(db_path()), c.tables) << c.sql;
  }
  auto lines = log_lines(log_path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["result"], "partial");
  EXPECT_EQ(lines[0]["failedStatement"], 3);
  EXPECT_EQ(lines[1]["result"], "rolled_back");
  EXPECT_EQ(lines[2]["failedStatement"], nullptr);
}

TEST_F(MigrateApply, PreparationFailuresRejectWithoutALine) {
  save();
  // The log cannot be opened: nothing runs.
  std::filesystem::create_directories(log_path());
  auto e = failure_of([&] { apply("CREATE TABLE t (a int);"); });
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_EQ(lite_tables(db_path()), "c,p");
  std::filesystem::remove(log_path());

  // A profile that is not saved.
  migrate::ApplyRequest unknown{"nobody", {"main"}, "", "", std::nullopt};
  EXPECT_EQ(failure_of([&] { migrate::apply_migration(app(), unknown); }).message(),
            "Connection profile not found");

  // No data directory can be made.
  write_file(test_.dir() / "file", "x");
  App blocked(app().host(), app().runtime(),
              AppDirs{test_.dir() / "config" / "app.quarvel.desktop", test_.dir() / "file" / "data"});
  migrate::ApplyRequest r{"lite", {"main"}, "CREATE TABLE t (a int);", "", std::nullopt};
  EXPECT_EQ(failure_of([&] { migrate::apply_migration(blocked, r); }).kind(), ErrorKind::Io);
  // An empty data directory path gives a distinct message.
  App nowhere(app().host(), app().runtime(), AppDirs{test_.dir() / "config" / "app.quarvel.desktop", {}});
  EXPECT_EQ(failure_of([&] { migrate::apply_migration(nowhere, r); }).message(),
            "Cannot locate application data directory");
  // None of these preparation failures wrote a log.
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(MigrateApply, PreflightFailureRejectsAfterItsLine) {
  save(true, Environment::Dev, (test_.dir() / "none.db").string());
  // The line is written before the connection fails, so a Db error still leaves exactly one line.
  auto e = failure_of([&] { apply("CREATE TABLE t (a int);", "base"); });
  EXPECT_EQ(e.kind(), ErrorKind::Db);
  auto lines = log_lines(log_path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["result"], "preflight_failed");
  EXPECT_EQ(lines[0]["totalStatements"], 1);
}

TEST_F(MigrateApply, AuditFailures) {
  save();
  std::string base = fingerprint_now();
  // The shared audit lock; `broken` is set under its mutex so the apply sees a consistent flag.
  auto& lock = migrate::audit_lock();
  auto set_broken = [&](bool broken) {
    std::lock_guard guard(lock.mutex);
    lock.broken = broken;
  };
  set_broken(true);
  // After the statements ran the result stands, with a note.
  auto r = apply("CREATE TABLE t (a int);", base);
  // A refusal whose line cannot be written rejects.
  auto refused = failure_of([&] { apply("SELECT 1", base); });
  set_broken(false);
  EXPECT_EQ(r.status, Status::Applied);
  EXPECT_EQ(r.error, " 監査ログの保存に失敗しました: Migration audit log unavailable");
  EXPECT_TRUE(r.after);
  EXPECT_EQ(refused.message(), "Migration audit log unavailable");
  EXPECT_EQ(refused.kind(), ErrorKind::Io);
  // Neither apply added any text to the log.
  EXPECT_EQ(read_file(log_path()), "");
}

TEST_F(MigrateApply, AnswerThroughTheCommandTable) {
  save();
  CommandTable table = build_command_table();
  auto call = [&](json args) {
    // The answer arrives through a promise, and the wait is capped at 30 seconds, so a responder
    // that never runs fails the test instead of hanging it.
    std::promise<std::pair<bool, std::string>> done;
    auto f = done.get_future();
    table.dispatch("apply_migration", std::move(args),
                   Responder("apply_migration",
                             [&](bool ok, const json& v) {
                               done.set_value({ok, answer_text(v)});
                             }),
                   app());
    EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
    return f.get();
  };
  // Two CREATEs of `t`: the second fails when prepared, so the result is rolled_back with
  // failedStatement 2, yet the call itself answers ok.
  auto [ok, text] = call({{"profileId", "lite"},
                          {"schemas", json::array({"main"})},
                          {"sql", "CREATE TABLE t (a int); CREATE TABLE t (b int);"},
                          {"baseFingerprint", fingerprint_now()},
                          {"confirmDatabase", nullptr}});
  EXPECT_TRUE(ok);
  // Keys in the result's order, the schema last.
  EXPECT_TRUE(
      text.starts_with("{\"status\":\"rolled_back\",\"appliedStatements\":0,\"totalStatements\":2,"
                       "\"failedStatement\":2,\"error\":\"SQLite requires one valid statement with no "
                       "trailing SQL\",\"after\":"
                       "{\"tables\":"))
      << text;
  auto [ok2, text2] = call(json::object());
  EXPECT_FALSE(ok2);
  // An empty argument object fails, and the message names the missing `profileId`.
  EXPECT_TRUE(text2.find("profileId") != std::string::npos) << text2;
}

TEST(MigrateExecute, SqliteTakesExactlyOneStatement) {
  TempDir dir;
  TestApp test;
  lite_exec(dir / "x.db", "CREATE TABLE p (x); INSERT INTO p VALUES (1), (1);");
  auto session =
      connections::connect_session(test.app(), sqlite_profile("x", (dir / "x.db").string()), "", false);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("CREATE TABLE a (x)\0;", 20), "NUL in SQL"},
      {"CREATE TABLE a (x); CREATE TABLE b (x)", "SQLite requires one valid statement with no trailing SQL"},
      {"CREATE TABLE a (x); -- more", "SQLite requires one valid statement with no trailing SQL"},
      {"-- nothing", "SQLite requires one valid statement with no trailing SQL"},
      {"CREATE TABLE a (x", "SQLite requires one valid statement with no trailing SQL"},
      {"CREATE TABLE p (x)", "SQLite requires one valid statement with no trailing SQL"},
      {"CREATE UNIQUE INDEX u ON p (x)", "Database operation failed"},
  };
  for (const auto& c : cases) {
    const std::string& sql = c.first;
    EXPECT_EQ(failure_of([&] { migrate::execute(session, sql, Bound{}); }).message(), c.second) << sql;
  }
  // Trailing whitespace is not treated as further SQL.
  migrate::execute(session, "CREATE TABLE ok (x) \n\t", Bound{});
  EXPECT_EQ(lite_tables(dir / "x.db"), "ok,p");
}

// ---- the audit log itself ----

class MigrateAudit : public ::testing::Test {
 protected:
  connections::Profile profile() const {
    connections::Profile p;
    // Quotes and a newline in the name must come out escaped in the JSON line.
    p.name = "本番 \"shop\"\n";
    p.environment = Environment::Staging;
    return p;
  }
  TempDir dir_;
};

TEST_F(MigrateAudit, LineFormat) {
  migrate::MigrationResult r;
  r.status = Status::Partial;
  r.applied_statements = 1;
  r.total_statements = 3;
  r.failed_statement = 2;
  r.error = "never logged";
  // Keys come out in alphabetical order and `error` is left out. The timestamp argument is written
  // as `timestampMs` unchanged.
  EXPECT_EQ(
      migrate::audit_line(profile(), "", r, 1700000000123),
      "{\"appliedStatements\":1,\"environment\":\"staging\",\"failedStatement\":2,\"profileName\":"
      "\"本番 \\\"shop\\\"\\n\",\"result\":\"partial\",\"sqlSha256\":"
      "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\",\"timestampMs\":1700000000123,"
      "\"totalStatements\":3}");
  // A default result gives status rejected_write and a null failedStatement.
  migrate::MigrationResult refused;  // rejected_write, nothing counted
  std::string line = migrate::audit_line(profile(), "DROP TABLE t;", refused, 5);
  EXPECT_NE(line.find("\"failedStatement\":null"), std::string::npos);
  EXPECT_NE(line.find("\"result\":\"rejected_write\""), std::string::npos);
  // `sqlSha256` follows the SQL text: identical text gives an identical line, and one added space
  // changes it.
  EXPECT_EQ(line, migrate::audit_line(profile(), "DROP TABLE t;", refused, 5));
  EXPECT_NE(line, migrate::audit_line(profile(), "DROP TABLE t; ", refused, 5));
}

TEST_F(MigrateAudit, AppendsWholeLinesAndEndsATornOne) {
  auto log = dir_ / "migrations.log";
  // With umask 0 the created file shows exactly the mode the audit asks for, 0666.
  mode_t old = ::umask(0);
  migrate::audit(log, profile(), "a", {});
  ::umask(old);
  EXPECT_EQ(mode_of(log), 0666u);

  // A crash left half a line behind.
  {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << "{\"appliedStat";
  }
  auto before = std::chrono::system_clock::now();
  migrate::audit(log, profile(), "b", {});
  std::string text = read_file(log);
  // Worked count: the first line, the torn fragment (now ended with a newline), and the new line
  // make three newlines.
  auto lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_EQ(lines, 3);
  EXPECT_TRUE(text.ends_with("}\n"));
  // Searching back from just before the final newline finds where the last line starts.
  std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  auto parsed = json::parse(last);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  // The timestamp is taken when the line is written, so it is not earlier than `before`.
  EXPECT_GE(parsed["timestampMs"].get<std::int64_t>(), ms);
  EXPECT_NE(text.find("\n{\"appliedStat\n"), std::string::npos);
}

TEST_F(MigrateAudit, ConcurrentAppendsNeverInterleave) {
  auto log = dir_ / "migrations.log";
  std::vector<std::thread> threads;
  threads.reserve(8);
  // Worked count: 8 threads × 25 appends = 200 distinct SQL texts. Every line must parse whole,
  // and 200 lines with 200 distinct digests mean none was lost or merged.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) migrate::audit(log, profile(), std::to_string(t * 100 + i), {});
    });
  for (auto& t : threads) t.join();
  std::string text = read_file(log);
  std::set<std::string> digests;
  std::size_t start = 0, count = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    digests.insert(json::parse(text.substr(start, end - start))["sqlSha256"].get<std::string>());
    start = end + 1;
    ++count;
  }
  EXPECT_EQ(count, 200u);
  EXPECT_EQ(digests.size(), 200u);
}

TEST_F(MigrateAudit, Failures) {
  // A local lock, separate from the global one used by `apply_migration`.
  migrate::AuditLock lock;
  auto missing =
      failure_of([&] { migrate::audit(lock, dir_ / "none" / "migrations.log", profile(), "", {}); });
  EXPECT_EQ(missing.kind(), ErrorKind::NotFound);
  std::filesystem::create_directories(dir_ / "dir.log");
  EXPECT_EQ(failure_of([&] { migrate::audit(lock, dir_ / "dir.log", profile(), "", {}); }).kind(),
            ErrorKind::Io);
  EXPECT_FALSE(lock.broken);  // I/O failures leave the lock usable

  // A broken lock fails with Io before the file is touched, so the log is never created.
  lock.broken = true;
  auto log = dir_ / "migrations.log";
  auto broken = failure_of([&] { migrate::audit(lock, log, profile(), "", {}); });
  EXPECT_EQ(broken.kind(), ErrorKind::Io);
  EXPECT_EQ(broken.message(), "Migration audit log unavailable");
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
