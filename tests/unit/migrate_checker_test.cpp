// The migration statement checker: the lexical scan, transaction blocks,
// SQLite pragmas and the statement shapes per engine; and every script that
// the page's generator writes for the diff fixtures (when
// QUARVEL_MIGRATION_SCRIPTS names the directory they were written to, see
// tests/integration/migrate.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "connections/profiles.hpp"
#include "migrate/checker.hpp"
#include "temp_dir.hpp"

using namespace quarvel;
using namespace quarvel::migrate;
using connections::Kind;

namespace {

const char* kScan = "SQL contains unsupported quoting, comments or control characters";
const char* kShape = "Only generated schema migration statements are supported";

// The schemas the drift check compared in these cases.
const std::vector<std::string> kCompared = {"public", "s", "sales", "archive", "shop"};

// Those, and the connection's default schema of each engine.
Scope compared(Kind engine) {
  return {kCompared, engine == Kind::Postgres ? "public" : engine == Kind::Mysql ? "shop" : "main"};
}

const char* name_of(Kind k) {
  return k == Kind::Postgres ? "postgres" : k == Kind::Mysql ? "mysql" : "sqlite";
}

// The refusal's message, or "" when the script is admitted.
std::string refusal(const std::string& sql, Kind engine) {
  try {
    migration_statements(sql, engine, compared(engine));
    return "";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Db);
    return e.message();
  }
}

struct ScanCase {
  Kind engine;
  std::string text;
  bool passes;
};

TEST(MigrateChecker, LexicalScan) {
  const Kind pg = Kind::Postgres, my = Kind::Mysql, lite = Kind::Sqlite;
  const std::vector<ScanCase> cases = {
      {pg, "--x", false},
      {pg, "-- note\nDROP TABLE t", true},
      {pg, "DROP TABLE t -- note", true},
      {pg, "DROP TABLE t --", false},
      {pg, "--\tx\r\nDROP TABLE t", true},
      {pg, "/* a */ CREATE TABLE t (a int)", true},
      {pg, "/**/ x", true},
      {pg, "/* a /* b */ */", false},
      {pg, "/*+ hint */ x", false},
      {pg, "/* never closed", false},
      {pg, "/*!50000 x */", false},
      {my, "/*!50000 x */", false},
      {lite, "/*!50000 x */", false},
      {my, "/*M!100000 x */", false},
      {pg, "SELECT E'\\n'", false},
      {pg, "SELECT e'x'", false},
      {pg, "SELECT U&'x'", false},
      {pg, "SELECT u&\"x\"", false},
      {pg, "SELECT $$body$$", false},
      {pg, "SELECT $tag$body$tag$", false},
      {pg, "SELECT x = $1", true},
      {pg, "SELECT `x`", true},
      {pg, "SELECT '$$ -- /* inside a literal'", true},
      {pg, "SELECT 'it''s'", true},
      {pg, "SELECT 'open", false},
      {pg, "SELECT \"open", false},
      {my, "SELECT 1 # note", false},
      {my, "SELECT '#'", true},
      {my, "SELECT 'a\\'b'", false},
      {my, "SELECT 'it''s'", true},
      {my, "SELECT `a``b`", true},
      {pg, "SELECT 'a\\b'", true},
      {lite, "SELECT [my table]", true},
      {lite, "SELECT [my ]] table", true},
      {lite, "SELECT [open", false},
      {lite, "SELECT `open", false},
      {pg, "SELECT 1 /* \f */", false},
      {pg, "SELECT '\v'", false},
      {pg, "SELECT 1\t\r\n", true},
      {pg, "SELECT '\x7f'", false},
      {pg, "SELECT '\xc2\x85'", false},
      {pg, "SELECT '\xc2\xa0 日本'", true},
      {pg, "", true},
  };
  for (const auto& c : cases) {
    bool passed = true;
    try {
      validate_sql_syntax(c.text, c.engine);
    } catch (const Error& e) {
      passed = false;
      EXPECT_EQ(e.message(), kScan);
    }
    EXPECT_EQ(passed, c.passes) << name_of(c.engine) << ": " << c.text;
  }
}

struct BlockCase {
  Kind engine;
  std::string sql;
  std::vector<std::string> statements;
  std::vector<std::size_t> ends;
};

TEST(MigrateChecker, StatementsAndBlocks) {
  const Kind pg = Kind::Postgres, my = Kind::Mysql, lite = Kind::Sqlite;
  const std::vector<BlockCase> cases = {
      {pg,
       "BEGIN; DROP TABLE a; DROP TABLE b; COMMIT; DROP TABLE c;",
       {"DROP TABLE a", "DROP TABLE b", "DROP TABLE c"},
       {2, 3}},
      {pg, "BEGIN;\nDROP TABLE a;\nCOMMIT;\n", {"DROP TABLE a"}, {1}},
      {pg, "BEGIN; COMMIT; DROP TABLE a;", {"DROP TABLE a"}, {0, 1}},
      {pg, "DROP TABLE a; BEGIN; DROP TABLE b; COMMIT;", {"DROP TABLE a", "DROP TABLE b"}, {2}},
      {pg,
       "begin; DROP TABLE a; Commit; BEGIN; DROP TABLE b; COMMIT;",
       {"DROP TABLE a", "DROP TABLE b"},
       {1, 2}},
      {pg, "", {}, {0}},
      {pg, "-- only a note\n/* and this */", {}, {0}},
      {pg, "BEGIN; COMMIT;", {}, {0}},
      {lite,
       "PRAGMA foreign_keys=off;\nBEGIN;\nPRAGMA foreign_key_check;\nCOMMIT;\npragma FOREIGN_KEYS = ON;",
       {},
       {0}},
      {my, "DROP TABLE a; DROP TABLE b", {"DROP TABLE a", "DROP TABLE b"}, {2}},
      // Texts are the splitter's slices: inner comments stay, outer ones go.
      {pg, "-- head\nDROP TABLE a /* why */ -- tail\n;", {"DROP TABLE a /* why */ -- tail"}, {1}},
  };
  for (const auto& c : cases) {
    Migration m = migration_statements(c.sql, c.engine, compared(c.engine));
    EXPECT_EQ(m.statements, c.statements) << c.sql;
    EXPECT_EQ(m.block_ends, c.ends) << c.sql;
  }
}

TEST(MigrateChecker, TransactionMarkerAndPragmaRefusals) {
  const Kind pg = Kind::Postgres, my = Kind::Mysql, lite = Kind::Sqlite;
  const std::vector<std::tuple<Kind, std::string, std::string>> cases = {
      {pg, "BEGIN; BEGIN;", "Nested migration transaction"},
      {pg, "COMMIT;", "COMMIT without BEGIN"},
      {lite, "BEGIN; DROP TABLE a; COMMIT; COMMIT;", "COMMIT without BEGIN"},
      {pg, "BEGIN; CREATE TABLE t (a int);", "Unclosed migration transaction"},
      {pg, "BEGIN TRANSACTION; DROP TABLE a; COMMIT;", kShape},
      {pg, "\"BEGIN\"; DROP TABLE a;", kShape},
      {pg, "START TRANSACTION;", kShape},
      {pg, "ROLLBACK;", kShape},
      {my, "BEGIN;", kShape},
      {my, "COMMIT;", kShape},
      {lite, "PRAGMA foreign_keys = 1;", kShape},
      {lite, "PRAGMA foreign_keys == ON;", kShape},
      {lite, "PRAGMA \"foreign_keys\" = ON;", kShape},
      {lite, "PRAGMA writable_schema = ON;", kShape},
      {lite, "PRAGMA foreign_key_check(t);", kShape},
      {pg, "pragma FOREIGN_KEYS=off;", kShape},
      {my, "pragma FOREIGN_KEYS=off;", kShape},
      // The tokenizer's own refusal passes through.
      {lite, "DROP TABLE t !", "Invalid SQL"},
      {pg, "DROP TABLE t; -- x\n/*M!1 y */", kScan},
  };
  for (const auto& [engine, sql, message] : cases)
    EXPECT_EQ(refusal(sql, engine), message) << name_of(engine) << ": " << sql;
}

// Statements each engine admits, alone in a script.
// Long statements are written as adjacent literals.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
TEST(MigrateChecker, AdmittedShapes) {
  const std::map<Kind, std::vector<std::string>> admitted = {
      {Kind::Postgres,
       {
           "CREATE TABLE \"t\" (\n  \"id\" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL CONSTRAINT "
           "\"t_pkey\" "
           "PRIMARY KEY,\n  \"email\" varchar(200) NOT NULL CONSTRAINT \"t_email_key\" UNIQUE,\n  \"age\" "
           "integer "
           "CONSTRAINT \"t_age_check\" CHECK (age >= 0),\n  \"s\" text DEFAULT 'it''s \\ ok',\n  \"n\" "
           "numeric(10,2) DEFAULT (0.5),\n  \"d\" timestamp with time zone DEFAULT (now()),\n  \"f\" boolean "
           "DEFAULT "
           "false,\n  \"g\" integer DEFAULT -1,\n  \"h\" text DEFAULT null,\n  \"m\" \"sales\".\"mood\",\n  "
           "\"arr\" "
           "integer[],\n  CONSTRAINT \"t_c\" CHECK (age < 200),\n  CONSTRAINT \"fk\" FOREIGN KEY (\"age\") "
           "REFERENCES "
           "\"s\".\"p\" (\"id\") ON DELETE SET NULL ON UPDATE CASCADE\n)",
           "CREATE TABLE t (a int, PRIMARY KEY (a), UNIQUE (a), CHECK (a > 0))",
           "ALTER TABLE t ADD COLUMN c integer NOT NULL DEFAULT 0",
           "ALTER TABLE \"s\".\"t\" ADD CONSTRAINT f FOREIGN KEY (c) REFERENCES u (id) ON DELETE SET NULL",
           "ALTER TABLE t ADD CONSTRAINT \"t_pkey\" PRIMARY KEY (\"a\", \"b\")",
           "ALTER TABLE t DROP COLUMN c",
           "ALTER TABLE t DROP CONSTRAINT c",
           "ALTER TABLE t RENAME COLUMN a TO b",
           "ALTER TABLE t RENAME TO u",
           "ALTER TABLE \"sales\".\"orders\" SET SCHEMA \"archive\"",
           // a key named after its table or column follows their rename
           "ALTER TABLE \"s\".\"t2\" RENAME CONSTRAINT \"t_pkey\" TO \"t2_pkey\"",
           "ALTER INDEX \"s\".\"t_b_idx\" RENAME TO \"t2_b_idx\"",
           "ALTER INDEX i RENAME TO j",
           "ALTER TABLE t ALTER COLUMN c SET NOT NULL",
           "ALTER TABLE t ALTER COLUMN c DROP NOT NULL",
           "ALTER TABLE t ALTER COLUMN c DROP DEFAULT",
           "ALTER TABLE t ALTER COLUMN c DROP IDENTITY",
           "ALTER TABLE t ALTER COLUMN c ADD GENERATED BY DEFAULT AS IDENTITY",
           "ALTER TABLE t ALTER COLUMN c TYPE numeric(10, 2)",
           "ALTER TABLE t ALTER COLUMN c TYPE \"s\".\"mood\"",
           "ALTER TABLE t ALTER COLUMN c SET DEFAULT now()",
           "ALTER TABLE t ALTER COLUMN c SET DEFAULT 'a\\b'",
           "CREATE INDEX i ON t (a)",
           "CREATE UNIQUE INDEX i ON t USING btree (a)",
           "CREATE INDEX \"i\" ON \"s\".\"t\" ((lower(\"a\")), \"b\")",
           "DROP INDEX \"s\".\"i\"",
           "DROP TABLE \"s\".\"t\"",
           "CREATE TYPE mood AS ENUM ('sad', 'happy')",
           "CREATE TYPE \"s\".\"mood\" AS ENUM ()",
           "DROP TYPE mood",
           "ALTER TYPE mood ADD VALUE 'ok'",
           "ALTER TYPE mood ADD VALUE 'ok' BEFORE 'sad'",
           "ALTER TYPE \"s\".\"mood\" RENAME TO feeling",
           "ALTER TYPE mood SET SCHEMA archive",
           "ALTER TABLE \"日本\" ADD COLUMN \"名前\" text",
           // the sequence a default draws from, made where the target lacks it
           "CREATE SEQUENCE IF NOT EXISTS \"users_seq\"",
           "CREATE SEQUENCE IF NOT EXISTS \"s\".\"users_seq\"",
           "CREATE SEQUENCE IF NOT EXISTS \"Odd \"\"Seq\"\"\"",
           "CREATE TABLE \"users\" (\"user_id\" integer NOT NULL DEFAULT "
           "(nextval(('users_seq'::text)::regclass)))",
           "ALTER TABLE t ADD COLUMN c bigint DEFAULT (nextval('\"s\".\"Odd\"'::regclass))",
           "ALTER TABLE t ALTER COLUMN c SET DEFAULT nextval(('s.users_seq'::text)::regclass)",
       }},
      {Kind::Mysql,
       {
           "CREATE TABLE `t` (\n  `id` int NOT NULL AUTO_INCREMENT,\n  `m` ENUM('sad', 'happy') DEFAULT "
           "'sad',\n  "
           "`d` decimal(10,2) unsigned DEFAULT -1.5,\n  `c` datetime DEFAULT CURRENT_TIMESTAMP,\n  `e` "
           "double precision "
           "DEFAULT (rand()),\n  `b` tinyint(1) DEFAULT true,\n  CONSTRAINT `t_pkey` PRIMARY KEY (`id`),\n  "
           "CONSTRAINT "
           "`t_m_key` UNIQUE (`m`),\n  CONSTRAINT `t_d_check` CHECK (d > 0)\n)",
           "ALTER TABLE t ADD COLUMN c integer NOT NULL DEFAULT 0",
           "ALTER TABLE t ADD COLUMN a int, ADD COLUMN b int",
           "ALTER TABLE `t` ADD COLUMN `a` int, ADD PRIMARY KEY (`a`), ADD CONSTRAINT `t_a_key` UNIQUE (`a`)",
           "ALTER TABLE t MODIFY COLUMN c varchar(20) NOT NULL",
           "ALTER TABLE t ADD CONSTRAINT f FOREIGN KEY (c) REFERENCES u (id) ON DELETE SET NULL",
           "ALTER TABLE t DROP COLUMN c",
           "ALTER TABLE t DROP FOREIGN KEY f",
           "ALTER TABLE t DROP CHECK c",
           // a check as MariaDB drops it
           "ALTER TABLE `t` DROP CONSTRAINT `c`",
           "ALTER TABLE t DROP INDEX i",
           "ALTER TABLE t DROP PRIMARY KEY",
           "ALTER TABLE t RENAME COLUMN a TO b",
           "ALTER TABLE `t` RENAME INDEX `c` TO `e`",
           "CREATE INDEX i USING BTREE ON t (a)",
           "CREATE UNIQUE INDEX `i` ON `t` (`a`, `b`)",
           // Key texts: prefix lengths and orders.
           "CREATE INDEX `t_mix` ON `t` (`id`, `a`(10), `b`(40) DESC)",
           "CREATE UNIQUE INDEX `t_a` ON `t` (`a` (20))",
           "CREATE INDEX `i` ON `t` ((lower(`code`)) DESC)",
           // Keys of a kind.
           "CREATE FULLTEXT INDEX `si_text` ON `searchindex` (`si_text`)",
           "CREATE SPATIAL INDEX `t_g` ON `t` (`g`)",
           "CREATE fulltext INDEX t_ab ON t (a, `b`(10))",
           "ALTER TABLE `t` ADD PRIMARY KEY (`a`(50))",
           "CREATE TABLE `t` (\n  `a` varchar(200) NOT NULL,\n  PRIMARY KEY (`a`(50))\n)",
           // The key an AUTO_INCREMENT column outside the primary key needs, in its table.
           "CREATE TABLE `t` (\n  `a` int,\n  `id` int NOT NULL AUTO_INCREMENT,\n  UNIQUE KEY `id` (`id`)\n)",
           "CREATE TABLE `t` (\n  `id` int NOT NULL AUTO_INCREMENT,\n  `a` varchar(20),\n  KEY `by_id` "
           "(`id`, `a`(10))\n)",
           "DROP INDEX `i` ON `t`",
           "DROP TABLE `t`",
           "RENAME TABLE `a` TO `b`",
           "RENAME TABLE `shop`.`a` TO `shop`.`b`",
       }},
      {Kind::Sqlite,
       {
           "CREATE TABLE \"t\" (\n  \"id\" INTEGER NOT NULL CONSTRAINT \"t_pkey\" PRIMARY KEY "
           "AUTOINCREMENT,\n  \"m\" "
           "TEXT DEFAULT 'sad' CHECK (\"m\" IN ('sad', 'happy')),\n  \"n\" numeric(10, -2) DEFAULT (1 + "
           "1),\n  \"u\" "
           "unsigned big int DEFAULT CURRENT_TIMESTAMP,\n  CONSTRAINT \"fk\" FOREIGN KEY (\"u\") REFERENCES "
           "\"p\" "
           "(\"id\") ON DELETE CASCADE\n)",
           "ALTER TABLE t ADD COLUMN c integer NOT NULL DEFAULT 0",
           // A column may declare no type, as a read of one gives it.
           "CREATE TABLE \"t\" (\n  \"a\" integer,\n  \"h\" \n)",
           "ALTER TABLE t ADD COLUMN c",
           "ALTER TABLE t ADD COLUMN c NOT NULL DEFAULT 0",
           "ALTER TABLE t DROP COLUMN c",
           "ALTER TABLE t RENAME COLUMN a TO b",
           "ALTER TABLE [t] RENAME TO `u`",
           "CREATE INDEX \"s\".\"i\" ON \"t\" (\"a\")",
           "CREATE UNIQUE INDEX i ON t ((a + 1))",
           "DROP INDEX \"s\".\"i\"",
           "DROP TABLE t",
           "CREATE TABLE \"__quarvel_new_t\" (\"a\" int);\nINSERT INTO \"__quarvel_new_t\" (\"a\", \"b\") " +
               std::string("SELECT \"a\", NULL FROM \"t\""),
           "CREATE TABLE \"s\".\"__quarvel_new_t_\" (a int); INSERT INTO \"s\".\"__quarvel_new_t_\" (a) " +
               std::string("SELECT 1 FROM \"s\".\"t\""),
           // What a rebuilt table keeps of the one it replaces, which the document does not hold.
           "CREATE TABLE \"t\" (\n  \"k\" text NOT NULL COLLATE NOCASE CHECK (length(\"k\") < 9),\n  \"v\" "
           "any,\n  "
           "\"w\" real GENERATED ALWAYS AS (\"v\" * 2) VIRTUAL,\n  \"x\" real AS (round(\"v\", 2)) STORED,\n "
           " "
           "\"y\" int AS (1),\n  CONSTRAINT \"t_pkey\" PRIMARY KEY (\"k\"),\n  CHECK (\"v\" <> \"k\")\n) "
           "WITHOUT "
           "ROWID, STRICT",
           "CREATE TABLE t (a int) STRICT",
           "CREATE TABLE t (a int) STRICT, WITHOUT ROWID",
           "CREATE UNIQUE INDEX \"i\" ON \"t\" (\"a\") WHERE \"a\" IS NOT NULL AND length(a) > 2",
           "ALTER TABLE t ADD COLUMN c text COLLATE NOCASE",
           // The views and triggers that read a rebuilt table, dropped and made again.
           // made again only where the script dropped them, or the table or view a trigger is on.
           "DROP VIEW \"v\"",
           "DROP TRIGGER \"tr\"",
           "DROP VIEW \"V\"; CREATE VIEW v AS SELECT a, count(*) AS n FROM t JOIN u ON u.id = t.u GROUP BY a",
           "DROP VIEW v; CREATE VIEW \"v\" (x, \"y\") AS WITH w AS (SELECT 1 AS k) SELECT k, k FROM w",
           "DROP TABLE \"items\"; CREATE TRIGGER \"Items_Logged\" AFTER INSERT ON \"Items\" BEGIN INSERT "
           "INTO "
           "item_log VALUES (new.id); END",
           "DROP TRIGGER tr; CREATE TRIGGER tr BEFORE UPDATE OF a, \"b\" ON t FOR EACH ROW WHEN new.a > "
           "old.a "
           "BEGIN\n  UPDATE t SET b = CASE WHEN new.a > 1 THEN 'x;y' END WHERE rowid = new.rowid;\n  DELETE "
           "FROM "
           "u WHERE k = old.a;\n  SELECT RAISE(ABORT, 'no');\nEND",
           "DROP VIEW v; CREATE TRIGGER tr INSTEAD OF DELETE ON v BEGIN REPLACE INTO t (a) VALUES (old.a); "
           "END",
       }},
  };
  for (const auto& [engine, statements] : admitted)
    for (const auto& sql : statements) EXPECT_EQ(refusal(sql, engine), "") << name_of(engine) << ": " << sql;
}

// Statements outside the shapes: each refused with the shape sentence.
TEST(MigrateChecker, RefusedShapes) {
  const std::vector<std::string> everywhere = {
      "SELECT 1",
      "UPDATE t SET a = 1",
      "DELETE FROM t",
      "TRUNCATE t",
      "GRANT ALL ON t TO x",
      "DROP VIEW v; CREATE VIEW v AS SELECT 1 -- x\n FROM t",
      "DROP VIEW v; CREATE TEMP VIEW v AS SELECT 1",
      "DROP TABLE t; CREATE TRIGGER tr AFTER INSERT ON t BEGIN ATTACH DATABASE 'x' AS x; END",
      "CREATE SEQUENCE s",
      "COMMENT ON TABLE t IS 'x'",
      "SET x = 1",
      "INSERT INTO x (a) VALUES (1)",
      "CREATE TABLE t ()",
      "CREATE TABLE t (a int,)",
      "CREATE TABLE t (,a int)",
      "CREATE TABLE t (a int) x",
      "CREATE TABLE t (a int)) (",
      "CREATE TABLE t (a int NULL)",
      "CREATE TABLE t (a int REFERENCES u (id))",
      "CREATE TABLE a.b.c (x int)",
      "CREATE TABLE t. (x int)",
      "CREATE TEMP TABLE t (a int)",
      "CREATE TABLE IF NOT EXISTS t (a int)",
      "ALTER TABLE t ADD COLUMN c integer NULL DEFAULT 0",
      "ALTER TABLE t ADD COLUMN c int REFERENCES u (id)",
      "ALTER TABLE t ADD COLUMN c int DEFAULT (1 -- x\n)",
      "ALTER TABLE t ADD COLUMN c int CHECK (c > 0; DROP TABLE u)",
      "ALTER TABLE t DROP COLUMN c CASCADE",
      "ALTER TABLE t DROP COLUMN IF EXISTS c",
      "ALTER TABLE t RENAME COLUMN a TO b TO c",
      "ALTER TABLE t OWNER TO x",
      "ALTER TABLE t",
      "ALTER TABLE t ADD CONSTRAINT",
      "ALTER TABLE t ADD CONSTRAINT c FOREIGN KEY (a) REFERENCES u (id) ON UPDATE CASCADE ON DELETE CASCADE",
      "ALTER TABLE t ADD CONSTRAINT c FOREIGN KEY (a) REFERENCES u (id) ON DELETE cascade now",
      "ALTER TABLE t ADD CONSTRAINT c CHECK ()",
      "ALTER TABLE t ADD CONSTRAINT c PRIMARY KEY (a) USING INDEX TABLESPACE x",
      "DROP TABLE IF EXISTS t",
      "DROP TABLE t CASCADE",
      "DROP TABLE a, b",
      "DROP VIEW v, w",
      "DROP VIEW IF EXISTS v",
      "DROP DATABASE d",
      "CREATE INDEX ON t (a)",
      "CREATE INDEX i ON t ()",
      "CREATE INDEX i ON t ((a) -- x\n)",
  };
  const std::map<Kind, std::vector<std::string>> per_engine = {
      {Kind::Postgres,
       {
           // SQLite's rebuild alone drops and makes views and triggers again.
           "CREATE VIEW v AS SELECT 1",
           "DROP VIEW v",
           "DROP TRIGGER tr",
           // SQLite's alone: a collation and a partial index a rebuild keeps.
           "CREATE TABLE t (a int COLLATE \"C\")",
           "CREATE INDEX i ON t (a) WHERE a > 0",
           "CREATE TABLE t (a int) WITHOUT ROWID",
           "CREATE TABLE t (a)",
           "ALTER TABLE t ADD COLUMN c",
           "ALTER TABLE t ADD COLUMN a int, ADD COLUMN b int",
           "ALTER TABLE t MODIFY COLUMN c int",
           "ALTER TABLE t DROP FOREIGN KEY f",
           "ALTER TABLE t DROP PRIMARY KEY",
           "ALTER TABLE ONLY t DROP COLUMN c",
           "ALTER TABLE t ALTER COLUMN c TYPE varchar(20) USING c::varchar",
           "ALTER TABLE t ALTER COLUMN c TYPE text COLLATE \"C\"",
           "ALTER TABLE t ALTER COLUMN c SET DEFAULT",
           "ALTER TABLE t ALTER COLUMN c SET DEFAULT 1 1",
           "ALTER TABLE t ALTER COLUMN c SET DEFAULT (1 -- x\n)",
           "ALTER TABLE t ALTER COLUMN c SET STATISTICS 100",
           "ALTER TABLE t ALTER COLUMN c ADD GENERATED ALWAYS AS IDENTITY",
           "ALTER TABLE t SET SCHEMA pg_catalog",
           "ALTER TABLE t RENAME INDEX a TO b",
           "ALTER TABLE t RENAME CONSTRAINT a TO b TO c",
           "ALTER TABLE t RENAME CONSTRAINT a",
           "ALTER INDEX i RENAME TO j TO k",
           "ALTER INDEX i SET TABLESPACE x",
           "ALTER INDEX pg_catalog.i RENAME TO j",
           "ALTER INDEX i ATTACH PARTITION j",
           "ALTER TABLE t ADD c int",
           "CREATE TABLE t (a int GENERATED ALWAYS AS IDENTITY)",
           "CREATE TABLE t (a int GENERATED BY DEFAULT AS IDENTITY (START 5))",
           "CREATE TABLE t (a int GENERATED ALWAYS AS (b + 1) STORED)",
           "CREATE TABLE t (a int CHECK (a > 0) NO INHERIT)",
           "CREATE TABLE t (a int UNIQUE NULLS NOT DISTINCT)",
           "CREATE TABLE t (a int PRIMARY KEY WITH (fillfactor = 50))",
           "CREATE TABLE t (a int DEFAULT 1 DEFERRABLE)",
           "CREATE TABLE t (a int AUTO_INCREMENT)",
           "CREATE TABLE t (a int) PARTITION BY RANGE (a)",
           "CREATE TABLE pg_catalog.t (a int)",
           "CREATE TABLE t (a SETOF int)",
           "CREATE UNIQUE INDEX i USING btree ON t (a)",
           "CREATE FULLTEXT INDEX i ON t (a)",
           "CREATE SPATIAL INDEX i ON t (a)",
           "CREATE INDEX CONCURRENTLY i ON t (a)",
           "DROP INDEX i ON t",
           "DROP INDEX CONCURRENTLY i",
           "CREATE TYPE mood AS ENUM ('a',)",
           "CREATE TYPE mood AS ENUM (a)",
           "CREATE TYPE mood AS RANGE (subtype = int)",
           "ALTER TYPE mood ADD VALUE IF NOT EXISTS 'ok'",
           "ALTER TYPE mood ADD VALUE 'ok' AFTER 'sad'",
           "ALTER TYPE mood RENAME VALUE 'a' TO 'b'",
           "DROP TYPE mood CASCADE",
           "RENAME TABLE a TO b",
           "DO 'begin null; end'",
           // a default's sequence is made with the server's settings and nothing more
           "CREATE SEQUENCE IF NOT EXISTS s START 5",
           "CREATE SEQUENCE IF NOT EXISTS s OWNED BY t.a",
           "CREATE SEQUENCE IF NOT EXISTS s AS smallint",
           "CREATE SEQUENCE IF EXISTS s",
           "CREATE SEQUENCE IF NOT EXISTS",
           "CREATE SEQUENCE IF NOT EXISTS a, b",
           "CREATE SEQUENCE IF NOT EXISTS pg_catalog.s",
           "CREATE SEQUENCE IF NOT EXISTS d.s.seq",
           "CREATE TEMP SEQUENCE IF NOT EXISTS s",
           "CREATE UNLOGGED SEQUENCE IF NOT EXISTS s",
           "ALTER SEQUENCE s RESTART",
           "DROP SEQUENCE s",
           // nextval on anything but one literal, cast or not
           "ALTER TABLE t ADD COLUMN c bigint DEFAULT nextval(('s'::text) || 'x')",
       }},
      {Kind::Mysql,
       {
           "CREATE VIEW v AS SELECT 1",
           "DROP VIEW v",
           "DROP TRIGGER tr",
           "CREATE TABLE t (a int COLLATE \"C\")",
           "CREATE INDEX i ON t (a) WHERE a > 0",
           "CREATE TABLE t (a int) STRICT",
           "CREATE TABLE t (a)",
           "CREATE TABLE t (id int, KEY (id))",
           "CREATE TABLE t (id int, KEY a.b (id))",
           "CREATE TABLE t (id int, KEY k (id) USING BTREE)",
           "CREATE TABLE t (id int, CONSTRAINT c KEY k (id))",
           "CREATE TABLE t (id int, UNIQUE KEY k (`f`(id)))",
           "ALTER TABLE t ADD COLUMN c",
           "CREATE SEQUENCE IF NOT EXISTS s",
           "CREATE TABLE t (id int PRIMARY KEY)",
           "CREATE TABLE t (id int UNIQUE)",
           "CREATE TABLE t (id int CHECK (id > 0))",
           "CREATE TABLE t (id int NOT NULL AUTOINCREMENT)",
           "CREATE TABLE t (id int COMMENT 'x')",
           "CREATE TABLE t (id int INVISIBLE)",
           "CREATE TABLE t (s varchar(10) CHARACTER SET latin1)",
           "CREATE TABLE t (d timestamp ON UPDATE CURRENT_TIMESTAMP)",
           "CREATE TABLE t (id int GENERATED ALWAYS AS (1))",
           "CREATE TABLE t (id int) ENGINE = MyISAM",
           "CREATE TABLE mysql.t (id int)",
           "ALTER TABLE t ADD COLUMN a int, ADD COLUMN b int, LOCK = NONE",
           "ALTER TABLE t ALTER COLUMN c SET DEFAULT 1",
           "ALTER TABLE t RENAME TO u",
           "ALTER TABLE t DROP CONSTRAINT",
           "ALTER TABLE t RENAME CONSTRAINT a TO b",
           "ALTER TABLE t RENAME INDEX a TO b, RENAME INDEX",
           "ALTER INDEX i RENAME TO j",
           "ALTER TABLE t DROP FOREIGN KEY",
           "CREATE UNIQUE INDEX i ON t USING btree (a)",
           // A key of a kind is never unique, names no method and holds columns only.
           "CREATE UNIQUE FULLTEXT INDEX i ON t (a)",
           "CREATE FULLTEXT UNIQUE INDEX i ON t (a)",
           "CREATE FULLTEXT INDEX i USING BTREE ON t (a)",
           "CREATE SPATIAL INDEX i ON t USING RTREE (a)",
           "CREATE FULLTEXT INDEX i ON t ((lower(a)))",
           "CREATE FULLTEXT INDEX i ON t (a, (b))",
           "CREATE FULLTEXT KEY i ON t (a)",
           "CREATE FULLTEXT INDEX ON t (a)",
           "CREATE FULLTEXT SPATIAL INDEX i ON t (a)",
           "ALTER TABLE t ADD FULLTEXT KEY i (a)",
           "DROP INDEX i",
           "RENAME TABLE a TO b, c TO d",
           "RENAME TABLE a TO sys.b",
           "CREATE TYPE mood AS ENUM ('a')",
           "LOAD DATA INFILE 'x' INTO TABLE t",
       }},
      {Kind::Sqlite,
       {
           "CREATE SEQUENCE IF NOT EXISTS s",
           // A view or a trigger the script did not drop, nor the table or view it is on.
           "CREATE VIEW v AS SELECT 1",
           "DROP VIEW w; CREATE VIEW v AS SELECT 1",
           "DROP TRIGGER v; DROP TABLE v; CREATE VIEW v AS SELECT 1",
           "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END",
           "DROP TABLE u; DROP VIEW tr; CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END",
           // A view or a trigger as SQLite keeps it, its statements screened, and nothing else.
           "DROP VIEW v; CREATE VIEW v AS DELETE FROM t",
           "DROP VIEW v; CREATE VIEW v (a + 1) AS SELECT 1",
           "DROP VIEW v; CREATE VIEW IF NOT EXISTS v AS SELECT 1",
           "DROP TABLE t; CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END; SELECT 2",
           "DROP TABLE t; CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1 END",
           "DROP TABLE t; CREATE TRIGGER tr AFTER INSERT ON t BEGIN VACUUM; END",
           "DROP TABLE t; CREATE TRIGGER tr AFTER INSERT ON t BEGIN PRAGMA foreign_keys = off; END",
           "DROP TABLE t; CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1 -- x\n + 2; END",
           "DROP TABLE t; CREATE TRIGGER tr AFTER TRUNCATE ON t BEGIN SELECT 1; END",
           "DROP TABLE t; CREATE TRIGGER tr AFTER INSERT ON t WHEN BEGIN SELECT 1; END",
           "DROP TABLE t; CREATE TRIGGER IF NOT EXISTS tr AFTER INSERT ON t BEGIN SELECT 1; END",
           "DROP TABLE t; CREATE TEMP TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END",
           "DROP TRIGGER IF EXISTS tr",
           // A rebuild's table options, clauses and partial index, each as SQLite reads it and no more.
           "CREATE TABLE t (a int) WITHOUT ROWID STRICT",
           "CREATE TABLE t (a int) WITHOUT",
           "CREATE TABLE t (a int) TEMP",
           "CREATE TABLE t (a int) STRICT,",
           "CREATE TABLE t (a int AS b + 1)",
           "CREATE TABLE t (a int AS (a -- x\n))",
           "CREATE TABLE t (a int GENERATED BY DEFAULT AS (1))",
           "CREATE TABLE t (a int COLLATE)",
           "CREATE TABLE t (a int COLLATE (nocase))",
           "CREATE TABLE t (a int CONSTRAINT c COLLATE nocase)",
           "CREATE INDEX i ON t (a) WHERE",
           "CREATE INDEX i ON t (a) WHERE a > 0 -- x\n AND a < 9",
           "CREATE INDEX i ON t (a) USING x",
           "CREATE TABLE t (a int PRIMARY KEY DESC)",
           "CREATE TABLE t (a int AUTO_INCREMENT)",
           "CREATE TABLE t (a [int])",
           "ALTER TABLE t ADD CONSTRAINT c CHECK (a > 0)",
           "ALTER TABLE t SET SCHEMA s",
           "ALTER TABLE t RENAME CONSTRAINT a TO b",
           "ALTER TABLE t RENAME INDEX a TO b",
           "ALTER INDEX i RENAME TO j",
           "ALTER TABLE t ALTER COLUMN c SET NOT NULL",
           "CREATE INDEX i ON t USING btree (a)",
           "CREATE FULLTEXT INDEX i ON t (a)",
           "CREATE SPATIAL INDEX i ON t (a)",
           "DROP INDEX i ON t",
           "ATTACH DATABASE 'x' AS x",
           "VACUUM",
           "REPLACE INTO t VALUES (1)",
           // The row copy: only into a "__quarvel_new_" table created earlier in the script.
           "INSERT INTO t (a) SELECT a FROM u",
           "INSERT INTO \"__quarvel_new_t\" (a) SELECT a FROM t",
           "CREATE TABLE \"t\" (a int); INSERT INTO \"t\" (a) SELECT a FROM u",
           "CREATE TABLE \"__Quarvel_new_t\" (a int); INSERT INTO \"__Quarvel_new_t\" (a) SELECT a FROM t",
           "CREATE TABLE __quarvel_new_t (a int); INSERT INTO \"__quarvel_new_t\" (a) SELECT a FROM t",
           "CREATE TABLE __quarvel_new_t (a int); INSERT INTO __quarvel_new_t (a) VALUES (1)",
           "CREATE TABLE __quarvel_new_t (a int); INSERT INTO __quarvel_new_t (a) SELECT a FROM " +
               std::string("__quarvel_new_t"),
           "CREATE TABLE __quarvel_new_t (a int); INSERT INTO __quarvel_new_t (a) SELECT FROM t",
           "CREATE TABLE __quarvel_new_t (a int); INSERT INTO __quarvel_new_t (a) SELECT (SELECT 1) FROM t",
           "CREATE TABLE __quarvel_new_t (a int); INSERT INTO __quarvel_new_t (a) SELECT a FROM t UNION " +
               std::string("SELECT 1"),
           "CREATE TABLE __quarvel_new_t (a int); INSERT INTO __quarvel_new_t (a) SELECT a FROM t WHERE a "
           "> " +
               std::string("0"),
           "CREATE TABLE __quarvel_new_t (a int); INSERT INTO __quarvel_new_t () SELECT a FROM t",
           "CREATE TABLE __quarvel_new_t (a int); INSERT INTO __quarvel_new_t (a, (b)) SELECT a FROM t",
           "CREATE TABLE __quarvel_new_t (a int); INSERT INTO __quarvel_new_t (a) SELECT a -- x\nFROM t",
           "CREATE TABLE __quarvel_new_t (a int); INSERT INTO __quarvel_new_t SELECT a FROM t",
       }},
  };
  for (Kind engine : {Kind::Postgres, Kind::Mysql, Kind::Sqlite}) {
    for (const auto& sql : everywhere)
      EXPECT_EQ(refusal(sql, engine), kShape) << name_of(engine) << ": " << sql;
    for (const auto& sql : per_engine.at(engine))
      EXPECT_EQ(refusal(sql, engine), kShape) << name_of(engine) << ": " << sql;
  }
}

// NOLINTEND(bugprone-suspicious-missing-comma)

TEST(MigrateChecker, SafeExpressionScreen) {
  const Kind pg = Kind::Postgres, my = Kind::Mysql, lite = Kind::Sqlite;
  const std::vector<std::tuple<std::string, Kind, bool, bool>> cases = {
      // text, dialect, as a type, safe
      {"age >= 0", pg, false, true},
      {"lower(\"a\")", pg, false, true},
      {"'a;b' || \"c;d\"", pg, false, true},
      {"a /* note */ + 1", pg, false, true},
      {"(0; DROP TABLE users; SELECT 1)", my, false, false},
      {"id > 0; x", pg, false, false},
      {"id > 0 -- x", pg, false, false},
      {"a /* /* */", pg, false, false},
      {"a /*! x */", my, false, false},
      {"a /*M x */", my, false, false},
      {"$1", pg, false, false},
      {"$1", my, false, true},
      {"`a`", pg, false, false},
      {"`a`", my, false, true},
      {"[a]", lite, false, true},
      {"a]", lite, false, false},
      {"a[1]", pg, false, true},
      {"id # 1", my, false, false},
      // A backslash is an escape only in MySQL's literals.
      {"'a\\b'", pg, false, true},
      {"'\\x'::bytea", pg, false, true},
      {"'a\\b'", lite, false, true},
      {"'a\\b'", my, false, false},
      {"'it''s'", pg, false, true},
      {"(a", pg, false, false},
      {"a)", pg, false, false},
      {"'open", pg, false, false},
      {"numeric(10, 2)", pg, true, true},
      {"\"s\".\"mood\"", pg, true, true},
      {"int; drop", pg, true, false},
      {"varchar(10)-x", pg, true, false},
      {"", pg, false, true},
  };
  for (const auto& [text, dialect, type, safe] : cases)
    EXPECT_EQ(is_safe_expression(text, dialect, type), safe) << name_of(dialect) << ": " << text;
}

// The literals the scripts write for values that plain quotes cannot carry
// (see ARCHITECTURE.md), in the places they stand: admitted exactly in the
// engine's own forms.
TEST(MigrateChecker, LiteralFormsOfEachEngine) {
  const Kind pg = Kind::Postgres, my = Kind::Mysql, lite = Kind::Sqlite;
  const std::vector<std::tuple<Kind, std::string, std::string>> cases = {
      // PostgreSQL: bytes as a cast hexadecimal literal, a backslash as itself,
      // control characters through chr().
      {pg, "ALTER TABLE images ADD COLUMN image bytea NOT NULL DEFAULT '\\x'::bytea", ""},
      {pg, "ALTER TABLE images ALTER COLUMN image SET DEFAULT '\\x00ff'::bytea", ""},
      {pg, "CREATE TABLE t (a text DEFAULT 'C:\\dir', b text DEFAULT ('a' || chr(1) || 'b'))", ""},
      {pg,
       "CREATE TABLE t (a varchar(9) DEFAULT 'x'::character varying, b interval DEFAULT '1 "
       "day'::pg_catalog.interval)",
       ""},
      {pg, "CREATE TABLE t (a text DEFAULT E'\\x01')", kScan},
      {pg, "CREATE TABLE t (a text DEFAULT 'a\x01b')", kScan},
      // MySQL: a value a backslash or a control character would be in is hexadecimal.
      {my, "CREATE TABLE user (user_token binary(2) NOT NULL DEFAULT X'0000', b varbinary(4) DEFAULT X'')",
       ""},
      {my,
       "ALTER TABLE user ADD COLUMN t binary(2) DEFAULT x'00ff', MODIFY COLUMN u varchar(4) DEFAULT 'it''s'",
       ""},
      {my, "CREATE TABLE t (a binary(2) DEFAULT X'000')", kShape},
      {my, "CREATE TABLE t (a binary(2) DEFAULT B'1')", kShape},
      {my, "CREATE TABLE t (a binary(2) DEFAULT '\\0\\0')", kScan},
      // SQLite: blobs hexadecimal, a backslash as itself.
      {lite, "CREATE TABLE t (a blob DEFAULT X'00FF', b blob DEFAULT X'', c text DEFAULT 'C:\\dir')", ""},
      {lite, "ALTER TABLE t ADD COLUMN c text DEFAULT ('a' || char(1))", ""},
      {lite, "CREATE TABLE t (a blob DEFAULT X'0')", "Invalid SQL"},
  };
  for (const auto& [engine, sql, expected] : cases) EXPECT_EQ(refusal(sql, engine), expected) << sql;
}

// Names fit the engine: PostgreSQL counts bytes (63), MySQL characters (64),
// SQLite has no limit; quoted names count without their quotes.
TEST(MigrateChecker, NamesFitTheEngine) {
  const Kind pg = Kind::Postgres, my = Kind::Mysql, lite = Kind::Sqlite;
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string kana = "\xe3\x81\x82";  // three bytes, one character
  const std::vector<std::tuple<Kind, std::string, bool>> cases = {
      {pg, repeat("a", 63), true},
      {pg, repeat("a", 64), false},
      {pg, "\"" + repeat(kana, 21) + "\"", true},
      {pg, "\"" + repeat(kana, 22) + "\"", false},
      {pg, "\"" + repeat("\"\"", 63) + "\"", true},
      {my, "`" + repeat(kana, 64) + "`", true},
      {my, repeat("b", 65), false},
      {my, "`" + repeat("``", 64) + "`", true},
      {lite, repeat("c", 500), true},
  };
  for (const auto& [engine, name, fits] : cases) {
    for (const std::string& sql : {"CREATE TABLE t (" + name + " int)", "ALTER TABLE t DROP COLUMN " + name,
                                   "CREATE INDEX " + name + " ON t (a)"}) {
      std::string message = refusal(sql, engine);
      if (fits) {
        EXPECT_EQ(message, "") << sql;
      } else {
        EXPECT_TRUE(message.starts_with("Name longer than the engine allows: ")) << sql << ": " << message;
      }
    }
  }
  // A long name is shown cut short.
  EXPECT_EQ(refusal("DROP TABLE " + repeat("z", 5000), pg),
            "Name longer than the engine allows: " + repeat("z", 128) + "\xe2\x80\xa6");
}

// Every script the page's generator writes for the diff fixtures, in every
// dialect the core applies, passes the checker: the generator and the gate
// cannot drift apart.
TEST(MigrateCheckerGenerated, EveryGeneratedScriptIsAdmitted) {
  const char* dir = std::getenv("QUARVEL_MIGRATION_SCRIPTS");
  if (!dir || !*dir) GTEST_SKIP() << "needs the generated scripts (tests/integration/migrate.sh)";
  std::map<std::string, int> per_dialect;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string file = entry.path().filename().string();
    if (!file.ends_with(".sql")) continue;
    std::string stem = entry.path().stem().string();
    std::string dialect = stem.substr(stem.rfind('.') + 1);
    Kind engine = dialect == "postgres" ? Kind::Postgres : dialect == "mysql" ? Kind::Mysql : Kind::Sqlite;
    ASSERT_TRUE(dialect == "postgres" || dialect == "mysql" || dialect == "sqlite") << file;
    std::string sql = quarvel::testing::read_file(entry.path());
    ++per_dialect[dialect];
    EXPECT_EQ(refusal(sql, engine), "") << file << ":\n" << sql;
  }
  // Every dialect has scripts, so an empty or half-written directory fails.
  EXPECT_GT(per_dialect["postgres"], 0);
  EXPECT_GT(per_dialect["mysql"], 0);
  EXPECT_GT(per_dialect["sqlite"], 0);
}

}  // namespace

// A script reaches only the schemas the drift check compared: a statement
// naming any other is refused whatever its shape.
TEST(MigrateChecker, NamesOutsideTheComparedSchemasAreRefused) {
  const Kind pg = Kind::Postgres, my = Kind::Mysql, lite = Kind::Sqlite;
  const std::vector<std::tuple<Kind, std::string, bool>> cases = {
      {pg, "CREATE TABLE side.evil (a int)", false},
      {pg, "DROP TABLE side.log", false},
      {pg, "DROP TABLE \"Sales\".t", false},  // quoted: case kept, not compared
      {pg, "DROP TABLE SALES.t", true},       // unquoted: folded to sales
      {pg, "CREATE INDEX i ON side.t (a)", false},
      {pg, "ALTER TABLE s.t ADD CONSTRAINT f FOREIGN KEY (c) REFERENCES side.u (id)", false},
      {pg, "ALTER TABLE sales.orders SET SCHEMA side", false},
      {pg, "ALTER TYPE s.mood SET SCHEMA side", false},
      {pg, "ALTER TYPE s.mood SET SCHEMA archive", true},
      {pg, "CREATE TABLE s.t (a int)", true},
      {pg, "DROP TABLE t", true},
      {my, "DROP TABLE side.log", false},
      {my, "RENAME TABLE s.a TO side.b", false},
      {my, "DROP TABLE s.log", true},
      {lite, "DROP TABLE main.t", true},
  };
  for (const auto& [engine, sql, admitted] : cases)
    EXPECT_EQ(refusal(sql, engine), admitted ? "" : kShape) << name_of(engine) << ": " << sql;
}

// Expressions stay in the compared schemas too: a function called, a type
// cast to, a sequence or relation literal elsewhere would run or change what
// the drift check never saw; and an unqualified name is the default schema's,
// admitted only when that was compared.
TEST(MigrateChecker, ExpressionsAndUnqualifiedNamesStayInTheComparedSchemas) {
  const Kind pg = Kind::Postgres, my = Kind::Mysql;
  const Scope app{{"app"}, "public"};
  const Scope both{{"public", "app"}, "public"};
  const Scope shop{{"shop"}, "shop"};
  const Scope elsewhere{{"shop"}, "other"};
  struct Case {
    Kind engine;
    const Scope* scope;
    std::string sql;
    bool admitted;
  };
  const std::vector<Case> cases = {
      // functions and types of other schemas
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c integer DEFAULT other.f()", false},
      {pg, &app, "ALTER TABLE app.t ADD CONSTRAINT k CHECK (other.g(n))", false},
      {pg, &app, "CREATE TABLE app.y (id integer DEFAULT other.f())", false},
      {pg, &app, "CREATE TABLE app.y (n int CHECK (n > \"Other\".lim()))", false},
      {pg, &app, "CREATE INDEX i ON app.t (other.h(a))", false},
      {pg, &app, "ALTER TABLE app.t ALTER COLUMN c SET DEFAULT other.f()", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c int DEFAULT a.b.c()", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c other.dom", false},
      {pg, &app, "ALTER TABLE app.t ALTER COLUMN c TYPE other.dom", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c text DEFAULT 'x'::other.dom", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c int DEFAULT CAST(1 AS other.dom)", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c int DEFAULT app.f()", true},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c int DEFAULT APP.f()", true},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c int DEFAULT pg_catalog.abs(-1)", true},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c app.mood", true},
      {pg, &app, "ALTER TABLE app.t ADD CONSTRAINT k CHECK (t.n > 0)", true},  // a column, not a call
      // sequences and relations named by literals
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT nextval('public.s')", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT nextval('s'::regclass)", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT nextval('\"App\".s')", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT nextval('ap' || 'p.s')", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT pg_catalog.setval('other.s', 1)", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT pg_relation_size('other.t'::regclass)",
       false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT nextval('app.s'::regclass)", true},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT nextval('APP.s')", true},
      {pg, &both, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT nextval('s'::regclass)", true},
      // as the catalog writes nextval('s'::text), and a relation reached through such casts
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT nextval(('other.s'::text)::regclass)", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT nextval(('s'::text)::regclass)", false},
      {pg, &app, "ALTER TABLE app.t ALTER COLUMN c SET DEFAULT nextval(('other.s'::text)::regclass)", false},
      {pg, &app,
       "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT pg_relation_size(('other.t'::text)::regclass)", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT pg_relation_size((('other.t')::regclass))",
       false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT nextval(('app.s'::text)::regclass)", true},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT nextval(('\"app\".s'::text))", true},
      {pg, &both, "ALTER TABLE app.t ADD COLUMN c bigint DEFAULT (nextval(('s'::text)::regclass))", true},
      // the sequence made for such a default: in a compared schema only
      {pg, &app, "CREATE SEQUENCE IF NOT EXISTS \"app\".\"s\"", true},
      {pg, &app, "CREATE SEQUENCE IF NOT EXISTS APP.s", true},
      {pg, &app, "CREATE SEQUENCE IF NOT EXISTS \"App\".s", false},  // quoted: case kept
      {pg, &app, "CREATE SEQUENCE IF NOT EXISTS other.s", false},
      {pg, &app, "CREATE SEQUENCE IF NOT EXISTS s", false},  // the default schema was not compared
      {pg, &both, "CREATE SEQUENCE IF NOT EXISTS s", true},
      // operators, operator classes and collations of other schemas
      {pg, &app, "ALTER TABLE app.t ADD CONSTRAINT k CHECK (\"n\" OPERATOR(other.===) \"n\")", false},
      {pg, &app, "ALTER TABLE app.t ADD CONSTRAINT k CHECK (n OPERATOR(pg_catalog.=) 1)", true},
      {pg, &app, "ALTER TABLE app.t ADD CONSTRAINT k CHECK (n OPERATOR(app.===) 1)", true},
      {pg, &app, "CREATE INDEX i ON app.t (\"n\" other.hx_ops)", false},
      {pg, &app, "CREATE INDEX i ON app.t (n text_pattern_ops)", true},
      {pg, &app, "CREATE INDEX i ON app.t (n COLLATE other.hxcoll)", false},
      {pg, &app, "ALTER TABLE app.t ADD CONSTRAINT k CHECK ((n COLLATE other.hxcoll) > 'a')", false},
      {pg, &app, "ALTER TABLE app.t ADD COLUMN c text COLLATE \"C\"",
       false},  // COLLATE is no admitted option
      {pg, &app, "CREATE INDEX i ON app.t (n COLLATE \"C\")", true},
      // what a function runs is judged in the catalog before the apply runs it
      {pg, &both, "ALTER TABLE t ADD COLUMN c bool DEFAULT pg_terminate_backend(1)", true},
      {pg, &both, "ALTER TABLE t ADD COLUMN c timestamp DEFAULT now()", true},
      // unqualified names fall into the default schema
      {pg, &app, "DROP TABLE p", false},
      {pg, &app, "CREATE TABLE hostile_x (a int)", false},
      {pg, &app, "ALTER TABLE p ADD COLUMN z int", false},
      {pg, &app, "ALTER TABLE app.t ADD CONSTRAINT f FOREIGN KEY (a) REFERENCES u (id)", false},
      {pg, &app, "DROP INDEX i", false},
      {pg, &app, "DROP TYPE mood", false},
      {pg, &app, "CREATE INDEX i ON app.t (a)", true},  // an index lives with its table
      {pg, &app, "DROP INDEX app.i", true},
      {pg, &both, "DROP TABLE p", true},
      // MariaDB: stored functions and sequences of other databases
      {my, &shop, "ALTER TABLE t ADD COLUMN c int DEFAULT (other.f())", false},
      {my, &shop, "ALTER TABLE t ADD COLUMN c int DEFAULT (NEXTVAL(other.s))", false},
      {my, &shop, "ALTER TABLE t ADD COLUMN c int DEFAULT (NEXT VALUE FOR other.s)", false},
      {my, &shop, "ALTER TABLE t ADD COLUMN c int DEFAULT (NEXTVAL(s))", true},
      // MariaDB: built-in functions of the allow-list only, never a stored one
      {my, &shop, "ALTER TABLE t ADD COLUMN c int DEFAULT (shop.f())", false},
      {my, &shop, "ALTER TABLE t ADD COLUMN c int DEFAULT (f())", false},
      {my, &shop, "ALTER TABLE t ADD COLUMN c text DEFAULT (LOAD_FILE('/etc/hostname'))", false},
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (`f`(c) > 0)", false},
      // A key's prefix length reads like a call only where a key stands alone.
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (`f`(10) > 0)", false},
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (`f`(10))", false},
      {my, &shop, "CREATE INDEX i ON t ((`f`(10) + 1))", false},
      {my, &shop, "CREATE INDEX i ON t (other.`f`(10))", false},
      {my, &shop, "CREATE INDEX i ON t (`a`(10) DESC, `f`(b))", false},
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT u UNIQUE (`a`(10) DESC, b)", true},
      {my, &shop, "ALTER TABLE t ADD COLUMN c varchar(36) DEFAULT (UUID())", true},
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (CHAR_LENGTH(c) > 0)", true},
      // MariaDB: a built-in's name apart from its "(" calls the stored function of that name
      {my, &shop, "ALTER TABLE t ADD COLUMN c datetime DEFAULT (now ())", false},
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (CHAR_LENGTH/**/(c) > 0)", false},
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (SUBSTRING\n(c, 1) <> 'x')", false},
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (CAST(c AS DECIMAL (10, 2)) > 0)", true},
      // Reserved words of the expression syntax before a parenthesis call nothing.
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (NOT (a = b) AND (b < 5 OR b > 10))", true},
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (a NOT IN (b, 1) OR a between (1) and (2))", true},
      {my, &shop,
       "ALTER TABLE t ADD CONSTRAINT k CHECK (CASE WHEN (a > 0) THEN (1) ELSE (0) END = a DIV (2))", true},
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (`not` (a))", false},
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (a AND shop.f (a))", false},
      {my, &shop, "ALTER TABLE t ADD CONSTRAINT k CHECK (a AND f (a))", false},
      {my, &elsewhere, "DROP TABLE t", false},
      {my, &elsewhere, "ALTER TABLE shop.t ADD COLUMN c int DEFAULT (NEXTVAL(s))", false},
      {my, &elsewhere, "DROP TABLE shop.t", true},
      {my, &elsewhere, "DROP INDEX i ON shop.t", true},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      migration_statements(c.sql, c.engine, *c.scope);
    } catch (const Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.admitted ? "" : kShape) << name_of(c.engine) << ": " << c.sql;
  }
}

// A MySQL session under ANSI_QUOTES reads a double-quoted text as a name: the
// script is checked as the session reads it, so a quoted name before "(" is a
// stored function's call.
TEST(MigrateChecker, MysqlTextIsReadAsItsSessionReadsQuotes) {
  const Scope shop{{"shop"}, "shop"};
  sql::LexMode ansi;
  ansi.mysql_ansi_quotes = true;
  for (const std::string sql : {"ALTER TABLE t ADD COLUMN c int DEFAULT (\"f\"())",
                                "ALTER TABLE t ADD CONSTRAINT k CHECK (\"get_lock\"('x', 0))"}) {
    EXPECT_NO_THROW(migration_statements(sql, Kind::Mysql, shop)) << sql;
    std::string got;
    try {
      migration_statements(sql, Kind::Mysql, shop, ansi);
    } catch (const Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got, kShape) << sql;
  }
  Migration m =
      migration_statements("CREATE TABLE \"a\" (\"id\" int);\nDROP TABLE \"b\";", Kind::Mysql, shop, ansi);
  EXPECT_EQ(m.statements, (std::vector<std::string>{"CREATE TABLE \"a\" (\"id\" int)", "DROP TABLE \"b\""}));
}

// What an admitted PostgreSQL script names goes to the catalog check of the
// apply: the tables it changes, the functions, operators, types and operator
// classes its expressions and keys use.
TEST(MigrateChecker, CollectsWhatTheCatalogJudges) {
  const Scope app{{"app"}, "public"};
  Migration m = migration_statements(
      "BEGIN;\n"
      "ALTER TABLE \"app\".\"t\" ADD COLUMN \"c\" integer DEFAULT app.w();\n"
      "ALTER TABLE app.t ADD CONSTRAINT k CHECK (n OPERATOR(app.===) lower(s)::int);\n"
      "CREATE INDEX i ON app.t (n app.hx_ops);\n"
      "ALTER TABLE app.t ALTER COLUMN c TYPE app.dom;\n"
      "COMMIT;",
      Kind::Postgres, app);
  using N = quarvel::sql::Name;
  auto has = [](const std::vector<N>& list, const N& n) {
    return std::find(list.begin(), list.end(), n) != list.end();
  };
  EXPECT_TRUE(has(m.reach.relations, N{"app", "t"}));
  EXPECT_TRUE(has(m.reach.functions, N{"app", "w"}));
  EXPECT_TRUE(has(m.reach.functions, N{"", "lower"}));
  EXPECT_TRUE(has(m.reach.operators, N{"app", "==="}));
  EXPECT_TRUE(has(m.reach.opclasses, N{"app", "hx_ops"}));
  EXPECT_TRUE(has(m.reach.types, N{"app", "dom"}));
  EXPECT_TRUE(
      migration_statements("ALTER TABLE t ADD COLUMN c int", Kind::Mysql, {{"shop"}, "shop"}).reach.empty());
}
