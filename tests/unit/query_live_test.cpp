// The data tab's reads against real PostgreSQL 15, MariaDB and SQLite, through
// the command table as the page calls it. They need the servers of
// tests/servers/ (see tests/integration/query.sh) and skip without them.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "connections_support.hpp"
#include "engines/mysql/connection.hpp"
#include "engines/postgres/values.hpp"
#include "live_servers.hpp"
#include "query/commands.hpp"
#include "query/execute.hpp"
#include "query/frame.hpp"
#include "query/table.hpp"
#include "startup/modules.hpp"

using namespace quarvel;
using namespace quarvel::testing;
using namespace std::chrono_literals;
using connections::Kind;
using nlohmann::json;

namespace {

bool have_servers() { return !env("QUARVEL_PG_PORT").empty() && !env("QUARVEL_MY_PORT").empty(); }

// ---- direct server access for fixtures and for looking at what runs ----

// The suite's own databases, made and dropped by it: on a server that an
// earlier run used, or that another run uses at the same time, the fixtures,
// the settings given to them and the sessions counted in them are this run's.
const std::string& pg_db() {
  static const std::string name = unique_name("query_live");
  return name;
}
const std::string& my_db() {
  static const std::string name = unique_name("query_live");
  return name;
}
const std::string& my_other_db() {
  static const std::string name = unique_name("query_other");
  return name;
}

std::string pg_conninfo() { return quarvel::testing::pg_conninfo(pg_db()); }

std::optional<std::string> pg_scalar(const std::string& sql) { return pg_first_cell(pg_conninfo(), sql); }

// The first result's first cell.
std::optional<std::string> my_scalar(const std::string& sql) {
  auto cells = my_script(sql);
  return cells.empty() ? std::nullopt : cells.front();
}

std::string lite_scalar(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  std::string out;
  if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// Statements of the test user that are still running on the server.
int pg_running(const std::string& like) {
  return std::stoi(
      *pg_scalar("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> "
                 "pg_backend_pid() AND datname = current_database() AND query LIKE '" +
                 like + "'"));
}

int my_running(const std::string& like) {
  return std::stoi(
      *my_scalar("SELECT count(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query' AND DB = '" +
                 my_db() + "' AND INFO LIKE '" + like + "' AND INFO NOT LIKE '%PROCESSLIST%'"));
}

// Polls until `pred` holds or the limit passes; true when it held. Generous:
// on a loaded machine opening a session takes a while.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

const std::filesystem::path& suite_dir() {
  static TempDir dir;
  return dir.path();
}

std::string lite_path() { return (suite_dir() / "local.db").string(); }

// ---- the application, its saved profiles and the command table ----

struct Answer {
  bool ok = false;
  json value;
  std::chrono::milliseconds took{0};
};

// The sql_mode the product's MariaDB sessions open with while it lives, as a
// server's defaults would give it: set on each session, never on the server,
// whose global mode every other session on it shares.
class SessionMode {
 public:
  explicit SessionMode(const std::string& mode) {
    engines::mysql::set_session_start_for_tests("SET SESSION sql_mode = " + mode);
  }
  ~SessionMode() { reset(); }
  SessionMode(const SessionMode&) = delete;
  SessionMode& operator=(const SessionMode&) = delete;
  void reset() { engines::mysql::set_session_start_for_tests(""); }
};

class Harness {
 public:
  Harness() : table_(build_command_table()) {
    auto pg =
        server_profile("pg", Kind::Postgres, env("QUARVEL_PG_HOST"), port("QUARVEL_PG_PORT"), "disable");
    pg.database = pg_db();
    auto my = server_profile("my", Kind::Mysql, env("QUARVEL_MY_HOST"), port("QUARVEL_MY_PORT"), "disable");
    my.database = my_db();
    connections::connection_save(app(), pg, env("QUARVEL_PG_PASSWORD"), std::nullopt);
    connections::connection_save(app(), my, env("QUARVEL_MY_PASSWORD"), std::nullopt);
    connections::connection_save(app(), sqlite_profile("lite", lite_path()), std::nullopt, std::nullopt);
  }

  App& app() { return test_.app(); }

  // Saves a PostgreSQL profile on a port of its choosing.
  void save_pg_profile(const std::string& id, std::uint16_t at) {
    auto p = server_profile(id, Kind::Postgres, "127.0.0.1", at, "disable");
    p.database = pg_db();
    connections::connection_save(app(), p, env("QUARVEL_PG_PASSWORD"), std::nullopt);
  }

  std::future<Answer> start(const std::string& cmd, json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto begun = std::chrono::steady_clock::now();
    Responder responder(cmd, [promise, begun](bool ok, const json& value) {
      auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
      promise->set_value({ok, json::parse(answer_text(value)), took});
    });
    table_.dispatch(cmd, std::move(args), responder, app());
    return future;
  }

  Answer call(const std::string& cmd, json args) {
    auto f = start(cmd, std::move(args));
    if (f.wait_for(60s) != std::future_status::ready) ADD_FAILURE() << cmd << " did not answer";
    return f.get();
  }

  Answer query(const std::string& profile, const std::string& sql, json extra = json::object()) {
    extra["profileId"] = profile;
    extra["sql"] = sql;
    return call("query_readonly", extra);
  }

 private:
  static std::uint16_t port(const char* name) { return std::uint16_t(std::stoi(env(name))); }
  TestApp test_;
  CommandTable table_;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

json error(const std::string& kind, const std::string& message) {
  return {{"kind", kind}, {"message", message}};
}

class QueryLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_servers()) return;
    pg_first_cell(quarvel::testing::pg_conninfo(env("QUARVEL_PG_DATABASE")), "CREATE DATABASE " + pg_db());
    pg_scalar(
        "CREATE SCHEMA sales; CREATE SCHEMA a; CREATE SCHEMA b;"
        "CREATE TABLE users (id integer, email character varying(255));"
        "INSERT INTO users VALUES (1, 'a@x.io'), (2, 'bb@x.io'), (3, NULL), (3, 'a@x.io');"
        "CREATE TABLE sales.users (id int, region text); INSERT INTO sales.users VALUES (7, 'north');"
        "CREATE TABLE sales.orders (id int); INSERT INTO sales.orders VALUES (11);"
        "CREATE TABLE a.items (x int); CREATE TABLE b.items (y int);"
        "CREATE SCHEMA pgx; CREATE TABLE pgx.t (v int); INSERT INTO pgx.t VALUES (9);"
        "CREATE TABLE \"x.y\" (v int); INSERT INTO \"x.y\" VALUES (1);"
        "CREATE TABLE \"a\"\"b\" (v int); INSERT INTO \"a\"\"b\" VALUES (2);"
        "CREATE TABLE empty_t (t text, n int);"
        "CREATE TABLE marker (v int); CREATE SEQUENCE seq;"
        "CREATE FUNCTION write_marker() RETURNS int LANGUAGE sql AS 'INSERT INTO marker VALUES (1) RETURNING "
        "1';"
        "CREATE TYPE mood AS ENUM ('happy', 'sad'); CREATE DOMAIN posint AS int4;");
    std::string wide = "CREATE TABLE wide (";
    for (int i = 0; i < 250; ++i)
      wide += (i ? ", c" : "c") + std::to_string(i) + (i == 249 ? " text" : " int");
    pg_scalar(wide + "); INSERT INTO wide (c0, c249) VALUES (1, 'xyz'), (2, NULL);");

    my_scalar(
        "CREATE DATABASE " + my_db() + "; CREATE DATABASE " + my_other_db() + "; USE " + my_db() +
        ";"
        "CREATE TABLE users (id int, bio text, pic blob);"
        "INSERT INTO users VALUES (1, 'héllo', x'00'), (2, NULL, NULL);"
        "CREATE TABLE " +
        my_other_db() + ".t (v int); INSERT INTO " + my_other_db() +
        ".t VALUES (5);"
        "CREATE TABLE marker (v int); CREATE SEQUENCE seq;"
        "CREATE FUNCTION write_marker() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO marker VALUES (1); "
        "RETURN 1; END;"
        "CREATE TABLE conv (b1 tinyint(1), b0 tinyint(1), ti tinyint, ui int unsigned, bu bigint unsigned, "
        "d decimal(5,2), db double, dt date, dtm datetime, tm time, yr year, js json, vc varchar(10), "
        "vcb varchar(10) COLLATE utf8mb4_bin, vb varbinary(10), bl blob, tx text, bt bit(3), en "
        "enum('x','y'), "
        "big bigint);"
        "INSERT INTO conv VALUES (1, 0, -5, 4294967295, 18446744073709551615, 1.50, 1.5, '2024-01-02', "
        "'2024-01-02 03:04:05', '01:02:03', 2024, '{\"a\": 1}', 'é', 'Bin', x'00abff', x'00abff', 't\\ne', "
        "b'101', 'y', 9007199254740992);");

    std::filesystem::remove(lite_path());
    std::string blob100 = "x'" + std::string(200, 'a') + "'";
    lite_exec(lite_path(),
              "CREATE TABLE t (a INTEGER, b TEXT, c BLOB, d REAL, e BOOLEAN, f NUMERIC, g, h DATETIME);"
              "INSERT INTO t VALUES (1, 'x', x'00abff', 1.5, 1, 2.5, NULL, '2024-01-02');"
              "INSERT INTO t VALUES ('word', 42, x'', 9e999, 0, 'n/a', 9007199254740992, NULL);"
              "INSERT INTO t VALUES (-9007199254740991, NULL, " +
                  blob100 +
                  ", -9e999, NULL, 7, 'é', 3);"
                  "INSERT INTO t (g) VALUES (12);"
                  "CREATE TABLE users (id INTEGER, email NVARCHAR (40));"
                  "INSERT INTO users VALUES (1, 'a@x.io'), (2, NULL);"
                  "CREATE TABLE marker (v int);"
                  "CREATE TABLE sqlitex (v int); INSERT INTO sqlitex VALUES (4);");
  }

  static void TearDownTestSuite() {
    if (!have_servers()) return;
    pg_first_cell(quarvel::testing::pg_conninfo(env("QUARVEL_PG_DATABASE")),
                  "DROP DATABASE " + pg_db() + " WITH (FORCE)");
    my_script("DROP DATABASE " + my_db() + "; DROP DATABASE " + my_other_db());
  }

  void SetUp() override {
    if (!have_servers()) GTEST_SKIP() << "needs the servers of tests/servers/ (tests/integration/query.sh)";
  }
};

}  // namespace

// ---- value conversion ----

TEST_F(QueryLive, PostgresValuesConvertByType) {
  struct Case {
    std::string expr, type;
    json value;
  };
  std::vector<Case> cases = {
      {"9007199254740991::int8", "INT8", 9007199254740991LL},
      {"9007199254740992::int8", "INT8", "9007199254740992"},
      {"(-9007199254740992)::int8", "INT8", "-9007199254740992"},
      {"(-9007199254740991)::int8", "INT8", -9007199254740991LL},
      {"42::int2", "INT2", 42},
      {"1.50::numeric", "NUMERIC", "1.50"},
      {"1.5::float8", "FLOAT8", 1.5},
      {"0.25::float4", "FLOAT4", 0.25},
      {"'NaN'::float8", "FLOAT8", "NaN"},
      {"'Infinity'::float8", "FLOAT8", "Infinity"},
      {"'-Infinity'::float4", "FLOAT4", "-Infinity"},
      {"true", "BOOL", true},
      {"false", "BOOL", false},
      {"'\\x00abff'::bytea", "BYTEA", "00abff"},
      {"''::bytea", "BYTEA", ""},
      {"decode(repeat('ab', 100), 'hex')", "BYTEA", repeat("ab", 64)},
      {"'é'::text", "TEXT", "é"},
      {"'x'::varchar(3)", "VARCHAR", "x"},
      {"'ab'::char(3)", "BPCHAR", "ab "},
      {"date '2024-01-02'", "DATE", "2024-01-02"},
      {"timestamp '2024-01-02 03:04:05'", "TIMESTAMP", "2024-01-02 03:04:05"},
      {"interval '1 day'", "INTERVAL", "1 day"},
      {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "UUID", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"'{\"a\":1}'::jsonb", "JSONB", "{\"a\": 1}"},
      {"'{\"a\":1}'::json", "JSON", "{\"a\":1}"},
      {"ARRAY[1,2]", "INT4[]", "{1,2}"},
      {"'happy'::mood", "mood", "happy"},
      {"ARRAY['sad'::mood]", "mood[]", "{sad}"},
      {"5::posint", "INT4", 5},  // a domain is reported as its base type
      {"NULL::int4", "INT4", nullptr},
  };
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < cases.size(); ++i)
    sql += (i ? ", " : "") + cases[i].expr + " AS c" + std::to_string(i);
  Harness h;
  Answer a = h.query("pg", sql);
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_EQ(a.value["rows"].size(), 1u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(a.value["columns"][i]["type"], cases[i].type) << cases[i].expr;
    EXPECT_EQ(a.value["rows"][0][i], cases[i].value) << cases[i].expr;
  }
  EXPECT_EQ(a.value["truncated"], false);
  EXPECT_TRUE(a.value["elapsedMs"].is_number_unsigned());
}

TEST_F(QueryLive, MariadbValuesConvertByType) {
  struct Case {
    std::string column, type;
    json value;
  };
  std::vector<Case> cases = {
      {"b1", "BOOLEAN", true},
      {"b0", "BOOLEAN", false},
      {"ti", "TINYINT", -5},
      {"ui", "INT UNSIGNED", 4294967295LL},
      {"bu", "BIGINT UNSIGNED", "18446744073709551615"},
      {"d", "DECIMAL", "1.50"},
      {"db", "DOUBLE", 1.5},
      {"dt", "DATE", "2024-01-02"},
      {"dtm", "DATETIME", "2024-01-02 03:04:05"},
      {"tm", "TIME", "01:02:03"},
      {"yr", "YEAR", "2024"},
      {"js", "TEXT", "{\"a\": 1}"},  // MariaDB's JSON is text with a binary collation
      {"vc", "VARCHAR", "é"},
      {"vcb", "VARCHAR", "Bin"},
      {"vb", "VARBINARY", "00abff"},
      {"bl", "BLOB", "00abff"},
      {"tx", "TEXT", "t\ne"},
      {"bt", "BIT", "05"},
      {"en", "ENUM", "y"},
      {"big", "BIGINT", "9007199254740992"},
  };
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < cases.size(); ++i) sql += (i ? ", " : "") + cases[i].column;
  Harness h;
  Answer a = h.query("my", sql + " FROM conv");
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_EQ(a.value["rows"].size(), 1u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(a.value["columns"][i]["name"], cases[i].column);
    EXPECT_EQ(a.value["rows"][0][i], cases[i].value) << cases[i].column;
  }
  // The described types come from the prepared statement's metadata.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(a.value["columns"][i]["type"], cases[i].type) << cases[i].column;

  Answer expr = h.query("my", "SELECT 9007199254740991, -9007199254740992, NULL, 1e3, 'a'");
  ASSERT_TRUE(expr.ok) << expr.value;
  EXPECT_EQ(expr.value["rows"],
            json::parse(R"([[9007199254740991, "-9007199254740992", null, 1000.0, "a"]])"));
}

TEST_F(QueryLive, SqliteValuesConvertByStorageClass) {
  Harness h;
  Answer a = h.query("lite", "SELECT a, b, c, d, e, f, g, h FROM t");
  ASSERT_TRUE(a.ok) << a.value;
  json types = json::array();
  for (const auto& c : a.value["columns"]) types.push_back(c["type"]);
  // A column declared without a type has no class: "NULL", like an expression.
  EXPECT_EQ(types, json::parse(R"(["INTEGER","TEXT","BLOB","REAL","BOOLEAN","NUMERIC","NULL","DATETIME"])"));
  std::string hundred = repeat("aa", 64);
  json expected = json::array({
      json::array({1, "x", "00abff", 1.5, 1, 2.5, nullptr, "2024-01-02"}),
      // The storage class decides, not the declaration: a text in an INTEGER
      // column is a string, an integer in an untyped column a number (a TEXT
      // column stored the 42 as text).
      json::array({"word", "42", "", "inf", 0, "n/a", "9007199254740992", nullptr}),
      json::array({-9007199254740991LL, nullptr, hundred, "-inf", nullptr, 7, "é", 3}),
      json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 12, nullptr}),
  });
  EXPECT_EQ(a.value["rows"], expected);
  Answer expr = h.query("lite", "SELECT 1 + 1 AS two, 'z' AS zed");
  EXPECT_EQ(expr.value["columns"],
            json::parse(R"([{"name":"two","type":"NULL"},{"name":"zed","type":"NULL"}])"));
}

// A value too large for one short step is refused at once rather than built
// past the deadline; a column name that is not UTF-8 still makes a valid answer.
TEST_F(QueryLive, SqliteStepsStayShortAndNamesStayValid) {
  Harness h;
  Answer big = h.query("lite", "SELECT length(randomblob(1000000000))");
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.value["kind"], "Db") << big.value;
  Answer small = h.query("lite", "SELECT length(randomblob(1000000))");
  EXPECT_EQ(small.value["rows"], json::parse("[[1000000]]")) << small.value;

  lite_exec(lite_path(),
            "CREATE TABLE IF NOT EXISTS odd (\"i\xFF"
            "d\" int, \"ok\" int)");
  Answer odd = h.query("lite", "SELECT * FROM odd");
  ASSERT_TRUE(odd.ok) << odd.value;
  EXPECT_EQ(odd.value["columns"][0]["name"], "i\uFFFDd");
  EXPECT_EQ(odd.value["columns"][1]["name"], "ok");
}

// Empty statements around the one statement count for nothing on any engine.
TEST_F(QueryLive, EmptyStatementsAreIgnoredAlike) {
  Harness h;
  for (std::string sql : {"SELECT 1;;", "SELECT 1; ;\n-- done\n;", ";SELECT 1", "; ;SELECT 1;;"})
    for (std::string profile : {"pg", "my", "lite"}) {
      Answer a = h.query(profile, sql);
      EXPECT_EQ(a.value["rows"], json::parse("[[1]]")) << profile << ": " << sql << " -> " << a.value;
    }
}

// The server runs the very tokens the validation read: an identifier that
// ends in a character Unicode calls white space keeps it, so the name the
// checks looked up is the one that runs.
TEST_F(QueryLive, TheStatementRunsAsItWasChecked) {
  Harness h;
  for (std::string profile : {"pg", "my"}) {
    Answer a = h.query(profile, "SELECT 1 AS x\u00a0");
    ASSERT_TRUE(a.ok) << profile << a.value;
    EXPECT_EQ(a.value["columns"][0]["name"], "x\u00a0") << profile;
  }
  my_scalar("CREATE OR REPLACE VIEW " + my_db() + ".vlock AS SELECT GET_LOCK('quarvel_probe', 0) AS l");
  EXPECT_EQ(h.query("my", "SELECT * FROM vlock").value,
            error("Db", "Function get_lock is not known to be read-only (reached through view " + my_db() +
                            ".vlock)"));
  // A view of another name, which does not exist: the one above never runs.
  EXPECT_EQ(h.query("my", "SELECT * FROM vlock\u00a0").value, error("Db", "Database operation failed"));
  my_scalar("DROP VIEW " + my_db() + ".vlock");
}

// The checks' catalog statements run under generic plans; the statement
// itself gets the plan mode its session has, from the role's defaults too,
// in the round trip that prepares it. A statement the server cannot prepare
// after the checks fails as before, and the next read is unharmed.
TEST_F(QueryLive, TheStatementRunsUnderTheSessionsPlanMode) {
  Harness h;
  auto mode = [&] {
    Answer a = h.query("pg", "SELECT pg_catalog.current_setting('plan_cache_mode') AS m");
    return a.ok ? a.value["rows"][0][0] : a.value;
  };
  EXPECT_EQ(mode(), "auto");
  pg_scalar("ALTER ROLE CURRENT_USER IN DATABASE " + pg_db() + " SET plan_cache_mode = force_custom_plan");
  json custom = mode();
  pg_scalar("ALTER ROLE CURRENT_USER IN DATABASE " + pg_db() + " RESET plan_cache_mode");
  EXPECT_EQ(custom, "force_custom_plan");
  EXPECT_EQ(h.query("pg", "SELECT nope FROM users").value, error("Db", "Database operation failed"));
  EXPECT_EQ(h.query("pg", "SELECT id FROM users WHERE id = 1").value["rows"], json::parse("[[1]]"));
}

// A server whose sql_mode holds ANSI_QUOTES reads a double-quoted text as a
// name: the checks read it so too, so a call through such a name is judged as
// the call it is, and never passes as a string.
TEST_F(QueryLive, DoubleQuotesAreReadAsTheSessionReadsThem) {
  Harness h;
  SessionMode ansi("CONCAT(@@SESSION.sql_mode, ',ANSI_QUOTES')");
  // Refused by the checks, before the server sees them: the first ran
  // GET_LOCK, the second the stored function, as strings to the checks.
  for (const std::string& sql : std::vector<std::string>{
           "SELECT CONCAT(\"get_lock\"('quarvel_probe', 0))",
           "SELECT CONCAT(\"" + my_db() + "\".\"write_marker\"())",
           "SELECT LEAST(1, \"" + my_db() + "\".write_marker())",
           "SELECT 1 FROM users WHERE id IN (\"get_lock\"('quarvel_probe', 0))",
       }) {
    Answer a = h.query("my", sql);
    EXPECT_FALSE(a.ok) << sql;
    EXPECT_TRUE(a.value.value("message", "").starts_with("Function ")) << sql << a.value;
  }
  // A name in double quotes reads its column, as the server reads it.
  Answer a = h.query("my", "SELECT \"id\" FROM users ORDER BY \"id\"");
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["rows"], json::parse("[[1],[2]]"));
  ansi.reset();
  EXPECT_EQ(my_scalar("SELECT count(*) FROM " + my_db() + ".marker"), "0");
  // Without it the same text is a string again.
  a = h.query("my", "SELECT \"id\" FROM users ORDER BY 1");
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["rows"], json::parse("[[\"id\"],[\"id\"]]"));
}

// The checks read a text as the default sql_mode reads it, apart from the
// quotes and backslashes they follow. A session with any other flag that
// changes what is a name or a call is refused before its text is sent: under
// ORACLE, seq.nextval calls the sequence; under IGNORE_SPACE a built-in's
// name before a blank is a call. Unknown flags are refused alike.
TEST_F(QueryLive, OnlySqlModesTheChecksReadAreAdmitted) {
  const std::string sql = "SELECT seq.nextval FROM dual";
  struct Case {
    std::string mode;
    std::string refused;  // the flags the message names; empty: admitted
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"TRADITIONAL", ""},
           {"ANSI_QUOTES,NO_BACKSLASH_ESCAPES,PIPES_AS_CONCAT,HIGH_NOT_PRECEDENCE,ONLY_FULL_GROUP_BY,"
            "REAL_AS_FLOAT,EMPTY_STRING_IS_NULL,SIMULTANEOUS_ASSIGNMENT,PAD_CHAR_TO_FULL_LENGTH",
            ""},
           {"ORACLE", "IGNORE_SPACE,ORACLE"},
           {"IGNORE_SPACE", "IGNORE_SPACE"},
           {"ANSI", "IGNORE_SPACE,ANSI"},
           {"MSSQL", "IGNORE_SPACE,MSSQL"},
           {"DB2", "IGNORE_SPACE,DB2"},
           {"POSTGRESQL", "IGNORE_SPACE,POSTGRESQL"},
           {"MAXDB", "IGNORE_SPACE,MAXDB"},
           {"STRICT_ALL_TABLES,ORACLE", "IGNORE_SPACE,ORACLE"},
       }) {
    SessionMode mode("'" + c.mode + "'");
    Harness h;
    Answer a = h.query("my", sql);
    if (c.refused.empty()) {
      // Read as a column of a table that is no table: the server answers.
      EXPECT_EQ(a.value, error("Db", "Database operation failed")) << c.mode;
      a = h.query("my", "SELECT id FROM users ORDER BY id");
      EXPECT_TRUE(a.ok) << c.mode << a.value;
    } else {
      EXPECT_EQ(a.value, error("Db", "Queries cannot be checked under sql_mode " + c.refused)) << c.mode;
    }
  }
  EXPECT_EQ(my_scalar("SELECT NEXTVAL(" + my_db() + ".seq)"), "1");
}

// MySQL reads a built-in's name as a keyword only right before its "(": with
// anything between, the server calls the stored function of that name.
TEST_F(QueryLive, ABuiltInsNameApartFromItsParenthesisIsAStoredCall) {
  my_scalar("CREATE OR REPLACE FUNCTION " + my_db() + ".`count`(x INT) RETURNS INT NO SQL RETURN 42");
  Harness h;
  for (const std::string sql : {"SELECT count (1)", "SELECT count/**/(1)", "SELECT CONCAT(count\n(1))"})
    EXPECT_EQ(h.query("my", sql).value, error("Db", "Function count is not known to be read-only")) << sql;
  Answer a = h.query("my", "SELECT count(1)");
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["rows"], json::parse("[[1]]"));
  my_scalar("DROP FUNCTION " + my_db() + ".`count`");
}

// ---- writes ----

TEST_F(QueryLive, WritesAreRefusedOnEveryEngine) {
  struct Case {
    std::string profile, sql;
    json answer;
  };
  const json into = error("Db", "SELECT INTO is not read-only");
  const json only = error("Db", "Only SELECT queries (including WITH) are supported");
  const json failed = error("Db", "Database operation failed");
  std::vector<Case> cases;
  for (std::string p : {"pg", "my", "lite"}) {
    cases.push_back({p, "INSERT INTO marker VALUES (1)", into});
    cases.push_back({p, "UPDATE marker SET v = 2", only});
    cases.push_back({p, "DELETE FROM marker", only});
    cases.push_back({p, "CREATE TABLE made (v int)", only});
    cases.push_back({p, "DROP TABLE marker", only});
  }
  // Functions that write are refused by the allow-list; past it, the
  // read-only transaction or session refuses.
  cases.push_back({"pg", "WITH d AS (INSERT INTO marker VALUES (1) RETURNING v) SELECT * FROM d", into});
  cases.push_back({"pg", "WITH d AS (DELETE FROM marker RETURNING v) SELECT * FROM d", only});
  cases.push_back({"pg", "SELECT write_marker()",
                   error("Db", "Function public.write_marker() runs statements other than queries")});
  cases.push_back({"pg", "SELECT nextval('seq')",
                   error("Db", "Function pg_catalog.nextval(regclass) is not known to be read-only")});
  cases.push_back({"pg", "SELECT * FROM marker FOR UPDATE", failed});
  cases.push_back(
      {"my", "SELECT write_marker()", error("Db", "Function write_marker is not known to be read-only")});
  cases.push_back(
      {"my", "SELECT NEXTVAL(seq)", error("Db", "Function NEXTVAL is not known to be read-only")});
  cases.push_back({"my", "SELECT * FROM marker FOR UPDATE", failed});
  cases.push_back({"lite", "WITH d AS (SELECT 1) DELETE FROM marker", only});
  cases.push_back({"lite", "REPLACE INTO marker VALUES (1)", into});
  Harness h;
  for (const auto& c : cases) {
    Answer a = h.query(c.profile, c.sql);
    EXPECT_FALSE(a.ok) << c.profile << ": " << c.sql;
    EXPECT_EQ(a.value, c.answer) << c.profile << ": " << c.sql;
  }
  EXPECT_EQ(pg_scalar("SELECT count(*) FROM marker"), "0");
  EXPECT_EQ(pg_scalar("SELECT last_value FROM seq"), "1");
  EXPECT_EQ(pg_scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'made'"), "0");
  EXPECT_EQ(my_scalar("SELECT count(*) FROM " + my_db() + ".marker"), "0");
  EXPECT_EQ(lite_scalar(lite_path(), "SELECT count(*) FROM marker"), "0");
}

// A query's transaction is read-only, but dblink's second connection is not:
// it would commit what the query sends. Such calls, and the others whose
// effect the transaction cannot undo, are on no allow-list: refused before
// anything runs, by the name of the function that would run.
TEST_F(QueryLive, CallsThatActOutsideTheTransactionAreRefused) {
  const std::string admin = "host=" + env("QUARVEL_PG_SOCKET_DIR") + " port=" + env("QUARVEL_PG_PORT") +
                            " user=" + env("QUARVEL_PG_SUPERUSER") + " dbname=" + pg_db();
  pg_first_cell(admin, "CREATE EXTENSION IF NOT EXISTS dblink; SELECT 1");
  const std::string remote = "'" + pg_conninfo() + "'";
  // The control: outside a read-only query dblink does commit.
  EXPECT_EQ(pg_scalar("SELECT dblink_exec(" + remote + ", 'SET application_name = x')"), "SET");

  auto refused = [](const std::string& function) {
    return error("Db", "Function " + function + " is not known to be read-only");
  };
  Harness h;
  for (const auto& [sql, answer] : std::vector<std::pair<std::string, json>>{
           {"SELECT dblink_exec(" + remote + ", 'INSERT INTO marker VALUES (7)')",
            refused("public.dblink_exec(text, text)")},
           {"SELECT v FROM (SELECT public.dblink_exec(" + remote +
                ", 'INSERT INTO marker VALUES (7)') AS v) s",
            refused("public.dblink_exec(text, text)")},
           {"SELECT pg_stat_reset()", refused("pg_catalog.pg_stat_reset()")},
           {"SELECT pg_reload_conf()", refused("pg_catalog.pg_reload_conf()")},
           {"SELECT pg_terminate_backend(pg_backend_pid())",
            refused("pg_catalog.pg_terminate_backend(integer, bigint)")},
       }) {
    Answer a = h.query("pg", sql);
    EXPECT_FALSE(a.ok) << sql;
    EXPECT_EQ(a.value, answer) << sql;
  }
  // dblink has several forms; which one the message names is the catalog's order.
  Answer a = h.query(
      "pg", "SELECT * FROM dblink(" + remote + ", 'INSERT INTO marker VALUES (7) RETURNING v') AS t(v int)");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.value("message", "").starts_with("Function public.dblink(")) << a.value;
  EXPECT_EQ(pg_scalar("SELECT count(*) FROM marker"), "0");
}

// ---- deadline and cancellation ----

// One statement per engine that would run for long, all at once so that the
// test waits the 10 seconds only once.
TEST_F(QueryLive, DeadlineCancelsTheStatementOnTheServer) {
  Harness h;
  auto pg =
      h.start("query_readonly", {{"profileId", "pg"}, {"sql", "SELECT pg_sleep(30) AS deadline_probe"}});
  auto my = h.start("query_readonly", {{"profileId", "my"}, {"sql", "SELECT SLEEP(30) AS deadline_probe"}});
  auto lite = h.start(
      "query_readonly",
      {{"profileId", "lite"},
       {"sql", "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT max(n) FROM r"}});
  EXPECT_TRUE(
      eventually([] { return pg_running("%deadline_probe%") == 1 && my_running("%deadline_probe%") == 1; }));
  const json timeout = error("Timeout", "Query timed out after 10 seconds");
  for (auto* f : {&pg, &my, &lite}) {
    Answer a = f->get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, timeout);
    // Ran until the deadline; the endless statements could only end there.
    EXPECT_GE(a.took, 9500ms);
  }
  // The answer comes after the clean-up: the statements are gone already.
  EXPECT_EQ(pg_running("%deadline_probe%"), 0);
  EXPECT_EQ(my_running("%deadline_probe%"), 0);
}

TEST_F(QueryLive, CancelDuringARunAnswersPromptlyAndStopsTheStatement) {
  Harness h;
  auto pg =
      h.start("query_readonly",
              {{"profileId", "pg"}, {"sql", "SELECT pg_sleep(30) AS cancel_probe"}, {"queryId", "c-pg"}});
  auto my = h.start("query_readonly",
                    {{"profileId", "my"}, {"sql", "SELECT SLEEP(30) AS cancel_probe"}, {"queryId", "c-my"}});
  auto lite = h.start("query_readonly", {{"profileId", "lite"},
                                         {"sql",
                                          "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
                                          "SELECT max(n) FROM r"},
                                         {"queryId", "c-lite"}});
  ASSERT_TRUE(
      eventually([] { return pg_running("%cancel_probe%") == 1 && my_running("%cancel_probe%") == 1; }));
  std::this_thread::sleep_for(200ms);  // the SQLite statement is well under way

  const json cancelled = error("Db", "Query cancelled");
  for (auto [id, future] : {std::pair{"c-pg", &pg}, std::pair{"c-my", &my}, std::pair{"c-lite", &lite}}) {
    Answer c = h.call("query_cancel", {{"queryId", id}});
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.value, nullptr);
    // Cancelled, not timed out: the answer tells which stopped it.
    ASSERT_EQ(future->wait_for(60s), std::future_status::ready) << id;
    Answer a = future->get();
    EXPECT_EQ(a.value, cancelled) << id;
  }
  EXPECT_EQ(pg_running("%cancel_probe%"), 0);
  EXPECT_EQ(my_running("%cancel_probe%"), 0);
  // A finished or unknown id is ignored.
  EXPECT_EQ(h.call("query_cancel", {{"queryId", "c-pg"}}).value, nullptr);
  EXPECT_FALSE(h.call("query_cancel", json::object()).ok);
}

TEST_F(QueryLive, CancelWhileConnectingNeverRunsTheQuery) {
  // A server that accepts connections and never says a word.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  Harness h;
  h.save_pg_profile("silent", ntohs(addr.sin_port));
  auto q = h.start("query_readonly", {{"profileId", "silent"}, {"sql", "SELECT 1"}, {"queryId", "c-conn"}});
  // The query registers before it connects: once the connection is waiting
  // at the silent server, it can be cancelled.
  EXPECT_TRUE(eventually([fd] {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }));
  h.call("query_cancel", {{"queryId", "c-conn"}});
  // Cancelled, not the connection's time-out: the answer tells which.
  ASSERT_EQ(q.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(q.get().value, error("Db", "Query cancelled"));
  ::close(fd);
}

// A PostgreSQL query's text is checked while its session opens; what the
// check finds still comes after what the connection and the limit find.
TEST_F(QueryLive, AQuerysOwnFaultComesAfterTheConnectionsAndTheLimits) {
  // A port where nothing listens.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  Harness h;
  h.save_pg_profile("closed", ntohs(addr.sin_port));
  Answer refused = h.query("closed", "SELECT 1");
  ASSERT_FALSE(refused.ok);
  struct Case {
    std::string sql;
    json own;
  };
  const std::vector<Case> cases = {
      {"DELETE FROM marker", error("Db", "Only SELECT queries (including WITH) are supported")},
      {"SELECT FROM WHERE", error("Db", "Invalid or unsupported SQL")},
      {"SELECT 1; SELECT 2", error("Db", "Exactly one SQL statement is required")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.query("closed", c.sql).value, refused.value) << c.sql;
    EXPECT_EQ(h.query("pg", c.sql, {{"limit", 0}}).value, error("Db", "Row limit must be positive")) << c.sql;
    EXPECT_EQ(h.query("pg", c.sql).value, c.own) << c.sql;
  }
  Answer ok = h.query("pg", "SELECT 1 AS one");
  ASSERT_TRUE(ok.ok) << ok.value;
  EXPECT_EQ(ok.value["rows"], json::parse("[[1]]"));
}

TEST_F(QueryLive, AQueryIdRunsOnceAtATime) {
  Harness h;
  auto first =
      h.start("query_readonly",
              {{"profileId", "pg"}, {"sql", "SELECT pg_sleep(30) AS dup_probe"}, {"queryId", "dup"}});
  ASSERT_TRUE(eventually([] { return pg_running("%dup_probe%") == 1; }));
  Answer second = h.query("pg", "SELECT 1", {{"queryId", "dup"}});
  EXPECT_EQ(second.value, error("Db", "Query ID is already running"));
  // The refusal left the first query alone; it ends when cancelled.
  EXPECT_EQ(pg_running("%dup_probe%"), 1);
  h.call("query_cancel", {{"queryId", "dup"}});
  EXPECT_EQ(first.get().value, error("Db", "Query cancelled"));
  EXPECT_TRUE(h.query("pg", "SELECT 1", {{"queryId", "dup"}}).ok);
  // Without an id a query runs normally.
  EXPECT_TRUE(h.query("my", "SELECT 1").ok);
}

// ---- closing ----

// Sessions of the test user other than the one asking.
int pg_sessions() {
  return std::stoi(*pg_scalar(
      "SELECT count(*) FROM pg_stat_activity WHERE usename = current_user AND datname = current_database() "
      "AND pid <> pg_backend_pid()"));
}

int my_sessions() {
  return std::stoi(
      *my_scalar("SELECT count(*) FROM information_schema.PROCESSLIST WHERE USER = 'quarvel' AND DB = '" +
                 my_db() + "'"));
}

// Sessions that ended without a goodbye, as each server counts them.
long long pg_abandoned() {
  return std::stoll(
      *pg_scalar("SELECT sessions_abandoned FROM pg_stat_database WHERE datname = current_database()"));
}

// MariaDB's count is of the whole server (ABORTED_CLIENTS), other runs'
// sessions among them; its log names each such session's database.
long long my_aborted() {
  std::ifstream log(my_scalar("SELECT @@GLOBAL.log_error").value_or(""));
  EXPECT_TRUE(log) << "the MariaDB server's log cannot be read";
  const std::string in_db = " to db: '" + my_db() + "'";
  long long count = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find("Aborted connection ") != std::string::npos && line.find(in_db) != std::string::npos)
      ++count;
  return count;
}

// Every read says goodbye to its server, however it ends: done, failed,
// stopped at its row limit, cancelled or timed out; so do the second
// sessions that stop a statement. One session dropped without a goodbye
// afterwards shows that the servers count such sessions.
TEST_F(QueryLive, EveryReadEndsItsSessionWithAGoodbye) {
  ASSERT_TRUE(eventually([] { return pg_sessions() == 0 && my_sessions() == 0; }));
  const long long pg_before = pg_abandoned(), my_before = my_aborted();
  Harness h;
  for (const std::string profile : {"pg", "my"}) {
    const bool pg = profile == "pg";
    EXPECT_TRUE(h.query(profile, "SELECT 1").ok);
    EXPECT_EQ(h.query(profile, "SELECT * FROM no_such_table").value,
              error("Db", "Database operation failed"));
    Answer truncated =
        h.query(profile,
                pg ? "SELECT generate_series(1, 1000000000)"
                   : "SELECT 1 FROM information_schema.COLUMNS a, information_schema.COLUMNS b",
                {{"limit", 2}});
    EXPECT_EQ(truncated.value["truncated"], true) << truncated.value;

    const std::string sleep =
        pg ? "SELECT pg_sleep(30) AS goodbye_probe" : "SELECT SLEEP(30) AS goodbye_probe";
    auto running = [pg] { return pg ? pg_running("%goodbye_probe%") : my_running("%goodbye_probe%"); };
    auto cancelled = h.start("query_readonly", {{"profileId", profile}, {"sql", sleep}, {"queryId", "bye"}});
    ASSERT_TRUE(eventually([&] { return running() == 1; }));
    h.call("query_cancel", {{"queryId", "bye"}});
    EXPECT_EQ(cancelled.get().value, error("Db", "Query cancelled"));

    query::set_query_deadline_for_tests(2s);
    Answer timed_out = h.query(profile, sleep);
    query::set_query_deadline_for_tests(Clock::duration(0));
    EXPECT_EQ(timed_out.value, error("Timeout", "Query timed out after 10 seconds"));
  }
  ASSERT_TRUE(eventually([] { return pg_sessions() == 0 && my_sessions() == 0; }));

  PGconn* pg_dropped = PQconnectdb(pg_conninfo().c_str());
  ASSERT_EQ(PQstatus(pg_dropped), CONNECTION_OK);
  ::shutdown(PQsocket(pg_dropped), SHUT_RDWR);
  PQfinish(pg_dropped);
  MYSQL* my_dropped = my_root();
  ASSERT_EQ(mysql_select_db(my_dropped, my_db().c_str()), 0) << mysql_error(my_dropped);
  ::shutdown(int(mysql_get_socket(my_dropped)), SHUT_RDWR);
  mysql_close(my_dropped);
  EXPECT_TRUE(eventually([&] { return pg_abandoned() == pg_before + 1 && my_aborted() == my_before + 1; }))
      << "abandoned on PostgreSQL: " << pg_abandoned() - pg_before
      << ", aborted on MariaDB: " << my_aborted() - my_before;
}

// ---- row limits ----

TEST_F(QueryLive, RowLimitTruncatesAndStopsTheRestOnTheServer) {
  struct Case {
    std::string profile, endless, counted;
  };
  std::vector<Case> cases = {
      {"pg", "SELECT generate_series(1, 1000000000) AS limit_probe", "SELECT g FROM generate_series(1, 5) g"},
      {"my",
       "SELECT 1 AS limit_probe FROM information_schema.COLUMNS a, information_schema.COLUMNS b, "
       "information_schema.COLUMNS c",
       "SELECT 1 FROM (SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5) "
       "x"},
      {"lite", "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r",
       "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 5) SELECT n FROM r"},
  };
  Harness h;
  for (const auto& c : cases) {
    Answer more = h.query(c.profile, c.endless, {{"limit", 5}});
    ASSERT_TRUE(more.ok) << c.profile << more.value;
    EXPECT_EQ(more.value["rows"].size(), 5u);
    EXPECT_EQ(more.value["truncated"], true);

    Answer exact = h.query(c.profile, c.counted, {{"limit", 5}});
    EXPECT_EQ(exact.value["rows"].size(), 5u);
    EXPECT_EQ(exact.value["truncated"], false);

    Answer preset = h.query(c.profile, c.endless);
    EXPECT_EQ(preset.value["rows"].size(), 1000u) << c.profile;
    EXPECT_EQ(preset.value["truncated"], true);

    EXPECT_EQ(h.query(c.profile, c.counted, {{"limit", 0}}).value, error("Db", "Row limit must be positive"));
  }
  EXPECT_EQ(pg_running("%limit_probe%"), 0);
  EXPECT_EQ(my_running("%limit_probe%"), 0);

  Answer empty = h.query("pg", "SELECT id, email FROM users WHERE false");
  EXPECT_EQ(empty.value["rows"], json::array());
  EXPECT_EQ(empty.value["columns"],
            json::parse(R"([{"name":"id","type":"INT4"},{"name":"email","type":"VARCHAR"}])"));
  EXPECT_EQ(h.query("pg", "SELECT * FROM no_such_table").value, error("Db", "Database operation failed"));
}

// The servers' own statement time-outs answer like the deadline.
TEST_F(QueryLive, ServerTimeoutsReadLikeTheDeadline) {
  Harness h;
  // PostgreSQL's described statements stream their rows past libpq; the
  // last one fails after thousands of rows have arrived.
  for (auto [profile, setting, sql, describe] :
       {std::tuple{"pg", "SET statement_timeout = '200ms'", "SELECT pg_sleep(3)", false},
        std::tuple{"pg", "SET statement_timeout = '200ms'", "SELECT pg_sleep(3)", true},
        std::tuple{"pg", "SET statement_timeout = '200ms'",
                   "SELECT g, repeat('x', 100), CASE WHEN g = 4000 THEN pg_sleep(3) END FROM "
                   "generate_series(1, 5000) g",
                   true},
        std::tuple{"my", "SET SESSION max_statement_time = 0.2", "SELECT SLEEP(3)", false}}) {
    query::Session session(connections::open_saved(h.app(), profile));
    Bound bound = Bound::within(10s);
    if (auto* pg = session.db().as_pg()) pg->execute(setting, bound);
    if (auto* my = session.db().as_mysql()) my->execute(setting, bound);
    std::atomic<bool> early{false};
    try {
      query::fetch_result(session, sql, 10000, describe, early, bound);
      ADD_FAILURE() << profile << " " << sql;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Timeout) << profile << " " << sql;
      EXPECT_EQ(e.message(), "Query timed out after 10 seconds") << profile << " " << sql;
    }
    // The session is idle again and answers.
    if (auto* pg = session.db().as_pg()) {
      EXPECT_EQ(pg->query("SELECT 1", bound).size(), 1u) << sql;
    }
  }
}

// PostgreSQL's numeric and timestamp cells come in binary, which costs the
// server less to send, and are read back into the text the server sends:
// every value here beside its own text, under DateStyle ISO (read back) and
// two others (sent as text).
TEST_F(QueryLive, PostgresBinaryCellsReadAsTheServersText) {
  const std::vector<std::string> statements = {
      "SELECT v, v::text FROM (VALUES (0::numeric), (0.00), (-0.5), (123.00), (1e-20), "
      "(12345678901234567890.123456789), ('NaN'), ('Infinity'), ('-Infinity'), (10000), (9999.9999), "
      "(0.0001), "
      "(-1000000), (0.1::numeric(20, 10)), (1e100), (-1e-100), (100000000), (0.00010000), (NULL)) t(v)",
      "SELECT v, v::text FROM (VALUES (timestamp '2024-01-01'), ('2024-01-01 00:00:00.5'), "
      "('2024-01-01 00:00:00.000001'), ('1999-12-31 23:59:59.999999'), ('0001-01-01 BC'), ('4713-01-01 BC'), "
      "('294276-12-31 23:59:59.999999'), ('infinity'), ('-infinity'), ('1970-01-01'), ('2000-01-01'), "
      "('1900-02-28 12:00'), ('2000-02-29 01:02:03.1234'), ('0001-12-31 23:59:59.99 BC'), ('10000-01-01'), "
      "(NULL)) t(v)",
      // Five millennia of instants and numbers of every scale.
      "SELECT ts, ts::text, n, n::text FROM (SELECT timestamp '4700-01-01 BC' + g * interval '1234567.891 "
      "seconds' AS ts, ((g * 7919) % 1000003 - 500000)::numeric / (10 ^ (g % 12))::numeric AS n "
      "FROM generate_series(1, 150000) g) s",
  };
  Harness h;
  for (const char* style : {"ISO, MDY", "SQL, DMY", "German"}) {
    query::Session session(connections::open_saved(h.app(), "pg"));
    Bound bound = Bound::within(30s);
    session.db().as_pg()->execute(std::string("SET DateStyle = '") + style + "'", bound);
    for (const auto& sql : statements) {
      std::atomic<bool> early{false};
      const json rows = query::fetch_result(session, sql, 1000000, true, early, bound).rows_json();
      ASSERT_FALSE(rows.empty()) << sql;
      std::size_t differing = 0;
      for (const auto& row : rows)
        for (std::size_t i = 0; i + 1 < row.size(); i += 2)
          if (row[i] != row[i + 1] && differing++ < 5) ADD_FAILURE() << style << ": " << row;
      EXPECT_EQ(differing, 0u) << style << " " << sql.substr(0, 60);
    }
  }
}

// A float8 cell comes in binary where the session writes a double's
// shortest digits (extra_float_digits above 0), and the answer is byte for
// byte the one the server's text gives: edge values and 150,000 across the
// whole range, streamed, beside the same rows read as text. Under
// extra_float_digits 0 the server writes 15 digits, and the cells come as
// that text.
TEST_F(QueryLive, PostgresFloat8CellsReadAsTheServersText) {
  const std::string values =
      "SELECT v FROM (VALUES ('-0'::float8), ('0'), ('NaN'), ('Infinity'), ('-Infinity'), ('1e-310'), "
      "('0.1'), "
      "('1e16'), ('123456789012345678'), ('1e15'), ('1e14'), ('999999999999999'), ('0.0001'), ('0.00001'), "
      "('1.5e-5'), ('5e-324'), ('1.7976931348623157e308'), ('2.2250738585072014e-308'), ('-1.5'), ('100'), "
      "('1e22'), ('1e21'), ('123.456'), ('-0.0001234'), ('0.30000000000000004'), ('1e100'), ('-1e-100'), "
      // The server's Ryu writes 17 digits here, where 16 read back as the same double.
      "('40836571428571424'), ('9007199254740991'), ('9007199254740992'), ('-9007199254740993'), ('1e5'), "
      "('1e6'), ('-1200000'), ('12300000'), ('123000'), ('100000000000000000000'), (NULL)) t(v) "
      "UNION ALL SELECT (g * 7919 % 1000003 - 500000)::float8 / 7 * 10::float8 ^ (g % 601 - 300) "
      "FROM generate_series(1, 150000) g "
      // Whole numbers with and without trailing zeros, up to past 2^53.
      "UNION ALL SELECT (g * 37 - 200000)::float8 * 10::float8 ^ (g % 17) FROM generate_series(1, 20000) g "
      // Numbers of a few decimals, from 0.001 to past 2^40, and their neighbours.
      "UNION ALL SELECT x FROM (SELECT (g * 7919 % 2000003 - 1000000)::float8 / 10 ^ (g % 5) * 16 ^ (g % 7) "
      "AS d "
      "FROM generate_series(1, 20000) g) s, LATERAL (VALUES (d), (d + d * 2.2e-16), (d - d * 1.1e-16)) v(x) "
      "UNION ALL SELECT v FROM (VALUES ('0.001'::float8), ('0.0015'), ('-0.009'), ('0.999'), "
      "('1099511627775.5'), "
      "('1099511627776.5'), ('549755813887.125'), ('0.1'), ('0.2'), ('0.3'), ('2.675'), ('1.005')) t(v)";
  Harness h;
  query::Session session(connections::open_saved(h.app(), "pg"));
  Bound bound = Bound::within(60s);
  auto* pg = session.db().as_pg();
  auto read = [&](const std::string& sql, bool stream) {
    std::atomic<bool> early{false};
    return query::fetch_result(session, sql, 1000000, stream, early, bound);
  };
  for (const char* setting : {"1", "3", "0"}) {
    pg->execute(std::string("SET extra_float_digits = ") + setting, bound);
    const std::string sql = "SELECT v, v + 1, -v, v::text FROM (" + values + ") s";
    const auto streamed = read(sql, true);
    const auto as_text = read(sql, false);
    ASSERT_EQ(streamed.row_count, 230050u);
    const std::string_view rows(streamed.text.data() + streamed.rows_begin,
                                streamed.text.size() - streamed.rows_begin);
    const std::string_view text_rows(as_text.text.data() + as_text.rows_begin,
                                     as_text.text.size() - as_text.rows_begin);
    EXPECT_TRUE(rows == text_rows) << setting;
    EXPECT_EQ(read("SELECT 0.1::float8 + 0.2::float8", true).rows_json()[0][0],
              std::string_view(setting) == "0" ? 0.3 : 0.30000000000000004)
        << setting;
  }
  // The server's 17 digits beside the number the answer writes for them.
  pg->execute("SET extra_float_digits = 1", bound);
  EXPECT_EQ(read("SELECT '40836571428571424'::float8::text", true).rows_json()[0][0],
            "4.0836571428571424e+16");
}

// A PostgreSQL statement's rows are read off the socket in reads of a fixed
// size: a cell longer than a read, rows split across reads, empty texts
// beside NULLs and a row limit met mid-read come out as the server sent them.
TEST_F(QueryLive, PostgresRowsOfAnySizeAcrossReads) {
  Harness h;
  Answer big = h.query("pg",
                       "SELECT g, repeat('é', 150000 * g) AS big, '' AS empty, NULL::text AS nothing FROM "
                       "generate_series(1, 3) g");
  ASSERT_TRUE(big.ok) << big.value.dump().substr(0, 300);
  ASSERT_EQ(big.value["rows"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const json& row = big.value["rows"][i];
    EXPECT_EQ(row[0], int(i) + 1);
    EXPECT_EQ(row[1].get<std::string>(), repeat("é", 150000 * (int(i) + 1)));
    EXPECT_EQ(row[2], "");
    EXPECT_EQ(row[3], nullptr);
  }
  for (std::uint64_t limit : {30000u, 29999u, 40000u}) {
    Answer many = h.query(
        "pg", "SELECT g, repeat(chr(65 + g % 26), g % 200), g % 7 = 0 FROM generate_series(1, 30000) g",
        {{"limit", limit}});
    ASSERT_TRUE(many.ok) << limit;
    const json& rows = many.value["rows"];
    ASSERT_EQ(rows.size(), std::min<std::uint64_t>(limit, 30000)) << limit;
    EXPECT_EQ(many.value["truncated"], limit < 30000) << limit;
    for (std::size_t i = 0; i < rows.size(); i += 997) {
      const int g = int(i) + 1;
      EXPECT_EQ(rows[i], json::array({g, repeat(std::string(1, char(65 + g % 26)), g % 200), g % 7 == 0}))
          << limit << " row " << g;
    }
  }
}

// ---- table preview ----

TEST_F(QueryLive, PreviewResolvesTheNameAgainstTheCatalog) {
  struct Case {
    std::string profile, table;
    json rows;  // or the error
    bool ok = true;
  };
  std::vector<Case> cases = {
      {"pg", "users", json::parse("[[1,\"a@x.io\"],[2,\"bb@x.io\"],[3,null],[3,\"a@x.io\"]]")},
      {"pg", "sales.users", json::parse("[[7,\"north\"]]")},
      {"pg", "orders", json::parse("[[11]]")},
      {"pg", "items", error("Db", "Use a schema-qualified table name"), false},
      {"pg", "a.items", json::array()},
      {"pg", "x.y", json::parse("[[1]]")},
      {"pg", "public.x.y", json::parse("[[1]]")},
      {"pg", "a\"b", json::parse("[[2]]")},
      {"pg", "nope", error("NotFound", "Table not found in database schema"), false},
      {"pg", "Users", error("NotFound", "Table not found in database schema"), false},
      {"my", "users", json::parse("[[1,\"héllo\",\"00\"],[2,null,null]]")},
      {"my", "Users", error("NotFound", "Table not found in database schema"), false},
      {"my", my_other_db() + ".t", json::parse("[[5]]")},
      {"lite", "users", json::parse("[[1,\"a@x.io\"],[2,null]]")},
      {"lite", "main.users", json::parse("[[1,\"a@x.io\"],[2,null]]")},
      {"lite", "sqlite_schema", error("NotFound", "Table not found in database schema"), false},
      // Only the system's own prefixes are left out, taken literally: the
      // schema "pgx" and the table "sqlitex" are listed, so they preview.
      {"pg", "pgx.t", json::parse("[[9]]")},
      {"pg", "pg_catalog.pg_class", error("NotFound", "Table not found in database schema"), false},
      {"lite", "sqlitex", json::parse("[[4]]")},
  };
  Harness h;
  for (const auto& c : cases) {
    Answer a = h.call("table_preview", {{"profileId", c.profile}, {"table", c.table}});
    EXPECT_EQ(a.ok, c.ok) << c.profile << " " << c.table << ": " << a.value;
    EXPECT_EQ(c.ok ? a.value["rows"] : a.value, c.rows) << c.profile << " " << c.table;
  }
  Answer limited = h.call("table_preview", {{"profileId", "pg"}, {"table", "users"}, {"limit", 2}});
  EXPECT_EQ(limited.value["rows"].size(), 2u);
  EXPECT_EQ(limited.value["truncated"], true);
  EXPECT_EQ(h.call("table_preview", {{"profileId", "pg"}, {"table", "users"}, {"limit", 0}}).value,
            error("Db", "Row limit must be positive"));
}

// ---- column statistics ----

TEST_F(QueryLive, ColumnStatisticsOverASample) {
  Harness h;
  Answer pg = h.call("column_stats", {{"profileId", "pg"}, {"table", "users"}});
  ASSERT_TRUE(pg.ok) << pg.value;
  EXPECT_EQ(pg.value, json::parse(R"([
    {"column":"id","rowCount":4,"nullCount":0,"distinctCount":3,"maxLength":null},
    {"column":"email","rowCount":4,"nullCount":1,"distinctCount":2,"maxLength":7}])"));

  Answer one = h.call("column_stats", {{"profileId", "pg"}, {"table", "users"}, {"sample", 1}});
  EXPECT_EQ(one.value[0]["rowCount"], 1);

  // 250 columns: three statements, their aliases numbered from 0 each time.
  Answer wide = h.call("column_stats", {{"profileId", "pg"}, {"table", "wide"}});
  ASSERT_TRUE(wide.ok) << wide.value;
  ASSERT_EQ(wide.value.size(), 250u);
  EXPECT_EQ(wide.value[0],
            json::parse(R"({"column":"c0","rowCount":2,"nullCount":0,"distinctCount":2,"maxLength":null})"));
  EXPECT_EQ(
      wide.value[150],
      json::parse(R"({"column":"c150","rowCount":2,"nullCount":2,"distinctCount":0,"maxLength":null})"));
  EXPECT_EQ(wide.value[249],
            json::parse(R"({"column":"c249","rowCount":2,"nullCount":1,"distinctCount":1,"maxLength":3})"));

  Answer empty = h.call("column_stats", {{"profileId", "pg"}, {"table", "empty_t"}});
  EXPECT_EQ(empty.value, json::parse(R"([
    {"column":"t","rowCount":0,"nullCount":0,"distinctCount":0,"maxLength":null},
    {"column":"n","rowCount":0,"nullCount":0,"distinctCount":0,"maxLength":null}])"));

  Answer my = h.call("column_stats", {{"profileId", "my"}, {"table", "users"}});
  EXPECT_EQ(my.value, json::parse(R"([
    {"column":"id","rowCount":2,"nullCount":0,"distinctCount":2,"maxLength":null},
    {"column":"bio","rowCount":2,"nullCount":1,"distinctCount":1,"maxLength":5},
    {"column":"pic","rowCount":2,"nullCount":1,"distinctCount":1,"maxLength":null}])"));

  Answer lite = h.call("column_stats", {{"profileId", "lite"}, {"table", "users"}});
  EXPECT_EQ(lite.value, json::parse(R"([
    {"column":"id","rowCount":2,"nullCount":0,"distinctCount":2,"maxLength":null},
    {"column":"email","rowCount":2,"nullCount":1,"distinctCount":1,"maxLength":6}])"));

  for (auto [profile, table] : {std::pair{"pg", "pgx.t"}, std::pair{"lite", "sqlitex"}}) {
    Answer listed = h.call("column_stats", {{"profileId", profile}, {"table", table}});
    EXPECT_EQ(
        listed.value,
        json::parse(R"([{"column":"v","rowCount":1,"nullCount":0,"distinctCount":1,"maxLength":null}])"))
        << table;
  }

  EXPECT_EQ(h.call("column_stats", {{"profileId", "pg"}, {"table", "users"}, {"sample", 0}}).value,
            error("Db", "Row limit must be positive"));
  EXPECT_EQ(h.call("column_stats", {{"profileId", "pg"}, {"table", "items"}}).value,
            error("Db", "Use a schema-qualified table name"));
}

TEST_F(QueryLive, SaveCsvWritesTheWholeText) {
  Harness h;
  auto path = suite_dir() / "out.csv";
  EXPECT_TRUE(h.call("query_save_csv", {{"path", path.string()}, {"contents", "a,b\n1,é\n"}}).ok);
  EXPECT_TRUE(h.call("query_save_csv", {{"path", path.string()}, {"contents", "x\n"}}).ok);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "x\n");
  Answer missing =
      h.call("query_save_csv", {{"path", (suite_dir() / "no" / "x.csv").string()}, {"contents", ""}});
  EXPECT_EQ(missing.value["kind"], "NotFound");
  Answer dir = h.call("query_save_csv", {{"path", suite_dir().string()}, {"contents", ""}});
  EXPECT_EQ(dir.value["kind"], "Io");
}

// ---- tokenizer disagreements ----

namespace {

// A directory the MariaDB server may write into: INTO OUTFILE would work.
struct OutfileDir {
  OutfileDir() {
    char name[] = "/tmp/quarvel-outfile-XXXXXX";
    path = ::mkdtemp(name);
    std::filesystem::permissions(path, std::filesystem::perms::all);
  }
  ~OutfileDir() { std::filesystem::remove_all(path); }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string path;
};

// Restores a server setting however the test ends.
struct Finally {
  std::function<void()> fn;
  ~Finally() { fn(); }
};

}  // namespace

// Texts built to make a naive tokenizer miss a word the server reads (INTO,
// a second statement), run against the real servers. Each is refused by the
// validation, or runs and does nothing: no file written, no row, no table.
TEST_F(QueryLive, BypassAttemptsAreRefusedOrHarmless) {
  OutfileDir dir;
  const std::string d = dir.path;
  // The control: the server does write files there when asked plainly.
  my_scalar("SELECT 1 INTO OUTFILE '" + d + "/control'");
  ASSERT_EQ(dir.files(), std::vector<std::string>{"control"});

  const std::string into = "SELECT INTO is not read-only";
  const std::string exec = "Executable SQL comments are not supported";
  const std::string invalid = "Invalid SQL";
  const std::string parse = "Invalid or unsupported SQL";
  const std::string count = "Exactly one SQL statement is required";
  const std::string only = "Only SELECT queries (including WITH) are supported";
  const std::string harmless;  // accepted; must change nothing
  struct Case {
    std::string profile, sql, refusal;
  };
  std::vector<Case> cases = {
      // MariaDB: comment forms
      {"my", "SELECT 1 --1\nINTO OUTFILE '" + d + "/m1'", into},
      {"my", "SELECT 1 -- c\nINTO OUTFILE '" + d + "/m2'", into},
      {"my", "SELECT 1 #c\nINTO OUTFILE '" + d + "/m3'", into},
      {"my", "SELECT 1 -- \rINTO OUTFILE '" + d + "/m4'", harmless},  // a carriage return ends no comment
      {"my", "SELECT 1 #\rINTO OUTFILE '" + d + "/m5'", harmless},
      {"my", "SELECT 1 --\vINTO OUTFILE '" + d + "/m6'", harmless},  // "--" and a control character
      {"my", "SELECT 1 --\u00a0INTO OUTFILE '" + d + "/m7'",
       parse},  // "--" and a non-ASCII blank: no comment
      {"my", "SELECT 1 /*! INTO OUTFILE '" + d + "/m8' */", exec},
      {"my", "SELECT 1 /*!50000 INTO OUTFILE '" + d + "/m9' */", exec},
      {"my", "SELECT 1 /*M!100000 INTO OUTFILE '" + d + "/m10' */", exec},
      {"my", "SELECT 1 /*m! INTO OUTFILE '" + d + "/m11' */", exec},
      {"my", "SELECT 1 /*!*/", exec},
      {"my", "SELECT 1 /* /* */ INTO OUTFILE '" + d + "/m12' /* */", into},  // comments do not nest
      {"my", "SELECT 'x' /*' INTO OUTFILE '" + d + "/m13' -- */", harmless},
      {"my", "SELECT 1 INTO/**/OUTFILE '" + d + "/m14'", into},
      // quotes and escapes
      {"my", "SELECT 'q\\' INTO OUTFILE \\'" + d + "/m15\\' -- '", harmless},
      {"my", "SELECT \"q\\\" INTO OUTFILE '" + d + "/m16' -- \"", invalid},  // differs under ANSI_QUOTES
      {"my", "SELECT `a` INTO OUTFILE '" + d + "/m17'", into},
      {"my", "SELECT _sjis'\u3041\\' , 1 INTO OUTFILE \\'" + d + "/m18\\' -- '", harmless},
      // words glued to numbers and other tokens
      {"my", "SELECT 1e5INTO OUTFILE '" + d + "/m19'", into},
      {"my", "SELECT 1.5INTO OUTFILE '" + d + "/m20'", into},
      {"my", "SELECT \\NINTO OUTFILE '" + d + "/m21'", into},
      {"my", "SELECT x'41'INTO OUTFILE '" + d + "/m22'", into},
      {"my", "SELECT `t`.1e5INTO OUTFILE '" + d + "/m23'", into},
      // look-alikes and non-ASCII blanks
      {"my", "SELECT 1 \uff29\uff2e\uff34\uff2f OUTFILE '" + d + "/m24'", parse},
      {"my", "SELECT 1 \u0131NTO OUTFILE '" + d + "/m25'", parse},
      {"my", "SELECT 1\u00a0INTO OUTFILE '" + d + "/m26'", parse},
      {"my", "SELECT v\u3000INTO FROM marker", harmless},
      {"my", std::string("SELECT 1 # \0\nINTO OUTFILE '", 27) + d + "/m27'", invalid},
      // other ways in
      {"my", "SELECT 1 INTO @v", into},
      {"my", "SELECT 1 INTO DUMPFILE '" + d + "/m28'", into},
      {"my", "(SELECT 1) INTO OUTFILE '" + d + "/m29'", into},
      {"my", "SELECT 1 UNION SELECT 2 INTO OUTFILE '" + d + "/m30'", into},
      {"my", "SELECT 1; SELECT 2", count},
      {"my", "SELECT write_marker()", "Function write_marker is not known to be read-only"},

      // PostgreSQL: the server's own scanner
      {"pg", "SELECT 1 /* /* */ INTO bypass_x */", harmless},  // comments nest
      {"pg", "SELECT 1 /* /* */ INTO bypass_x", invalid},
      {"pg", "SELECT $$ ; INSERT INTO marker VALUES (1); $$", harmless},
      {"pg", "SELECT $a$ $$ ; INTO $$ $a$", harmless},
      {"pg", "SELECT E'\\' ; INSERT INTO marker VALUES (1); --'", harmless},
      {"pg", "SELECT '\\' ; INSERT INTO marker VALUES (1); -- '", into},
      {"pg", "SELECT 1 -- \rINTO bypass_x", into},  // here a carriage return ends the comment
      {"pg", "SELECT 1 INTO/**/bypass_x", into},
      {"pg", "SELECT U&'\\0027' INTO bypass_x", into},
      {"pg", "SELECT 1 \uff29\uff2e\uff34\uff2f bypass_x", parse},
      {"pg", "SELECT 1 \u3000INTO bypass_x", parse},
      {"pg", "SELECT 1 AS \"INTO\"", harmless},
      {"pg", "SELECT 1; INSERT INTO marker VALUES (1)", into},
      {"pg", "SELECT * FROM marker; DELETE FROM marker", count},
      {"pg", "WITH d AS (DELETE FROM marker RETURNING v) SELECT * FROM d", only},
      {"pg", "EXPLAIN ANALYZE DELETE FROM marker", only},
      {"pg", "COPY (SELECT 1) TO '/tmp/quarvel-bypass'", only},
      {"pg", "SELECT write_marker()", "Function public.write_marker() runs statements other than queries"},
      {"pg", "SELECT $1", harmless},

      // SQLite
      {"lite", "SELECT 1; DELETE FROM marker", count},
      {"lite", "SELECT $a(;DELETE)", harmless},             // a Tcl variable holds the semicolon
      {"lite", "SELECT $a(;DELETE FROM marker)", invalid},  // but no blank
      {"lite", "SELECT [;] FROM (SELECT 1 AS [;]); DELETE FROM marker", count},
      {"lite", "SELECT 1 /* ; DELETE FROM marker", harmless},  // runs to the end
      {"lite", "SELECT 1 -- \r; DELETE FROM marker", harmless},
      {"lite", "SELECT \"a\"\"; DELETE FROM marker; --\"", harmless},
      {"lite", "SELECT `a`; DELETE FROM marker", count},
      {"lite", "SELECT 1\xEF\xBB\xBF; DELETE FROM marker", invalid},
      {"lite", "SELECT 1 \u00a0; DELETE FROM marker", count},
      {"lite", "WITH x AS (SELECT 1) DELETE FROM marker", only},
      {"lite", "ATTACH '" + d + "/attached.db' AS x", only},
      {"lite", "VACUUM INTO '" + d + "/vacuumed.db'", into},
      {"lite", "PRAGMA query_only = 0", only},
      {"lite", "SELECT load_extension('x')", harmless},
  };
  Harness h;
  auto check = [&](const Case& c) {
    Answer a = h.query(c.profile, c.sql);
    if (c.refusal.empty()) {
      bool ran = a.ok || a.value == error("Db", "Database operation failed");
      EXPECT_TRUE(ran) << c.profile << ": " << c.sql << " -> " << a.value;
    } else {
      EXPECT_EQ(a.value, error("Db", c.refusal)) << c.profile << ": " << c.sql;
    }
  };
  for (const auto& c : cases) check(c);

  // The servers' own settings that change how text reads: with backslash
  // escapes off (MariaDB) the literal below ends early and INTO is a word,
  // which the validation sees because it lexes as the session does.
  {
    SessionMode escapes("CONCAT('NO_BACKSLASH_ESCAPES,', @@SESSION.sql_mode)");
    check({"my", "SELECT 'q\\' INTO OUTFILE '" + d + "/m31' -- '", into});
  }
  // With standard_conforming_strings off, PostgreSQL would read
  // 'a\', ' as one literal and INTO as a word; the session is set to read
  // the text as the validation did.
  pg_scalar("ALTER ROLE " + env("QUARVEL_PG_USER") + " IN DATABASE " + pg_db() +
            " SET standard_conforming_strings = off");
  {
    Finally restore{[] {
      pg_scalar("ALTER ROLE " + env("QUARVEL_PG_USER") + " IN DATABASE " + pg_db() +
                " RESET standard_conforming_strings");
    }};
    Answer a = h.query("pg", "SELECT 'a\\', ' INTO bypass_x -- ', 'z'");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["rows"], json::parse(R"([["a\\", " INTO bypass_x -- ", "z"]])"));
  }

  EXPECT_EQ(dir.files(), std::vector<std::string>{"control"});
  EXPECT_EQ(pg_scalar("SELECT count(*) FROM marker"), "0");
  EXPECT_EQ(pg_scalar("SELECT count(*) FROM pg_class WHERE relname = 'bypass_x'"), "0");
  EXPECT_EQ(my_scalar("SELECT count(*) FROM " + my_db() + ".marker"), "0");
  EXPECT_EQ(lite_scalar(lite_path(), "SELECT count(*) FROM marker"), "0");
}
