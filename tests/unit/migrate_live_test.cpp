// The migration apply against real PostgreSQL 15 and MariaDB through the
// command table, as the diff tab calls it; and every generated script of the
// diff fixtures applied to the fixture's schema on PostgreSQL, MariaDB and
// SQLite. They need the servers of tests/servers/ and the generated scripts
// (tests/integration/migrate.sh) and skip without them.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "connections_support.hpp"
#include "engines/mysql/connection.hpp"
#include "live_servers.hpp"
#include "migrate/apply.hpp"
#include "startup/modules.hpp"

using namespace quarvel;
using namespace quarvel::testing;
using namespace std::chrono_literals;
using connections::Environment;
using connections::Kind;
using nlohmann::json;

namespace {

// This run's own database on each server, made and dropped by each test: on
// a server that other runs use at the same time, theirs are others.
const std::string kDatabase = unique_name("migrate_live");
const std::vector<std::string> kPg = {"public"};
const std::vector<std::string> kMy = {kDatabase};
const std::vector<std::string> kLite = {"main"};

bool have_servers() { return !env("QUARVEL_PG_PORT").empty() && !env("QUARVEL_MY_PORT").empty(); }

// ---- direct server access, for fixtures and for looking at the result ----

// Runs a script as the test user; answers the first cell of the last result.
std::optional<std::string> pg_run(const std::string& database, const std::string& sql) {
  return pg_first_cell(pg_conninfo(database), sql);
}

// Runs a script as root; answers the last first cell that is not NULL.
std::optional<std::string> my_run(const std::string& sql) {
  std::optional<std::string> out;
  for (auto& cell : my_script(sql))
    if (cell) out = std::move(cell);
  return out;
}

void lite_run(const std::filesystem::path& path, const std::string& sql) { lite_exec(path.string(), sql); }

// Table names of the test database, comma-separated in name order.
std::string pg_tables(const std::string& database = kDatabase) {
  return pg_run(database,
                "SELECT coalesce(string_agg(table_schema || '.' || table_name, ',' ORDER BY 1), '') FROM "
                "information_schema.tables WHERE table_schema NOT IN ('pg_catalog', 'information_schema')")
      .value_or("");
}

std::string my_tables() {
  return my_run(
             "SELECT coalesce(group_concat(table_name ORDER BY table_name), '') FROM "
             "information_schema.tables WHERE table_schema = '" +
             kDatabase + "'")
      .value_or("");
}

void reset_pg(const std::string& database = kDatabase) {
  if (pg_run("postgres", "SELECT 1 FROM pg_database WHERE datname = '" + database + "'"))
    pg_run(database,
           "DROP SCHEMA public CASCADE; CREATE SCHEMA public; DROP SCHEMA IF EXISTS sales, archive CASCADE;"
           "ALTER DATABASE " +
               database + " RESET ALL");
  else
    pg_run("postgres", "CREATE DATABASE " + database);
}

void reset_my(const std::string& database = kDatabase) {
  my_run("DROP DATABASE IF EXISTS " + database + "; CREATE DATABASE " + database);
}

// ---- the application and the command table ----

class Harness {
 public:
  Harness() : table_(build_command_table()) {}

  App& app() { return test_.app(); }
  std::filesystem::path log() const { return test_.dir() / "data" / "migrations.log"; }
  std::filesystem::path dir() const { return test_.dir().path(); }

  void save(const std::string& id, Kind kind, Environment environment = Environment::Dev,
            bool allow_write = true, std::optional<std::string> password = std::nullopt,
            const std::string& database = kDatabase, const std::string& user = {}) {
    connections::Profile p;
    if (kind == Kind::Sqlite) {
      p = sqlite_profile(id, database);
    } else {
      bool pg = kind == Kind::Postgres;
      p = server_profile(id, kind, env(pg ? "QUARVEL_PG_HOST" : "QUARVEL_MY_HOST"),
                         std::uint16_t(std::stoi(env(pg ? "QUARVEL_PG_PORT" : "QUARVEL_MY_PORT"))),
                         "disable");
      p.database = database;
      if (!user.empty()) p.user = user;
      if (!password) password = env(pg ? "QUARVEL_PG_PASSWORD" : "QUARVEL_MY_PASSWORD");
    }
    p.name = id;
    p.environment = environment;
    p.allow_write = allow_write;
    connections::connection_save(app(), p, password, std::nullopt);
  }

  // {ok, value} of one command call.
  std::pair<bool, json> call(const std::string& cmd, json args) {
    auto done = std::make_shared<std::promise<std::pair<bool, json>>>();
    auto f = done->get_future();
    table_.dispatch(cmd, std::move(args),
                    Responder(cmd,
                              [done](bool ok, const json& v) {
                                done->set_value({ok, json::parse(answer_text(v))});
                              }),
                    app());
    if (f.wait_for(120s) != std::future_status::ready) ADD_FAILURE() << cmd << " did not answer";
    return f.get();
  }

  std::vector<std::string> schemas(const std::string& profile) {
    auto [ok, value] = call("list_schemas", {{"profileId", profile}});
    EXPECT_TRUE(ok) << value;
    return ok ? value.get<std::vector<std::string>>() : std::vector<std::string>{};
  }

  std::string fingerprint(const std::string& profile, const std::vector<std::string>& schemas) {
    auto [ok, value] = call("introspect_with_fingerprint", {{"profileId", profile}, {"schemas", schemas}});
    EXPECT_TRUE(ok) << value;
    return ok ? value["fingerprint"].get<std::string>() : "";
  }

  // Compares (takes the fingerprint) and applies, as the diff tab does.
  std::pair<bool, json> apply(const std::string& profile, const std::vector<std::string>& names,
                              const std::string& sql, std::optional<std::string> confirm = std::nullopt,
                              std::optional<std::string> base = std::nullopt) {
    json args = {{"profileId", profile},
                 {"schemas", names},
                 {"sql", sql},
                 {"baseFingerprint", base ? *base : fingerprint(profile, names)}};
    if (confirm) args["confirmDatabase"] = *confirm;
    return call("apply_migration", args);
  }

  std::vector<std::string> results() const {
    std::vector<std::string> out;
    std::string text = read_file(log());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;
      out.push_back(json::parse(text.substr(start, end - start))["result"].get<std::string>());
      start = end + 1;
    }
    return out;
  }

 private:
  TestApp test_;
  CommandTable table_;
};

json tables_of(const json& after) {
  json ids = json::array();
  for (const auto& t : after["tables"]) ids.push_back(t["id"]);
  return ids;
}

// Drops this run's databases.
void drop_databases() {
  if (!have_servers()) return;
  pg_run("postgres", "DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
  my_run("DROP DATABASE IF EXISTS " + kDatabase);
}

class MigrateLive : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { drop_databases(); }
  void SetUp() override {
    if (!have_servers()) GTEST_SKIP() << "needs the servers of tests/servers/ (tests/integration/migrate.sh)";
    reset_pg();
    reset_my();
    h_.save("pg", Kind::Postgres);
    h_.save("my", Kind::Mysql);
  }
  Harness h_;
};

// Every outcome leaves exactly one line, in order.
TEST_F(MigrateLive, PostgresOutcomesAndTheirLines) {
  pg_run(kDatabase,
         "CREATE TYPE mood AS ENUM ('sad', 'happy');"
         "CREATE TABLE users (id integer PRIMARY KEY, name text DEFAULT 'a\\b', feeling mood);"
         "CREATE TABLE \"we\"\"ird\" (id integer);"
         "INSERT INTO users VALUES (1, 'ann', 'sad');"
         // The apply's own sessions must read the statements' backslashes
         // as plain characters whatever the database says.
         "ALTER DATABASE " +
             kDatabase + " SET standard_conforming_strings = off");
  h_.save("pg_ro", Kind::Postgres, Environment::Dev, false);
  h_.save("pg_prod", Kind::Postgres, Environment::Prod);
  h_.save("pg_badpw", Kind::Postgres, Environment::Dev, true, "wrong");

  const std::string clean =
      "-- WARNING: a note the generator writes\n"
      "BEGIN;\nALTER TYPE \"mood\" ADD VALUE 'ok' BEFORE 'happy';\nCOMMIT;\n"
      "BEGIN;\n"
      "CREATE TABLE \"orders\" (\n  \"id\" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL CONSTRAINT "
      "\"orders_pkey\" PRIMARY KEY,\n  \"user_id\" integer NOT NULL,\n  \"memo\" text DEFAULT 'x\\y'\n);\n"
      "ALTER TABLE \"users\" ADD COLUMN \"note\" text DEFAULT 'c:\\new';\n"
      "ALTER TABLE \"users\" ALTER COLUMN \"name\" SET NOT NULL;\n"
      "CREATE INDEX \"orders_user_id_idx\" ON \"orders\" (\"user_id\");\n"
      "ALTER TABLE \"orders\" ADD CONSTRAINT \"orders_user_id_fkey\" FOREIGN KEY (\"user_id\") REFERENCES "
      "\"users\" (\"id\") ON DELETE CASCADE;\n"
      "COMMIT;\n";

  auto [ro_ok, ro] = h_.apply("pg_ro", kPg, "not even SQL '");
  EXPECT_TRUE(ro_ok);
  EXPECT_EQ(ro["status"], "rejected_write");
  EXPECT_EQ(ro["totalStatements"], 0);

  auto [sql_ok, sql] = h_.apply("pg", kPg, "BEGIN; DROP TABLE users; DELETE FROM users; COMMIT;");
  EXPECT_EQ(sql["status"], "rejected_sql");
  EXPECT_EQ(sql["totalStatements"], 4);
  EXPECT_EQ(sql["error"], "Only generated schema migration statements are supported");

  auto [prod_ok, prod] = h_.apply("pg_prod", kPg, clean, "Migrate_live");
  EXPECT_EQ(prod["status"], "rejected_confirmation");
  EXPECT_EQ(prod["totalStatements"], 6);

  auto [pw_ok, pw] =
      h_.call("apply_migration",
              {{"profileId", "pg_badpw"}, {"schemas", kPg}, {"sql", clean}, {"baseFingerprint", "base"}});
  EXPECT_FALSE(pw_ok);
  EXPECT_EQ(pw, json({{"kind", "Auth"}, {"message", "Database authentication failed"}}));

  std::string base = h_.fingerprint("pg", {"public"});
  pg_run(kDatabase, "CREATE TABLE late (x int)");
  auto [drift_ok, drift] = h_.apply("pg", kPg, clean, std::nullopt, base);
  EXPECT_EQ(drift, json({{"status", "rejected_drift"},
                         {"appliedStatements", 0},
                         {"totalStatements", 6},
                         {"error", "比較後に DB のスキーマが変更されました。比較し直してください。"}}));
  pg_run(kDatabase, "DROP TABLE late");

  auto [ok, applied] = h_.apply("pg_prod", kPg, clean, kDatabase);
  ASSERT_TRUE(ok) << applied;
  EXPECT_EQ(applied["status"], "applied") << applied;
  EXPECT_EQ(applied["appliedStatements"], 6);
  EXPECT_FALSE(applied.contains("error")) << applied;
  EXPECT_EQ(tables_of(applied["after"]), json({"orders", "users", "we\"ird"}));
  EXPECT_EQ(pg_run(kDatabase, "SELECT string_agg(enumlabel, ',' ORDER BY enumsortorder) FROM pg_enum"),
            "sad,ok,happy");
  // Backslashes stay plain characters: the literal as written is the value.
  EXPECT_EQ(pg_run(kDatabase, "INSERT INTO orders (user_id) VALUES (1) RETURNING memo"), "x\\y");
  EXPECT_EQ(pg_run(kDatabase, "SELECT note FROM users"), "c:\\new");

  EXPECT_EQ(h_.results(), (std::vector<std::string>{"rejected_write", "rejected_sql", "rejected_confirmation",
                                                    "preflight_failed", "rejected_drift", "applied"}));
}

// A failing statement rolls its block back; earlier blocks stay.
TEST_F(MigrateLive, FailuresPerEngine) {
  struct Case {
    std::string profile;
    std::string sql;
    std::string status;
    int applied;
    int failed;
    std::string tables;
  };
  const std::vector<Case> cases = {
      {"pg",
       "BEGIN; CREATE TABLE a (x int); COMMIT; BEGIN; CREATE TABLE b (x int); ALTER TABLE missing DROP "
       "COLUMN x; COMMIT;",
       "partial", 1, 3, "public.a"},
      {"pg",
       "BEGIN; CREATE TABLE a (x int); ALTER TABLE missing DROP COLUMN x; COMMIT; BEGIN; CREATE TABLE b (x "
       "int); COMMIT;",
       "rolled_back", 0, 2, ""},
      // MySQL has no transactional DDL: what ran stays; when nothing did, the
      // database is as it was.
      {"my", "ALTER TABLE missing DROP COLUMN x; CREATE TABLE a (x int);", "rolled_back", 0, 1, ""},
      {"my", "CREATE TABLE a (x int); ALTER TABLE missing DROP COLUMN x; CREATE TABLE b (x int);", "partial",
       1, 2, "a"},
      // The server's words name what the script named, the profile's password
      // here: the driver's text is never shown, only the fixed message.
      {"pg", "ALTER TABLE \"" + env("QUARVEL_PG_PASSWORD") + "\" DROP COLUMN x;", "rolled_back", 0, 1, ""},
      {"my", "ALTER TABLE `" + env("QUARVEL_MY_PASSWORD") + "` DROP COLUMN x;", "rolled_back", 0, 1, ""},
  };
  for (const auto& c : cases) {
    reset_pg();
    reset_my();
    auto [ok, r] = h_.apply(c.profile, c.profile == "pg" ? kPg : kMy, c.sql);
    ASSERT_TRUE(ok) << r;
    EXPECT_EQ(r["status"], c.status) << c.sql;
    EXPECT_EQ(r["appliedStatements"], c.applied) << c.sql;
    EXPECT_EQ(r["failedStatement"], c.failed) << c.sql;
    EXPECT_EQ(r["error"], "Database operation failed") << c.sql;
    EXPECT_TRUE(r.contains("after")) << c.sql;
    EXPECT_EQ(c.profile == "pg" ? pg_tables() : my_tables(), c.tables) << c.sql;
  }
  EXPECT_EQ(h_.results(), (std::vector<std::string>{"partial", "rolled_back", "rolled_back", "partial",
                                                    "rolled_back", "rolled_back"}));
}

TEST_F(MigrateLive, MariadbCleanDriftAndConfirmation) {
  my_run("USE " + kDatabase +
         "; CREATE TABLE users (id int NOT NULL, name varchar(20), CONSTRAINT users_pkey "
         "PRIMARY KEY (id));"
         "INSERT INTO users VALUES (1, 'ann');");
  h_.save("my_prod", Kind::Mysql, Environment::Prod);
  const std::string clean =
      "CREATE TABLE `orders` (\n  `id` int NOT NULL AUTO_INCREMENT,\n  `user_id` int NOT NULL,\n  `state` "
      "ENUM('new', 'done') DEFAULT 'new',\n  CONSTRAINT `orders_pkey` PRIMARY KEY (`id`)\n);\n"
      "ALTER TABLE `users` MODIFY COLUMN `name` varchar(40) NOT NULL, ADD COLUMN `age` int DEFAULT 0, ADD "
      "CONSTRAINT `users_age_check` CHECK (age >= 0);\n"
      "CREATE INDEX `orders_user_id_idx` ON `orders` (`user_id`);\n"
      "ALTER TABLE `orders` ADD CONSTRAINT `orders_user_id_fkey` FOREIGN KEY (`user_id`) REFERENCES `users` "
      "(`id`) "
      "ON DELETE CASCADE;\n"
      "RENAME TABLE `orders` TO `purchases`;\n";

  std::string base = h_.fingerprint("my", {kDatabase});
  my_run("USE " + kDatabase + "; ALTER TABLE users ADD COLUMN late int");
  auto [drift_ok, drift] = h_.apply("my", kMy, clean, std::nullopt, base);
  EXPECT_EQ(drift["status"], "rejected_drift");
  EXPECT_EQ(my_tables(), "users");

  auto [prod_ok, prod] = h_.apply("my_prod", kMy, clean);
  EXPECT_EQ(prod["status"], "rejected_confirmation");

  auto [ok, r] = h_.apply("my_prod", kMy, clean, kDatabase);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(r["status"], "applied") << r;
  EXPECT_EQ(r["appliedStatements"], 5);
  EXPECT_EQ(tables_of(r["after"]), json({"purchases", "users"}));
  EXPECT_EQ(my_tables(), "purchases,users");
  EXPECT_EQ(h_.results(), (std::vector<std::string>{"rejected_drift", "rejected_confirmation", "applied"}));
}

// Another session that has read the table in a transaction still open: a
// schema change of that table waits for its lock until the session ends.
class TableReader {
 public:
  explicit TableReader(Kind kind) {
    if (kind == Kind::Postgres) {
      pg_ = PQconnectdb(pg_conninfo(kDatabase).c_str());
      PQclear(PQexec(pg_, "BEGIN; SELECT * FROM users"));
      EXPECT_EQ(PQtransactionStatus(pg_), PQTRANS_INTRANS) << PQerrorMessage(pg_);
    } else {
      my_ = my_root();
      EXPECT_EQ(mysql_query(my_, "START TRANSACTION"), 0) << mysql_error(my_);
      EXPECT_EQ(mysql_query(my_, ("SELECT * FROM " + kDatabase + ".users").c_str()), 0) << mysql_error(my_);
      mysql_free_result(mysql_store_result(my_));
    }
  }
  ~TableReader() {
    if (pg_) PQfinish(pg_);
    if (my_) mysql_close(my_);
  }

 private:
  PGconn* pg_ = nullptr;
  MYSQL* my_ = nullptr;
};

// A statement that outlasts its limit is stopped on the server before the
// answer says so: nothing of it runs on, and its change never lands later.
TEST_F(MigrateLive, AStatementPastItsLimitIsStoppedOnTheServer) {
  pg_run(kDatabase, "CREATE TABLE users (id integer)");
  my_run("USE " + kDatabase + "; CREATE TABLE users (id int)");
  struct Case {
    Kind kind;
    std::string profile;
    std::vector<std::string> schemas;
    std::string sql, status, running, added;
  };
  const std::vector<Case> cases = {
      {Kind::Postgres, "pg", kPg, "BEGIN;\nALTER TABLE \"users\" ADD COLUMN \"note\" text;\nCOMMIT;\n",
       "rolled_back",
       "SELECT count(*) FROM pg_stat_activity WHERE state <> 'idle' AND datname = current_database() AND "
       "query LIKE 'ALTER TABLE%'",
       "SELECT count(*) FROM information_schema.columns WHERE table_name = 'users' AND column_name = 'note'"},
      // MySQL has no transactional DDL: a statement left running would land
      // once the lock is free.
      {Kind::Mysql, "my", kMy, "ALTER TABLE `users` ADD COLUMN `note` text;\n", "rolled_back",
       "SELECT count(*) FROM information_schema.PROCESSLIST WHERE DB = '" + kDatabase +
           "' AND INFO LIKE 'ALTER TABLE%'",
       "SELECT count(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + kDatabase +
           "' AND COLUMN_NAME = 'note'"},
  };
  migrate::set_statement_limit_for_tests(1s);
  for (const auto& c : cases) {
    auto look = [&](const std::string& sql) {
      return c.kind == Kind::Postgres ? pg_run(kDatabase, sql) : my_run(sql);
    };
    {
      TableReader reader(c.kind);
      auto [ok, r] = h_.apply(c.profile, c.schemas, c.sql);
      ASSERT_TRUE(ok) << r;
      EXPECT_EQ(r["status"], c.status) << r;
      EXPECT_EQ(r["appliedStatements"], 0);
      EXPECT_EQ(r["failedStatement"], 1);
      EXPECT_EQ(r["error"], "The statement ran past its time limit and was stopped on the server");
      EXPECT_EQ(look(c.running), "0") << c.profile;
    }
    EXPECT_EQ(look(c.added), "0") << c.profile;
  }
  migrate::set_statement_limit_for_tests(Clock::duration::zero());
  EXPECT_EQ(h_.results(), (std::vector<std::string>{"rolled_back", "rolled_back"}));
}

// Polls until `count` answers "1", for half a minute at most; false when it
// never does.
bool appears(const std::function<std::optional<std::string>()>& count) {
  for (int i = 0; i < 600; ++i) {
    if (count() == "1") return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string pg_admin(const std::string& sql, const std::string& database = "postgres") {
  return pg_first_cell("host=" + env("QUARVEL_PG_SOCKET_DIR") + " port=" + env("QUARVEL_PG_PORT") +
                           " user=" + env("QUARVEL_PG_SUPERUSER") + " dbname=" + database,
                       sql)
      .value_or("");
}

// A statement past its limit whose stop cannot be sent (the server refuses
// the second session's login) is not reported as stopped: the answer says it
// may still run, and it does.
TEST_F(MigrateLive, AStatementThatCannotBeStoppedIsSaidToMayStillRun) {
  // The logins refused are a user's of this run's own, who owns the table:
  // refusing the test user's would refuse every other run on the server.
  const std::string user = unique_name("migrate_locked");
  struct Dropped {  // however the test ends
    std::string user;
    ~Dropped() {
      pg_admin("DROP OWNED BY " + user, kDatabase);
      pg_admin("DROP ROLE " + user);
      my_run("DROP USER '" + user + "'@'127.0.0.1'");
    }
  } dropped{user};
  pg_run(kDatabase, "CREATE TABLE users (id integer)");
  pg_admin("CREATE ROLE " + user + " LOGIN PASSWORD '" + env("QUARVEL_PG_PASSWORD") + "'");
  pg_admin("GRANT USAGE ON SCHEMA public TO " + user + "; ALTER TABLE users OWNER TO " + user +
               "; GRANT SELECT ON users TO " + env("QUARVEL_PG_USER"),
           kDatabase);
  my_run("USE " + kDatabase + "; CREATE TABLE users (id int); CREATE USER '" + user +
         "'@'127.0.0.1' IDENTIFIED BY '" + env("QUARVEL_MY_PASSWORD") + "'; GRANT ALL ON `" + kDatabase +
         "`.* TO '" + user + "'@'127.0.0.1'");
  h_.save("pg_locked", Kind::Postgres, Environment::Dev, true, std::nullopt, kDatabase, user);
  h_.save("my_locked", Kind::Mysql, Environment::Dev, true, std::nullopt, kDatabase, user);
  struct Case {
    Kind kind;
    std::string profile;
    std::vector<std::string> schemas;
    std::string sql, status, waiting, lock, unlock, refused;
  };
  const std::vector<Case> cases = {
      {Kind::Postgres, "pg_locked", kPg, "BEGIN;\nALTER TABLE \"users\" ADD COLUMN \"note\" text;\nCOMMIT;\n",
       "rolled_back",
       "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = "
       "current_database() "
       "AND query LIKE 'ALTER TABLE%'",
       "ALTER ROLE " + user + " NOLOGIN", "ALTER ROLE " + user + " LOGIN", "Database authentication failed"},
      {Kind::Mysql, "my_locked", kMy, "ALTER TABLE `users` ADD COLUMN `note` text;\n", "partial",
       "SELECT count(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE 'Waiting for table metadata%' "
       "AND DB = '" +
           kDatabase + "' AND INFO LIKE 'ALTER TABLE%'",
       "ALTER USER '" + user + "'@'127.0.0.1' ACCOUNT LOCK",
       "ALTER USER '" + user + "'@'127.0.0.1' ACCOUNT UNLOCK", "Database operation failed"},
  };
  migrate::set_statement_limit_for_tests(5s);
  for (const auto& c : cases) {
    // Another user's statement shows its text to a superuser only.
    auto look = [&](const std::string& sql) -> std::optional<std::string> {
      return c.kind == Kind::Postgres ? pg_admin(sql, kDatabase) : my_run(sql);
    };
    auto admin = [&](const std::string& sql) {
      c.kind == Kind::Postgres ? (void)pg_admin(sql) : (void)my_run(sql);
    };
    {
      TableReader reader(c.kind);
      std::string base = h_.fingerprint(c.profile, c.schemas);
      auto applying =
          std::async(std::launch::async, [&] { return h_.apply(c.profile, c.schemas, c.sql, {}, base); });
      // Logins are refused only once the statement waits, so the stop's own
      // session is the first one turned away.
      bool waiting = appears([&] { return look(c.waiting); });
      if (waiting) admin(c.lock);
      auto [ok, r] = applying.get();
      admin(c.unlock);
      ASSERT_TRUE(waiting) << c.profile << ": " << r;
      ASSERT_TRUE(ok) << r;
      EXPECT_EQ(r["status"], c.status) << r;
      EXPECT_EQ(r["appliedStatements"], 0);
      EXPECT_EQ(r["failedStatement"], 1);
      // The read-back after the statements is refused the same way (MariaDB's
      // refusal of a locked account is no login failure to the driver).
      EXPECT_EQ(
          r["error"],
          "The statement ran past its time limit and could not be stopped; it may still be running on the "
          "server 適用後の検証に失敗しました: " +
              c.refused);
      EXPECT_EQ(look(c.waiting), "1") << c.profile;
    }
  }
  migrate::set_statement_limit_for_tests(Clock::duration::zero());
  EXPECT_EQ(h_.results(), (std::vector<std::string>{"rolled_back", "partial"}));
}

// The preamble's table lock waits behind a session that writes the table;
// past its limit it is stopped on the server and the apply fails before any
// statement ran.
TEST_F(MigrateLive, ALockWaitInThePreambleIsStoppedOnTheServer) {
  pg_run(kDatabase, "CREATE TABLE users (id integer)");
  PGconn* writer = PQconnectdb(pg_conninfo(kDatabase).c_str());
  PQclear(PQexec(writer, "BEGIN; INSERT INTO users VALUES (1)"));
  EXPECT_EQ(PQtransactionStatus(writer), PQTRANS_INTRANS) << PQerrorMessage(writer);
  auto [ok, r] = h_.apply("pg", kPg, "BEGIN;\nALTER TABLE \"users\" ADD COLUMN \"note\" text;\nCOMMIT;\n");
  EXPECT_EQ(
      pg_run(
          kDatabase,
          "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND datname = current_database() AND "
          "query LIKE 'LOCK TABLE%'"),
      "0");
  PQfinish(writer);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, json({{"kind", "Timeout"},
                     {"message", "The statement ran past its time limit and was stopped on the server"}}));
  EXPECT_EQ(pg_run(kDatabase, "SELECT count(*) FROM users"), "0");
  EXPECT_EQ(h_.results(), (std::vector<std::string>{"preflight_failed"}));
}

// Statements outside the generator's shapes, through the command on each
// engine: refused before any connection, the database untouched.
TEST_F(MigrateLive, StatementsOutsideTheShapesAreRefused) {
  pg_run(kDatabase, "CREATE TABLE keep (id int); INSERT INTO keep VALUES (1)");
  my_run("USE " + kDatabase + "; CREATE TABLE keep (id int); INSERT INTO keep VALUES (1)");
  TempDir lite_dir;
  auto lite = lite_dir / "app.db";
  lite_run(lite, "CREATE TABLE keep (id int); INSERT INTO keep VALUES (1)");
  h_.save("lite", Kind::Sqlite, Environment::Dev, true, std::nullopt, lite.string());

  const std::map<std::string, std::vector<std::string>> refused = {
      {"pg",
       {"DELETE FROM keep", "DROP TABLE keep CASCADE", "TRUNCATE keep",
        "CREATE TABLE x (a int); DROP TABLE keep; SELECT pg_sleep(0)",
        "ALTER TABLE keep ADD COLUMN c int DEFAULT (1 -- x\n)",
        "ALTER TABLE keep ALTER COLUMN id TYPE text USING id::text", "DO $$ BEGIN DROP TABLE keep; END $$",
        "CREATE TABLE x (a int DEFAULT E'\\x41')", "GRANT ALL ON keep TO PUBLIC",
        "DROP TABLE IF EXISTS keep"}},
      {"my",
       {"DELETE FROM keep", "DROP TABLE keep # comment", "CREATE TABLE x (a int) /*!50000 ENGINE=MyISAM */",
        "CREATE TABLE x (a int PRIMARY KEY)",
        "ALTER TABLE keep ADD COLUMN c text DEFAULT 'a\\'; DROP TABLE keep; -- '",
        "RENAME TABLE keep TO k2, x TO y", "BEGIN", "LOAD DATA INFILE '/etc/passwd' INTO TABLE keep"}},
      {"lite",
       {"DELETE FROM keep", "ATTACH DATABASE '/tmp/x.db' AS x", "PRAGMA writable_schema = ON",
        "INSERT INTO keep (id) SELECT id FROM keep", "CREATE TABLE x (a int) WITHOUT ROWID STRICT",
        "DROP TABLE keep; VACUUM"}},
  };
  std::size_t count = 0;
  for (const auto& [profile, statements] : refused) {
    for (const auto& sql : statements) {
      // Refused before any connection, so the base is never compared.
      auto [ok, r] = h_.apply(profile,
                              profile == "pg"   ? kPg
                              : profile == "my" ? kMy
                                                : kLite,
                              sql, std::nullopt, "not compared");
      EXPECT_TRUE(ok) << r;
      EXPECT_EQ(r["status"], "rejected_sql") << profile << ": " << sql;
      EXPECT_EQ(r["appliedStatements"], 0);
      EXPECT_FALSE(r.contains("after"));
      ++count;
    }
  }
  EXPECT_EQ(pg_tables(), "public.keep");
  EXPECT_EQ(pg_run(kDatabase, "SELECT count(*) FROM keep"), "1");
  EXPECT_EQ(my_tables(), "keep");
  EXPECT_EQ(my_run("SELECT count(*) FROM " + kDatabase + ".keep"), "1");
  sqlite3* db = nullptr;
  sqlite3_open(lite.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM keep", -1, &st, nullptr);
  EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(h_.results(), std::vector<std::string>(count, "rejected_sql"));
}

// The script is checked as the writable session reads it, whatever sql_mode
// the server gives its sessions: under ANSI_QUOTES a double-quoted name is a
// name (a stored function's call, refused before anything runs), and a mode
// the checks cannot read refuses the script with nothing run.
TEST_F(MigrateLive, MariadbScriptsAreCheckedInTheSessionsSqlMode) {
  my_run("USE " + kDatabase +
         "; CREATE TABLE keep (id int); INSERT INTO keep VALUES (1);"
         "CREATE FUNCTION f() RETURNS int NO SQL RETURN 1");
  struct Case {
    std::string mode, sql, status, error, tables;
  };
  const std::vector<Case> cases = {
      {"ANSI_QUOTES", "CREATE TABLE `made` (`id` int, `note` varchar(5) DEFAULT 'x');", "applied", "",
       "keep,made"},
      {"ANSI_QUOTES", "ALTER TABLE keep ADD CONSTRAINT k CHECK (\"f\"() > 0);", "rejected_sql",
       "Only generated schema migration statements are supported", "keep"},
      {"IGNORE_SPACE", "CREATE TABLE made (id int);", "rejected_sql",
       "Migrations cannot be checked under sql_mode IGNORE_SPACE", "keep"},
      {"ORACLE", "CREATE TABLE made (id int);", "rejected_sql",
       "Migrations cannot be checked under sql_mode IGNORE_SPACE,ORACLE", "keep"},
      {"STRICT_TRANS_TABLES", "CREATE TABLE `made` (`id` int);", "applied", "", "keep,made"},
  };
  for (const auto& c : cases) {
    my_run("DROP TABLE IF EXISTS " + kDatabase + ".made");
    // Each session the apply opens starts in the mode, as the server's
    // defaults would start it; the server's own stay as they are.
    engines::mysql::set_session_start_for_tests("SET SESSION sql_mode = '" + c.mode + "'");
    auto [ok, r] = h_.apply("my", kMy, c.sql);
    engines::mysql::set_session_start_for_tests("");
    EXPECT_TRUE(ok) << r;
    EXPECT_EQ(r["status"], c.status) << c.mode << ": " << r;
    if (!c.error.empty()) {
      EXPECT_EQ(r["error"], c.error) << c.mode;
    }
    EXPECT_EQ(my_tables(), c.tables) << c.mode << ": " << c.sql;
  }
  EXPECT_EQ(my_run("SELECT count(*) FROM information_schema.TABLE_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = "
                   "'" +
                   kDatabase + "' AND CONSTRAINT_NAME = 'k'"),
            "0");
}

// The server runs each statement exactly as the script writes it, the bytes
// the checker read: a character Unicode calls white space ends or starts a
// name on every engine, so no statement is trimmed of one.
TEST_F(MigrateLive, EachStatementRunsAsTheScriptWritesIt) {
  TempDir lite_dir;
  auto lite = lite_dir / "app.db";
  h_.save("lite", Kind::Sqlite, Environment::Dev, true, std::nullopt, lite.string());
  const std::string nbsp = "\u00a0";
  auto lite_tables = [&] {
    sqlite3* db = nullptr;
    sqlite3_open(lite.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT coalesce(group_concat(name, ','), '') FROM (SELECT name FROM sqlite_schema "
                       "WHERE type = 'table' ORDER BY name)",
                       -1, &st, nullptr);
    std::string out =
        sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "?";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  };
  struct Case {
    std::string sql, status;
    std::vector<std::string> left;
  };
  auto joined = [](const std::vector<std::string>& names, const std::string& prefix) {
    std::string out;
    for (const auto& n : names) {
      if (!out.empty()) out += ',';
      out += prefix;
      out += n;
    }
    return out;
  };
  // Two tables, t and t followed by a no-break space.
  const std::vector<Case> cases = {
      // The script drops the second; trimmed, it dropped the first.
      {"DROP TABLE t" + nbsp + ";\n", "applied", {"t"}},
      // A word that starts with the space is no statement the checker knows;
      // trimmed, it was DROP TABLE t.
      {nbsp + "DROP TABLE t;", "rejected_sql", {"t", "t" + nbsp}},
  };
  const std::string my_tables_sql =
      "USE " + kDatabase + "; CREATE TABLE t (id int); CREATE TABLE `t" + nbsp + "` (id int)";
  for (const auto& c : cases) {
    reset_pg();
    reset_my();
    pg_run(kDatabase, "CREATE TABLE t (id int); CREATE TABLE \"t" + nbsp + "\" (id int)");
    my_run(my_tables_sql);
    std::filesystem::remove(lite);
    lite_run(lite, "CREATE TABLE t (id int); CREATE TABLE \"t" + nbsp + "\" (id int)");

    auto [pg_ok, pg] = h_.apply("pg", kPg, c.sql);
    EXPECT_EQ(pg["status"], c.status) << pg;
    EXPECT_EQ(pg_tables(), joined(c.left, "public.")) << c.sql;
    auto [my_ok, my] = h_.apply("my", kMy, c.sql);
    EXPECT_EQ(my["status"], c.status) << my;
    EXPECT_EQ(my_tables(), joined(c.left, "")) << c.sql;
    auto [lite_ok, lt] = h_.apply("lite", kLite, c.sql);
    EXPECT_EQ(lt["status"], c.status) << lt;
    EXPECT_EQ(lite_tables(), joined(c.left, "")) << c.sql;
  }
}

// ---- every generated script of the diff fixtures, applied ----

TEST(MigrateGeneratedLive, ForwardScriptsApplyToTheFixtureSchema) {
  std::string scripts = env("QUARVEL_MIGRATION_SCRIPTS"), fixtures = env("QUARVEL_DIFF_FIXTURES");
  if (!have_servers() || scripts.empty() || fixtures.empty())
    GTEST_SKIP() << "needs the servers and the generated scripts (tests/integration/migrate.sh)";
  struct Dropped {
    ~Dropped() { drop_databases(); }
  } dropped;
  Harness h;
  TempDir lite_dir;
  int applied = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
    if (!entry.is_directory()) continue;
    std::string pair = entry.path().filename().string();
    for (std::string dialect : {"postgres", "mysql", "sqlite"}) {
      auto fixture = entry.path() / ("a." + dialect + ".sql");
      std::string name = pair;
      name.append(".forward.").append(dialect).append(".sql");
      auto script = std::filesystem::path(scripts) / name;
      if (!std::filesystem::exists(fixture)) continue;
      ASSERT_TRUE(std::filesystem::exists(script)) << script;
      std::string database = kDatabase;
      std::string id = pair;
      id.append("-").append(dialect);
      if (dialect == "postgres") {
        reset_pg(database);
        pg_run(database, read_file(fixture));
        h.save(id, Kind::Postgres, Environment::Dev, true, std::nullopt, database);
      } else if (dialect == "mysql") {
        reset_my(database);
        my_run("USE " + database + ";\n" + read_file(fixture));
        h.save(id, Kind::Mysql, Environment::Dev, true, std::nullopt, database);
      } else {
        auto file = lite_dir / (pair + ".db");
        lite_run(file, read_file(fixture));
        h.save(id, Kind::Sqlite, Environment::Dev, true, std::nullopt, file.string());
      }
      auto names = dialect == "mysql" ? std::vector<std::string>{database} : h.schemas(id);
      auto [ok, r] = h.apply(id, names, read_file(script));
      ASSERT_TRUE(ok) << id << ": " << r;
      EXPECT_EQ(r["status"], "applied") << id << ": " << r.dump() << "\n" << read_file(script);
      EXPECT_EQ(r["appliedStatements"], r["totalStatements"]) << id;
      EXPECT_TRUE(r.contains("after")) << id;
      ++applied;
    }
  }
  EXPECT_GE(applied, 10);
  EXPECT_EQ(h.results(), std::vector<std::string>(std::size_t(applied), "applied"));
}

}  // namespace
