// The schema readers against real PostgreSQL 15 and MariaDB servers, through
// the read-only sessions the commands use. They need the servers of
// tests/servers/ (see tests/integration/introspect.sh) and skip without them.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "connections_support.hpp"
#include "dialect_forms.hpp"
#include "engines/postgres/pipeline.hpp"
#include "introspect/read.hpp"
#include "live_servers.hpp"
#include "migrate/fingerprint.hpp"

using namespace quarvel;
using namespace quarvel::testing;
using nlohmann::ordered_json;

namespace {

const std::filesystem::path kFixtures = std::filesystem::path(QUARVEL_TEST_FIXTURES) / "introspect";
constexpr const char* kDatabase = "introspect_live";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The expected text is kept pretty-printed; its compact form, keys in the
// file's order, is what the reader must produce byte for byte.
void expect_schema(const introspect::Schema& schema, const std::string& fixture) {
  std::string actual = introspect::schema_json(schema);
  auto path = kFixtures / fixture;
  if (!env("QUARVEL_WRITE_FIXTURES").empty()) {
    std::ofstream(path, std::ios::binary) << ordered_json::parse(actual).dump(2) << "\n";
  }
  EXPECT_EQ(actual, ordered_json::parse(slurp(path)).dump()) << "differs from " << path;
}

void pg_run(const std::string& conninfo, const std::string& sql) { pg_first_cell(conninfo, sql); }

void my_run(const std::string& sql) { my_script(sql); }

class IntrospectLive : public ::testing::Test {
 protected:
  connections::DbConnection open(connections::Kind kind, const std::string& database = kDatabase) {
    bool pg = kind == connections::Kind::Postgres;
    auto profile =
        server_profile("p", kind, env(pg ? "QUARVEL_PG_HOST" : "QUARVEL_MY_HOST"),
                       std::uint16_t(std::stoi(env(pg ? "QUARVEL_PG_PORT" : "QUARVEL_MY_PORT"))), "disable");
    profile.database = database;
    return connections::connect_session(app_.app(), profile,
                                        env(pg ? "QUARVEL_PG_PASSWORD" : "QUARVEL_MY_PASSWORD"), true);
  }
  TestApp app_;
};

// The suites' fixtures keep their names (the expected files and
// tests/integration/introspect.sh name them): one run at a time uses them.
std::unique_ptr<ServerLock> fixture_lock;

class IntrospectLivePostgres : public IntrospectLive {
 protected:
  static void TearDownTestSuite() { fixture_lock.reset(); }
  static void SetUpTestSuite() {
    if (env("QUARVEL_PG_HOST").empty()) return;
    fixture_lock = std::make_unique<ServerLock>("quarvel_introspect_fixtures");
    std::string super =
        "host=" + env("QUARVEL_PG_SOCKET_DIR") + " port=" + env("QUARVEL_PG_PORT") + " user=postgres";
    pg_run(super + " dbname=postgres", std::string("DROP DATABASE IF EXISTS ") + kDatabase);
    pg_run(super + " dbname=postgres", std::string("CREATE DATABASE ") + kDatabase + " OWNER quarvel");
    pg_run(super + " user=quarvel dbname=" + kDatabase, slurp(kFixtures / "postgres.sql"));
    // No SQL command comments an enum label; the catalog takes one all the same.
    pg_run(super + " dbname=" + kDatabase,
           "INSERT INTO pg_description (objoid, classoid, objsubid, description) SELECT oid, "
           "'pg_enum'::regclass, 0, "
           "'the best' FROM pg_enum WHERE enumlabel = 'gold'");
  }
  void SetUp() override {
    if (env("QUARVEL_PG_HOST").empty()) GTEST_SKIP() << "no PostgreSQL test server";
  }
};

class IntrospectLiveMariadb : public IntrospectLive {
 protected:
  static void TearDownTestSuite() { fixture_lock.reset(); }
  static void SetUpTestSuite() {
    if (env("QUARVEL_MY_SOCKET").empty()) return;
    fixture_lock = std::make_unique<ServerLock>("quarvel_introspect_fixtures");
    my_run(std::string("SET FOREIGN_KEY_CHECKS=0; DROP DATABASE IF EXISTS shop; DROP DATABASE IF EXISTS "
                       "billing; DROP DATABASE IF EXISTS ") +
           kDatabase + "; CREATE DATABASE " + kDatabase +
           " CHARACTER SET utf8mb4; SET FOREIGN_KEY_CHECKS=1; USE " + kDatabase + ";" +
           slurp(kFixtures / "mariadb.sql"));
  }
  void SetUp() override {
    if (env("QUARVEL_MY_SOCKET").empty()) GTEST_SKIP() << "no MariaDB test server";
  }
};

}  // namespace

TEST_F(IntrospectLivePostgres, ReadsEveryKindOfObject) {
  auto session = open(connections::Kind::Postgres);
  expect_schema(introspect::inspect(session, {"public", "sales", "crm", "pgsales", "nope"}), "postgres.json");
}

// Every form of PostgreSQL's grammar, alone in an empty schema, is carried or
// listed as not carried.
TEST_F(IntrospectLivePostgres, EveryFormOfTheGrammarIsCarriedOrListed) {
  const std::string super =
      "host=" + env("QUARVEL_PG_SOCKET_DIR") + " port=" + env("QUARVEL_PG_PORT") + " user=postgres";
  const std::string database = unique_name("forms_walk");
  pg_run(super + " dbname=postgres", "CREATE DATABASE " + database + " OWNER quarvel");
  const std::string own = super + " user=quarvel dbname=" + database;
  for (const auto& f : dialect_forms("postgres")) {
    SCOPED_TRACE(f.form);
    pg_run(own, "DROP SCHEMA public CASCADE; CREATE SCHEMA public; " + f.sql);
    auto session = open(connections::Kind::Postgres, database);
    expect_form_read(
        f, nlohmann::json::parse(introspect::schema_json(introspect::inspect(session, {"public"}))));
  }
  pg_run(super + " dbname=postgres", "DROP DATABASE " + database + " WITH (FORCE)");
}

// Checks of one stored shape are deparsed once for all their tables: each
// must still read as the server deparses it on its own table, whatever its
// columns are called there, however they are quoted, and whichever table a
// whole-row reference names.
TEST_F(IntrospectLivePostgres, ChecksOfOneShapeReadAsTheirOwnTable) {
  const std::string super =
      "host=" + env("QUARVEL_PG_SOCKET_DIR") + " port=" + env("QUARVEL_PG_PORT") + " user=postgres";
  const std::string database = unique_name("checks_walk");
  pg_run(super + " dbname=postgres", "CREATE DATABASE " + database + " OWNER quarvel");
  const std::string own = super + " user=quarvel dbname=" + database;
  pg_run(own,
         "CREATE TABLE a (id int, amount numeric, CONSTRAINT a_pos CHECK (amount >= 0), "
         "CONSTRAINT a_pos2 CHECK (amount >= 0));"
         "CREATE TABLE b (id int, \"Price\" numeric, CONSTRAINT b_pos CHECK (\"Price\" >= 0));"
         "CREATE TABLE c (id int, amount numeric, CONSTRAINT c_pos CHECK (amount >= 0));"
         "ALTER TABLE c RENAME COLUMN amount TO total;"
         "CREATE TABLE d (id int, amount numeric, CONSTRAINT d_row CHECK (d IS NOT NULL));"
         "CREATE TABLE e (id int, amount numeric, CONSTRAINT e_row CHECK (e IS NOT NULL));"
         "CREATE TABLE f (id int, CONSTRAINT f_none CHECK (1 > 0));"
         "CREATE TABLE g (x int, y int, CONSTRAINT g_order CHECK (x < y));"
         "CREATE TABLE h (y int, x int, CONSTRAINT h_order CHECK (y < x));"
         "CREATE TABLE i (x int, y int, CONSTRAINT i_order CHECK (y > x));"
         "CREATE TABLE j (id int, CONSTRAINT j_tab CHECK (tableoid <> 0))");
  const std::optional<std::string> expected = pg_first_cell(
      own,
      "SELECT string_agg(conrelid::regclass::text||'.'||conname||' '||pg_get_expr(conbin,conrelid), "
      "E'\\n' ORDER BY conrelid::regclass::text, conname) FROM pg_constraint WHERE contype='c' AND "
      "conrelid<>0");
  std::string actual;
  {
    auto session = open(connections::Kind::Postgres, database);
    for (const auto& table : introspect::inspect(session, {"public"}).tables)
      for (const auto& check : table.checks)
        actual += (actual.empty() ? "" : "\n") + table.name + "." + check.name.value_or("") + " " +
                  check.expression;
  }
  EXPECT_EQ(actual, expected.value_or(""));
  EXPECT_NE(actual.find("c.c_pos (total >="), std::string::npos);
  pg_run(super + " dbname=postgres", "DROP DATABASE " + database + " WITH (FORCE)");
}

// A column numbers itself (serial) only when the sequence its default calls
// is owned by that very column. A child made with INHERITS, or a partition,
// takes its parent's default nextval('parent_id_seq') but not the sequence;
// read as numbered, an export would make the child a sequence of its own and
// the diff against the database would change the column. An identity is not
// inherited at all; a sequence handed to a child's column numbers the child.
TEST_F(IntrospectLivePostgres, OnlyTheColumnThatOwnsItsSequenceIsNumbered) {
  const std::string database = unique_name("owned_walk");
  pg_run(pg_conninfo(env("QUARVEL_PG_DATABASE")), "CREATE DATABASE " + database);
  pg_run(pg_conninfo(database),
         "CREATE SCHEMA sales; CREATE SCHEMA \"Sales\";"
         "CREATE TABLE parent (id serial PRIMARY KEY, n text);"
         "CREATE TABLE child (x int) INHERITS (parent);"
         "CREATE TABLE grandchild () INHERITS (child);"
         "CREATE TABLE borrower (id int DEFAULT nextval('parent_id_seq'));"
         "CREATE TABLE \"Order\" (\"Id\" serial, other int DEFAULT nextval('\"Order_Id_seq\"'));"
         "CREATE TABLE \"it's\" (id serial); CREATE TABLE \"Sales\".\"a.b\" (id smallserial);"
         "CREATE TABLE sales.lines (id bigserial, k int) PARTITION BY RANGE (k);"
         "CREATE TABLE sales.lines_low PARTITION OF sales.lines FOR VALUES FROM (0) TO (10);"
         "CREATE TABLE ident (id int GENERATED BY DEFAULT AS IDENTITY, fixed int GENERATED ALWAYS AS "
         "IDENTITY);"
         "CREATE TABLE ident_child () INHERITS (ident);"
         "CREATE SEQUENCE handed; CREATE TABLE giver (id int DEFAULT nextval('handed'));"
         "CREATE TABLE taker () INHERITS (giver); ALTER SEQUENCE handed OWNED BY taker.id;");
  nlohmann::json read;
  {
    auto session = open(connections::Kind::Postgres, database);
    read = nlohmann::json::parse(
        introspect::schema_json(introspect::inspect(session, {"public", "sales", "Sales"})));
  }
  // Each column: numbered or not, and its default.
  std::map<std::string, std::string> columns;
  for (const auto& t : read.at("tables"))
    for (const auto& c : t.at("columns"))
      if (c.at("type").at("base") != "text" && c.at("name") != "k" && c.at("name") != "x")
        columns[t.at("id").get<std::string>() + "." + c.at("name").get<std::string>()] =
            std::string(c.at("increment").get<bool>() ? "numbered" : "plain") +
            (c.contains("default") ? " " + c.at("default").at("value").get<std::string>() : "");
  const std::string parent_seq = " nextval('parent_id_seq'::regclass)";
  EXPECT_EQ(columns, (std::map<std::string, std::string>{
                         {"parent.id", "numbered" + parent_seq},
                         {"child.id", "plain" + parent_seq},
                         {"grandchild.id", "plain" + parent_seq},
                         {"borrower.id", "plain" + parent_seq},
                         {"Order.Id", "numbered nextval('\"Order_Id_seq\"'::regclass)"},
                         {"Order.other", "plain nextval('\"Order_Id_seq\"'::regclass)"},
                         {"it's.id", "numbered nextval('\"it''s_id_seq\"'::regclass)"},
                         {"Sales.a.b.id", "numbered nextval('\"Sales\".\"a.b_id_seq\"'::regclass)"},
                         {"sales.lines.id", "numbered nextval('sales.lines_id_seq'::regclass)"},
                         {"sales.lines_low.id", "plain nextval('sales.lines_id_seq'::regclass)"},
                         {"ident.id", "numbered"},
                         {"ident.fixed", "numbered"},
                         {"ident_child.id", "plain"},
                         {"ident_child.fixed", "plain"},
                         {"giver.id", "plain nextval('handed'::regclass)"},
                         {"taker.id", "numbered nextval('handed'::regclass)"},
                     }));
  // A default that draws from another column's sequence lists the sequence,
  // which the model does not hold.
  std::vector<std::string> sequences;
  for (const auto& n : read.at("notCarried"))
    if (n.at("what").get<std::string>().starts_with("CREATE SEQUENCE"))
      sequences.push_back(n.at("table").get<std::string>() + "." + n.at("name").get<std::string>() + ": " +
                          n.at("what").get<std::string>());
  std::sort(sequences.begin(), sequences.end());
  EXPECT_EQ(sequences, (std::vector<std::string>{
                           "Order.other: CREATE SEQUENCE \"Order_Id_seq\"",
                           "borrower.id: CREATE SEQUENCE parent_id_seq",
                           "child.id: CREATE SEQUENCE parent_id_seq",
                           "giver.id: CREATE SEQUENCE handed",
                           "grandchild.id: CREATE SEQUENCE parent_id_seq",
                           "sales.lines_low.id: CREATE SEQUENCE sales.lines_id_seq",
                       }));
  pg_run(pg_conninfo(env("QUARVEL_PG_DATABASE")), "DROP DATABASE " + database + " WITH (FORCE)");
}

TEST_F(IntrospectLivePostgres, EmptyAndUnknownSchemaListsReadNothing) {
  auto session = open(connections::Kind::Postgres);
  for (const std::vector<std::string>& schemas : {std::vector<std::string>{}, {"nope"}, {"pg_catalog_x"}})
    EXPECT_EQ(introspect::schema_json(introspect::inspect(session, schemas)),
              R"({"tables":[],"refs":[],"enums":[],"groups":[]})");
}

TEST_F(IntrospectLivePostgres, FingerprintIsStableAndFollowsChanges) {
  std::string first, second;
  {
    auto session = open(connections::Kind::Postgres);
    first = migrate::fingerprint(introspect::inspect(session, {"public", "sales", "crm", "pgsales"}));
    // Asking for the schemas in another order reads them in the same order.
    second = migrate::fingerprint(introspect::inspect(session, {"pgsales", "crm", "sales", "public"}));
  }
  EXPECT_EQ(first, second);
  std::string super = "host=" + env("QUARVEL_PG_SOCKET_DIR") + " port=" + env("QUARVEL_PG_PORT") +
                      " user=quarvel dbname=" + kDatabase;
  pg_run(super, "COMMENT ON COLUMN crm.accounts.region IS 'changed'");
  auto session = open(connections::Kind::Postgres);
  std::string changed =
      migrate::fingerprint(introspect::inspect(session, {"public", "sales", "crm", "pgsales"}));
  pg_run(super, "COMMENT ON COLUMN crm.accounts.region IS NULL");
  EXPECT_NE(changed, first);
  EXPECT_EQ(migrate::fingerprint(introspect::inspect(session, {"public", "sales", "crm", "pgsales"})), first);
}

namespace {

// Every notice and warning the server sends the session (the session itself
// drops them).
void collect_notices(void* arg, const PGresult* result) {
  static_cast<std::vector<std::string>*>(arg)->push_back(PQresultErrorMessage(result));
}

}  // namespace

// The read's settings hold inside its batch and end with it, with no warning,
// both on a session outside a transaction and inside the caller's own; a
// failure keeps its cause and leaves the session (and the caller's
// transaction) taking statements again.
TEST_F(IntrospectLivePostgres, BatchSettingsAndFailuresStayInsideTheBatch) {
  auto session = open(connections::Kind::Postgres);
  auto& pg = *session.as_pg();
  std::vector<std::string> notices;
  PQsetNoticeReceiver(session.pg(), collect_notices, &notices);
  auto batch = [&](const std::vector<engines::Request>& requests) {
    return engines::postgres::pipelined(session.pg(), requests, std::chrono::seconds(30));
  };
  auto cell = [&](std::string_view sql) { return *pg.query(sql).at(0).at(0); };
  using engines::Request;
  const std::string_view divide = "SELECT 10 / $1::int";
  const std::string_view setting = "SELECT current_setting($1)";

  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "inside the caller's transaction" : "outside a transaction");
    if (in_transaction) {
      // As the migration's preflight reads: in a transaction that writes.
      pg.execute("BEGIN READ WRITE");
      // The caller's own setting for its transaction, and something of its
      // own that only it sees.
      pg.execute("SET LOCAL plan_cache_mode = force_custom_plan");
      pg.execute("CREATE TEMP TABLE mine (n int)");
    }
    const std::string outside = in_transaction ? "force_custom_plan" : "auto";
    auto answers = batch({Request{divide, {"2"}}, Request{divide, {"5"}},
                          Request{setting, {"plan_cache_mode"}}, Request{setting, {"jit"}},
                          Request{"SELECT count(*) FROM pg_class WHERE relname = $1", {"mine"}}});
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(*answers[1].at(0).at(0), "2");
    // Inside the batch the statements keep one plan each and are not compiled.
    EXPECT_EQ(*answers[2].at(0).at(0), "force_generic_plan");
    EXPECT_EQ(*answers[3].at(0).at(0), "off");
    EXPECT_EQ(*answers[4].at(0).at(0), in_transaction ? "1" : "0");
    // After it the session's or the transaction's own settings are back.
    EXPECT_EQ(cell("SELECT current_setting('plan_cache_mode')"), outside);
    EXPECT_EQ(cell("SELECT current_setting('jit')"), "on");
    EXPECT_EQ(PQtransactionStatus(session.pg()), in_transaction ? PQTRANS_INTRANS : PQTRANS_IDLE);

    struct Case {
      std::vector<Request> batch;
      nlohmann::json error;
    };
    const std::vector<Case> cases = {
        // The division by zero is the cause; the statements after it are skipped.
        {{Request{divide, {"1"}}, Request{divide, {"0"}}, Request{"SELECT pg_sleep($1::float)", {"0"}}},
         {{"kind", "Db"}, {"message", "Database operation failed"}}},
        {{Request{"SELECT pg_sleep($1::float)", {"2"}}},
         {{"kind", "Timeout"}, {"message", "Database query timed out"}}},
    };
    pg.execute(in_transaction ? "SET LOCAL statement_timeout = '200ms'" : "SET statement_timeout = '200ms'");
    for (const auto& c : cases) {
      try {
        batch(c.batch);
        ADD_FAILURE();
      } catch (const Error& e) {
        EXPECT_EQ(e.to_json().dump(), c.error.dump());
      }
      // The session takes statements again at once, in the caller's
      // transaction when there was one, with the caller's settings.
      EXPECT_EQ(cell("SELECT 10 / 10"), "1");
      EXPECT_EQ(cell("SELECT current_setting('plan_cache_mode')"), outside);
      EXPECT_EQ(PQtransactionStatus(session.pg()), in_transaction ? PQTRANS_INTRANS : PQTRANS_IDLE);
    }
    if (in_transaction) {
      EXPECT_EQ(cell("SELECT count(*) FROM mine"), "0");
      pg.execute("ROLLBACK");
    } else {
      pg.execute("SET statement_timeout = '10s'");
    }
  }
  // The server warned of nothing ("SET LOCAL can only be used in transaction blocks").
  EXPECT_EQ(notices, std::vector<std::string>{});
}

TEST_F(IntrospectLiveMariadb, ReadsEveryKindOfObject) {
  auto session = open(connections::Kind::Mysql);
  ASSERT_EQ(session.as_mysql()->conn.flavor(), engines::mysql::Flavor::Mariadb);
  expect_schema(introspect::inspect(session, {"shop", kDatabase, "billing", kDatabase}), "mariadb.json");
}

// Every form of MariaDB's grammar, alone in an empty utf8mb4 database, is
// carried or listed as not carried.
TEST_F(IntrospectLiveMariadb, EveryFormOfTheGrammarIsCarriedOrListed) {
  const std::string database = unique_name("forms_walk");
  const std::string fresh = "DROP DATABASE IF EXISTS " + database + "; CREATE DATABASE " + database +
                            " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci; USE " + database + "; ";
  for (const auto& f : dialect_forms("mysql")) {
    SCOPED_TRACE(f.form);
    my_run(fresh + f.sql);
    auto session = open(connections::Kind::Mysql);
    expect_form_read(
        f, nlohmann::json::parse(introspect::schema_json(introspect::inspect(session, {database}))));
  }
  my_run("DROP DATABASE " + database);
}

// MariaDB's information_schema gives a default through utf8mb3: a character
// beyond it, or bytes that are no UTF-8, read back as "?". The read takes
// such literals from the server exactly, and leaves a real "?" and an
// expression as they are; the names it asks with are quoted.
TEST_F(IntrospectLiveMariadb, DefaultsBeyondUtf8mb3ReadExactly) {
  const std::string database = unique_name("defaults_walk");
  my_run("CREATE DATABASE " + database + " CHARACTER SET utf8mb4; USE " + database +
         "; CREATE TABLE `odd``name` (id int PRIMARY KEY, "
         "emoji varchar(20) DEFAULT 'é\xF0\x9F\x98\x80x', "
         "question varchar(20) DEFAULT 'why?', "
         "latin varchar(20) CHARACTER SET latin1 DEFAULT '\xC3\xA9?', "
         "`q``col` varchar(20) DEFAULT '\xF0\x9F\x98\x80', "
         "raw varbinary(10) DEFAULT X'ff00fe', "
         "raw_text varbinary(10) DEFAULT X'613f00', "
         "raw_emoji varbinary(10) DEFAULT X'f09f9880', "
         "expr varchar(20) DEFAULT (concat('?', 'x')), "
         "none varchar(20) DEFAULT NULL, "
         "checked varchar(20) CHECK (checked <> '\xF0\x9F\x98\x80'), "
         "made varchar(20) AS (concat(checked, '\xF0\x9F\x98\x80')) VIRTUAL, "
         "CONSTRAINT `is it?` CHECK (emoji <> 'why?'), "
         "CONSTRAINT `odd``check` CHECK (emoji <> '\xF0\x9F\x98\x80'))");
  auto session = open(connections::Kind::Mysql, database);
  auto read = nlohmann::json::parse(introspect::schema_json(introspect::inspect(session, {database})));
  std::map<std::string, nlohmann::json> defaults;
  for (const auto& c : read.at("tables").at(0).at("columns"))
    defaults[c.at("name")] = c.value("default", nlohmann::json());
  using nlohmann::json;
  const std::map<std::string, json> expected = {
      {"id", json()},
      {"emoji", {{"kind", "string"}, {"value", "é\xF0\x9F\x98\x80x"}}},
      {"question", {{"kind", "string"}, {"value", "why?"}}},
      {"latin", {{"kind", "string"}, {"value", "\xC3\xA9?"}}},
      {"q`col", {{"kind", "string"}, {"value", "\xF0\x9F\x98\x80"}}},
      {"raw", {{"kind", "expression"}, {"value", "X'ff00fe'"}}},
      {"raw_text", {{"kind", "string"}, {"value", std::string("a?\0", 3)}}},
      {"raw_emoji", {{"kind", "string"}, {"value", "\xF0\x9F\x98\x80"}}},
      {"expr", {{"kind", "expression"}, {"value", "concat('?','x')"}}},
      {"none", json()},
      {"checked", json()},
      {"made", json()},
  };
  EXPECT_EQ(defaults, expected);
  // Check clauses and generation expressions come through utf8mb3 too.
  std::map<std::string, std::string> checks;
  for (const auto& c : read.at("tables").at(0).at("checks")) checks[c.at("name")] = c.at("expression");
  EXPECT_EQ(checks, (std::map<std::string, std::string>{
                        {"checked", "`checked` <> '\xF0\x9F\x98\x80'"},
                        {"is it?", "`emoji` <> 'why?'"},
                        {"odd`check", "`emoji` <> '\xF0\x9F\x98\x80'"},
                    }));
  std::vector<std::string> listed;
  for (const auto& n : read.at("notCarried"))
    listed.push_back(n.at("name").get<std::string>() + ": " + n.at("what").get<std::string>());
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "latin: CHARACTER SET latin1 COLLATE latin1_swedish_ci",
                        "made: GENERATED ALWAYS AS (concat(`checked`,'\xF0\x9F\x98\x80')) VIRTUAL",
                    }));
  my_run("DROP DATABASE " + database);
}

// A MEMORY table's keys are HASH unless they name BTREE: the engine is not
// carried, so a key whose method is the engine's own reads with none, as the
// table's dump reads and as a CREATE script on the default engine makes it.
TEST_F(IntrospectLiveMariadb, KeysReadTheirEnginesMethodAsNone) {
  const std::string database = unique_name("methods_walk");
  my_run(
      "CREATE DATABASE " + database + " CHARACTER SET utf8mb4; USE " + database +
      "; "
      "CREATE TABLE heap (a int, b int, c int, d int, PRIMARY KEY (a, b), KEY c (c), KEY d (d) USING BTREE, "
      "UNIQUE KEY cd (c, d) USING HASH) ENGINE=MEMORY; "
      "CREATE TABLE disk (a int PRIMARY KEY, c int, KEY c (c), KEY h (a, c) USING HASH) ENGINE=InnoDB");
  auto session = open(connections::Kind::Mysql, database);
  auto read = nlohmann::json::parse(introspect::schema_json(introspect::inspect(session, {database})));
  std::map<std::string, std::string> methods;
  for (const auto& t : read.at("tables"))
    for (const auto& ix : t.at("indexes"))
      methods[t.at("name").get<std::string>() + "." + ix.value("name", "")] = ix.value("type", "none");
  EXPECT_EQ(methods, (std::map<std::string, std::string>{
                         {"disk.PRIMARY", "btree"},
                         {"disk.c", "btree"},
                         // InnoDB makes a B-tree of it and says so.
                         {"disk.h", "btree"},
                         {"heap.PRIMARY", "none"},
                         {"heap.c", "none"},
                         {"heap.cd", "none"},
                         {"heap.d", "btree"},
                     }));
  my_run("DROP DATABASE " + database);
}

// MariaDB numbers a column by its own AUTO_INCREMENT: a table made LIKE
// another has one, a table made from another's rows has none.
TEST_F(IntrospectLiveMariadb, OnlyAColumnsOwnAutoIncrementNumbersIt) {
  const std::string database = unique_name("numbered_walk");
  my_run("CREATE DATABASE " + database + "; USE " + database +
         "; CREATE TABLE a (id int AUTO_INCREMENT PRIMARY KEY, n int DEFAULT 1);"
         "CREATE TABLE b LIKE a; CREATE TABLE c AS SELECT * FROM a;");
  nlohmann::json read;
  {
    auto session = open(connections::Kind::Mysql, database);
    read = nlohmann::json::parse(introspect::schema_json(introspect::inspect(session, {database})));
  }
  std::map<std::string, bool> numbered;
  for (const auto& t : read.at("tables"))
    for (const auto& c : t.at("columns"))
      numbered[t.at("name").get<std::string>() + "." + c.at("name").get<std::string>()] = c.at("increment");
  EXPECT_EQ(numbered, (std::map<std::string, bool>{
                          {"a.id", true},
                          {"a.n", false},
                          {"b.id", true},
                          {"b.n", false},
                          {"c.id", false},
                          {"c.n", false},
                      }));
  my_run("DROP DATABASE " + database);
}

TEST_F(IntrospectLiveMariadb, EmptyListAndFingerprint) {
  auto session = open(connections::Kind::Mysql);
  EXPECT_EQ(introspect::schema_json(introspect::inspect(session, {})),
            R"({"tables":[],"refs":[],"enums":[],"groups":[]})");
  auto a = migrate::fingerprint(introspect::inspect(session, {kDatabase, "shop", "billing"}));
  auto b = migrate::fingerprint(introspect::inspect(session, {"billing", "shop", kDatabase}));
  EXPECT_EQ(a, b);
}
