// The MySQL reader on the rows a MySQL 8 server answers (recorded by hand from
// MySQL 8.0's information_schema), and MariaDB's row forms. The live MariaDB
// path is in introspect_live_test.cpp.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "dialects/mysql.hpp"
#include "introspect/mysql.hpp"

using namespace quarvel;
using namespace quarvel::introspect;
using nlohmann::ordered_json;

namespace {

// The statements exactly as a MySQL 8 server is to be asked them.
const std::string kSchemaDefaults =
    "SELECT DEFAULT_COLLATION_NAME, @@default_storage_engine FROM information_schema.SCHEMATA WHERE "
    "SCHEMA_NAME=?";
// MySQL 8 lists tables with one statement per schema. The `TABLE_TYPE` filter keeps views out.
// `ORDER BY BINARY` sorts names by their bytes, not by the collation.
const std::string kTables =
    "SELECT TABLE_NAME, TABLE_COMMENT, TABLE_COLLATION, ENGINE, CREATE_OPTIONS FROM "
    "information_schema.TABLES "
    "WHERE TABLE_SCHEMA=? AND TABLE_TYPE='BASE TABLE' ORDER BY BINARY TABLE_NAME";
// Columns are asked per table in `ORDINAL_POSITION` order, so they reach the model in declared
// order, as the expected JSON lists them.
const std::string kColumns =
    "SELECT COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,IS_NULLABLE,COLUMN_DEFAULT,EXTRA,COLUMN_COMMENT,COLLATION_NAME,"
    "GENERATION_EXPRESSION FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=? AND TABLE_NAME=? ORDER BY "
    "ORDINAL_POSITION";
// Index rows come grouped by index name in byte order, and within an index in `SEQ_IN_INDEX`
// order. That is why the composite `PRIMARY` of invoices arrives as consecutive `id`, `region`
// rows and reads as one index with two parts.
const std::string kIndexes =
    "SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME, EXPRESSION, INDEX_TYPE, INDEX_COMMENT, SUB_PART, COLLATION "
    "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=? AND TABLE_NAME=? ORDER BY BINARY "
    "INDEX_NAME,SEQ_IN_INDEX";
// Check clauses come from joining each `CHECK` row of `TABLE_CONSTRAINTS` to its text in
// `CHECK_CONSTRAINTS`, matched by schema and constraint name.
const std::string kChecks =
    "SELECT tc.CONSTRAINT_NAME, cc.CHECK_CLAUSE FROM information_schema.TABLE_CONSTRAINTS tc JOIN "
    "information_schema.CHECK_CONSTRAINTS cc ON cc.CONSTRAINT_SCHEMA=tc.CONSTRAINT_SCHEMA AND "
    "cc.CONSTRAINT_NAME=tc.CONSTRAINT_NAME WHERE tc.TABLE_SCHEMA=? AND tc.TABLE_NAME=? AND "
    "tc.CONSTRAINT_TYPE='CHECK' ORDER BY tc.CONSTRAINT_NAME";
// There is one row per key column, with the delete and update rules repeated on each. Rows of one
// constraint are adjacent in `ORDINAL_POSITION` order. So `orders_invoice_fk`'s two rows below
// become one ref with columns `["region","invoice_id"]`.
const std::string kForeignKeys =
    "SELECT "
    "k.CONSTRAINT_NAME,k.COLUMN_NAME,k.REFERENCED_TABLE_SCHEMA,k.REFERENCED_TABLE_NAME,k.REFERENCED_COLUMN_"
    "NAME,r.DELETE_RULE,r.UPDATE_RULE FROM information_schema.KEY_COLUMN_USAGE k JOIN "
    "information_schema.REFERENTIAL_CONSTRAINTS r ON r.CONSTRAINT_SCHEMA=k.CONSTRAINT_SCHEMA AND "
    "r.CONSTRAINT_NAME=k.CONSTRAINT_NAME AND r.TABLE_NAME=k.TABLE_NAME WHERE k.TABLE_SCHEMA=? AND "
    "k.TABLE_NAME=? "
    "AND k.REFERENCED_TABLE_NAME IS NOT NULL ORDER BY BINARY k.CONSTRAINT_NAME,k.ORDINAL_POSITION";

// `N` is the SQL NULL cell, written short so the recorded rows line up with their columns.
const Cell N = std::nullopt;
// `kCi` is also the schema default collation answered below. Columns with it report nothing, while
// `email`'s `utf8mb4_bin` shows up in `notCarried`.
const Cell kCi = "utf8mb4_0900_ai_ci";

// Answers only the statements it knows, with the rows recorded for their
// parameters, and keeps the order in which it was asked.
struct Recorded {
  // Keys are the exact statement text and its parameters. Any change to a statement the reader
  // sends makes the lookup miss and the query throw.
  std::map<std::pair<std::string, std::vector<Cell>>, std::vector<Row>> answers;
  // Each entry is the statement's first 40 characters plus its last parameter, enough to tell
  // which schema or table a query was for.
  std::vector<std::string> asked;

  // A second `add` for the same statement and parameters replaces the earlier rows. The failure
  // cases rely on this to spoil one answer of `mysql8()`.
  void add(const std::string& sql, std::vector<Cell> params, std::vector<Row> rows) {
    answers[{sql, std::move(params)}] = std::move(rows);
  }
  // The returned callable captures `this`, so the `Recorded` must outlive the `read` that uses it.
  Query query() {
    return [this](std::string_view sql, const std::vector<Cell>& params) {
      std::string key(sql);
      // For example, `kTables` asked with `("billing")` logs `kTables.substr(0, 40) + " billing"`.
      // `"SELECT DATABASE()"` has no parameters and is shorter than 40, so it logs whole. A NULL
      // last parameter logs as `"NULL"`.
      asked.push_back(key.substr(0, 40) + (params.empty() ? "" : " " + params.back().value_or("NULL")));
      auto it = answers.find({key, params});
      // This throws `std::runtime_error`, not `Error`, so an unrecorded statement escapes the
      // tests' `Error` handlers and fails the test outright.
      if (it == answers.end()) throw std::runtime_error("unexpected statement: " + key);
      return it->second;
    };
  }
};

// The current database is `shop`, and a foreign key reaches into `billing`. This gives one table
// per schema, with every column, index, check and key form the MySQL 8 reader turns into the
// model.
Recorded mysql8() {
  Recorded r;
  // Tables of the current database come out unqualified (`"id":"orders"`, `"schema":null`), while
  // those of `billing` get `"billing.invoices"`.
  r.add("SELECT DATABASE()", {}, {{"shop"}});
  r.add(kSchemaDefaults, {"billing"}, {{kCi, "InnoDB"}});
  r.add(kSchemaDefaults, {"shop"}, {{kCi, "InnoDB"}});
  r.add(kTables, {"billing"}, {{"invoices", "", kCi, "InnoDB", ""}});
  // The non-ASCII comment checks that table comments pass through to `note` byte for byte.
  r.add(kTables, {"shop"}, {{"orders", "Orders 顧客", kCi, "InnoDB", ""}});
  // Both `id` and `region` are in `PRIMARY` below, yet the expected JSON has `pk` false on each.
  // Only a single-column primary key marks its column.
  r.add(kColumns, {"billing", "invoices"},
        {{"id", "int", "int", "NO", N, "", "", N, ""},
         {"region", "varchar(10)", "varchar", "NO", N, "", "", kCi, ""}});
  r.add(kIndexes, {"billing", "invoices"},
        {{"PRIMARY", "0", "id", N, "BTREE", "", N, "A"}, {"PRIMARY", "0", "region", N, "BTREE", "", N, "A"}});
  r.add(kChecks, {"billing", "invoices"}, {});
  r.add(kForeignKeys, {"billing", "invoices"}, {});
  // One row per column form. `auto_increment` sets `increment`. The same default text `"0"` reads
  // as a number on `int` `qty` but as a string on `varchar` `code`. `DEFAULT_GENERATED` defaults
  // read as expressions. The `enum` becomes the named enum `orders_status_enum`. The generated
  // `twice` is listed as not carried.
  r.add(kColumns, {"shop", "orders"},
        {{"id", "int", "int", "NO", N, "auto_increment", "", N, ""},
         {"status", "enum('new','it''s','a\\nb')", "enum", "NO", "new", "", "", kCi, ""},
         {"created", "timestamp", "timestamp", "YES", "CURRENT_TIMESTAMP",
          "DEFAULT_GENERATED on update CURRENT_TIMESTAMP", "", N, ""},
         {"qty", "int", "int", "YES", "0", "", "", N, ""},
         {"code", "varchar(10)", "varchar", "YES", "0", "", "order code", kCi, ""},
         {"flags", "bit(3)", "bit", "YES", "b'101'", "", "", N, ""},
         {"uid", "varchar(36)", "varchar", "YES", "uuid()", "DEFAULT_GENERATED", "", kCi, ""},
         {"email", "varchar(255)", "varchar", "NO", N, "", "", "utf8mb4_bin", ""},
         {"region", "varchar(10)", "varchar", "YES", N, "", "", kCi, ""},
         {"invoice_id", "int", "int", "YES", N, "", "", N, ""},
         {"parent_id", "int unsigned", "int", "YES", N, "", "", N, ""},
         {"twice", "int", "int", "YES", N, "STORED GENERATED", "", N, "(`qty` * 2)"}});
  // The `orders_lower_code` row has no column name. Its `EXPRESSION` is wrapped in parentheses,
  // and `D` adds `DESC`. `SUB_PART` 4 turns `region` into the expression ``"`region`(4)"``. The
  // single-column unique `orders_email` marks `email` unique. The comment `functional` becomes the
  // index note.
  r.add(kIndexes, {"shop", "orders"},
        {{"PRIMARY", "0", "id", N, "BTREE", "", N, "A"},
         {"orders_email", "0", "email", N, "BTREE", "", N, "A"},
         {"orders_lower_code", "1", N, "lower(`code`)", "BTREE", "functional", N, "D"},
         {"orders_region_invoice", "1", "region", N, "BTREE", "", "4", "A"},
         {"orders_region_invoice", "1", "invoice_id", N, "BTREE", "", N, "A"}});
  r.add(kChecks, {"shop", "orders"}, {{"orders_chk_1", "(`qty` > 0)"}});
  // The target schema `billing` differs from the current `shop`, so the ref points to
  // `"billing.invoices"`, while the self reference stays `"orders"`. The rules are lower-cased
  // into `"no action"`, `"cascade"` and `"set null"`.
  r.add(kForeignKeys, {"shop", "orders"},
        {{"orders_invoice_fk", "region", "billing", "invoices", "region", "NO ACTION", "CASCADE"},
         {"orders_invoice_fk", "invoice_id", "billing", "invoices", "id", "NO ACTION", "CASCADE"},
         {"orders_parent_fk", "parent_id", "shop", "orders", "id", "SET NULL", "NO ACTION"}});
  return r;
}

}  // namespace

TEST(MysqlReader, Mysql8Rows) {
  Recorded r = mysql8();
  // `shop` is named twice and before `billing`. It is still read once, and `billing` is read
  // first, as the counts and positions of the asked statements below show.
  Schema s = mysql::read(r.query(), mysql::Server::Mysql, {"shop", "billing", "shop"});
  EXPECT_EQ(schema_json(s), ordered_json::parse(R"J({"tables":[
    {"id":"billing.invoices","schema":"billing","name":"invoices","columns":[
      {"name":"id","type":{"raw":"int","base":"int","args":[],"array":false},"pk":false,"notNull":true,"unique":false,"increment":false},
      {"name":"region","type":{"raw":"varchar(10)","base":"varchar","args":["10"],"array":false},"pk":false,"notNull":true,"unique":false,"increment":false}],
     "indexes":[{"name":"PRIMARY","parts":[{"column":"id"},{"column":"region"}],"unique":true,"pk":true,"type":"btree"}],
     "checks":[]},
    {"id":"orders","schema":null,"name":"orders","columns":[
      {"name":"id","type":{"raw":"int","base":"int","args":[],"array":false},"pk":true,"notNull":true,"unique":false,"increment":true},
      {"name":"status","type":{"raw":"orders_status_enum","base":"orders_status_enum","args":[],"array":false},"pk":false,"notNull":true,"unique":false,"increment":false,"default":{"kind":"string","value":"new"}},
      {"name":"created","type":{"raw":"timestamp","base":"timestamp","args":[],"array":false},"pk":false,"notNull":false,"unique":false,"increment":false,"default":{"kind":"expression","value":"CURRENT_TIMESTAMP"}},
      {"name":"qty","type":{"raw":"int","base":"int","args":[],"array":false},"pk":false,"notNull":false,"unique":false,"increment":false,"default":{"kind":"number","value":"0"}},
      {"name":"code","type":{"raw":"varchar(10)","base":"varchar","args":["10"],"array":false},"pk":false,"notNull":false,"unique":false,"increment":false,"default":{"kind":"string","value":"0"},"note":"order code"},
      {"name":"flags","type":{"raw":"bit(3)","base":"bit","args":["3"],"array":false},"pk":false,"notNull":false,"unique":false,"increment":false,"default":{"kind":"number","value":"b'101'"}},
      {"name":"uid","type":{"raw":"varchar(36)","base":"varchar","args":["36"],"array":false},"pk":false,"notNull":false,"unique":false,"increment":false,"default":{"kind":"expression","value":"uuid()"}},
      {"name":"email","type":{"raw":"varchar(255)","base":"varchar","args":["255"],"array":false},"pk":false,"notNull":true,"unique":true,"increment":false},
      {"name":"region","type":{"raw":"varchar(10)","base":"varchar","args":["10"],"array":false},"pk":false,"notNull":false,"unique":false,"increment":false},
      {"name":"invoice_id","type":{"raw":"int","base":"int","args":[],"array":false},"pk":false,"notNull":false,"unique":false,"increment":false},
      {"name":"parent_id","type":{"raw":"int unsigned","base":"int unsigned","args":[],"array":false},"pk":false,"notNull":false,"unique":false,"increment":false},
      {"name":"twice","type":{"raw":"int","base":"int","args":[],"array":false},"pk":false,"notNull":false,"unique":false,"increment":false}],
     "indexes":[
      {"name":"PRIMARY","parts":[{"column":"id"}],"unique":true,"pk":true,"type":"btree"},
      {"name":"orders_email","parts":[{"column":"email"}],"unique":true,"pk":false,"type":"btree"},
      {"name":"orders_lower_code","parts":[{"expression":"(lower(`code`)) DESC"}],"unique":false,"pk":false,"type":"btree","note":"functional"},
      {"name":"orders_region_invoice","parts":[{"expression":"`region`(4)"},{"column":"invoice_id"}],"unique":false,"pk":false,"type":"btree"}],
     "checks":[{"name":"orders_chk_1","expression":"(`qty` > 0)"}],
     "note":"Orders 顧客"}],
   "refs":[
    {"id":"orders.orders_invoice_fk","name":"orders_invoice_fk","from":{"table":"orders","columns":["region","invoice_id"]},
     "to":{"table":"billing.invoices","columns":["region","id"]},"cardinality":"n-1","onDelete":"no action","onUpdate":"cascade","inline":false},
    {"id":"orders.orders_parent_fk","name":"orders_parent_fk","from":{"table":"orders","columns":["parent_id"]},
     "to":{"table":"orders","columns":["id"]},"cardinality":"n-1","onDelete":"set null","onUpdate":"no action","inline":false}],
   "enums":[{"id":"orders_status_enum","schema":null,"name":"orders_status_enum","values":[{"name":"new"},{"name":"it's"},{"name":"a\nb"}]}],
   "groups":[],
   "notCarried":[
    {"table":"orders","kind":"column","name":"created","what":"ON UPDATE CURRENT_TIMESTAMP"},
    {"table":"orders","kind":"column","name":"email","what":"COLLATE utf8mb4_bin"},
    {"table":"orders","kind":"column","name":"twice","what":"GENERATED ALWAYS AS ((`qty` * 2)) STORED"}]})J")
                                .dump());
  // Each schema once, in byte order, each table's queries before the next table's.
  EXPECT_EQ(r.asked.size(), 1u + 2 * 2 + 2 * 4);
  // Index 0 is `SELECT DATABASE()` and index 1 is `billing`'s defaults, so `billing`'s table list
  // is at index 2.
  EXPECT_EQ(r.asked[2], kTables.substr(0, 40) + " billing");
  // Index 8 is 1 + 2 + 4 + 1: the database, `billing`'s two schema queries, the four queries of
  // its one table, then `shop`'s defaults.
  EXPECT_EQ(r.asked[8], kTables.substr(0, 40) + " shop");
}

// With no schemas the reader still asks for the current database and nothing more. The empty
// result leaves out the `notCarried` key altogether.
TEST(MysqlReader, EmptyListAsksOnlyTheDatabase) {
  Recorded r = mysql8();
  EXPECT_EQ(schema_json(mysql::read(r.query(), mysql::Server::Mysql, {})),
            R"({"tables":[],"refs":[],"enums":[],"groups":[]})");
  EXPECT_EQ(r.asked, std::vector<std::string>{"SELECT DATABASE()"});
}

TEST(MysqlReader, UnreadableRowsFailTheWholeRead) {
  struct Case {
    std::string what;
    std::function<void(Recorded&)> spoil;
    std::string message;
  };
  // Each case replaces one recorded answer. Every failure, even the enum one with its own message,
  // comes out as an `Error` of kind `Db`.
  const std::vector<Case> cases = {
      {"no current database", [](Recorded& r) { r.add("SELECT DATABASE()", {}, {{N}}); },
       "Database operation failed"},
      {"index part without column or expression",
       [](Recorded& r) {
         // This index part has neither `COLUMN_NAME` nor `EXPRESSION`, so nothing can name the
         // part.
         r.add(kIndexes, {"shop", "orders"}, {{"i", "1", N, N, "BTREE", "", N, "A"}});
       },
       "Database operation failed"},
      {"NON_UNIQUE beyond 32 bits",
       [](Recorded& r) {
         // 4294967296 is 2^32, one past what 32 unsigned bits hold.
         r.add(kIndexes, {"shop", "orders"}, {{"i", "4294967296", "id", N, "BTREE", "", N, "A"}});
       },
       "Database operation failed"},
      {"bad enum type",
       [](Recorded& r) {
         // `enum_values` takes only the lower-case `enum(` form (see the bad inputs of
         // `EnumValues`), so this upper-case `COLUMN_TYPE` is rejected.
         r.add(kColumns, {"shop", "orders"}, {{"e", "ENUM('a')", "enum", "NO", N, "", "", kCi, ""}});
       },
       "Invalid enum definition"},
  };
  // A fresh `Recorded` per case keeps one case's spoiled rows from reaching the next.
  for (const auto& c : cases) {
    Recorded r = mysql8();
    c.spoil(r);
    try {
      // Only `shop` is read, which is where every spoiled answer lies.
      mysql::read(r.query(), mysql::Server::Mysql, {"shop"});
      ADD_FAILURE() << c.what;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Db) << c.what;
      EXPECT_EQ(e.message(), c.message) << c.what;
    }
  }
}

// Quotes inside values are doubled (`''`), and backslash escapes are decoded (`\n`, `\0`, `\r`,
// `\t`, `\\`; an unknown `\q` keeps just `q`). Spaces around commas are skipped. A comma inside
// quotes stays in the value.
TEST(MysqlReader, EnumValues) {
  struct Case {
    std::string type;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"enum('new','it''s','a\\nb')", {"new", "it's", "a\nb"}},
      {"enum()", {}},
      {"enum('a', 'b' ,'c')", {"a", "b", "c"}},
      {"enum('\\0\\r\\t\\q\\\\')", {std::string("\0\r\tq\\", 5)}},
      {"enum('open)", {"open"}},
      {"enum('x\\)", {"x"}},
      {"enum('a,b','')", {"a,b", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(mysql::enum_values(c.type), c.values) << c.type;
  // These are rejected: upper case, a missing closing parenthesis, only the opening `enum(`, a
  // `set` type, and empty text.
  for (std::string bad : {"ENUM('a')", "enum('a'", "enum(", "set('a')", ""}) {
    try {
      mysql::enum_values(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Invalid enum definition");
    }
  }
}

// MariaDB reports defaults as SQL text. Quoted strings lose their quotes and escapes. Bare `NULL`
// means no default, while quoted `'NULL'` is the text NULL. Numeric, bit and hex literals stay as
// written and are not expressions. Function calls and parenthesized text are expressions.
TEST(MysqlReader, MariadbDefaultsReadAsMysql8ReportsThem) {
  struct Case {
    Cell reported;
    Cell value;
    bool expression;
  };
  const std::vector<Case> cases = {
      {N, N, false},
      {"NULL", N, false},
      {"'NULL'", "NULL", false},
      {"'it''s'", "it's", false},
      {"''", "", false},
      {"'x\\\\y'", "x\\y", false},
      {"'a\\nb\\0\\Z'", std::string("a\nb\0\x1a", 5), false},
      {"'2020-01-01 00:00:00'", "2020-01-01 00:00:00", false},
      {"0", "0", false},
      {"-1.50", "-1.50", false},
      {"1e-3", "1e-3", false},
      {"b'101'", "b'101'", false},
      {"0x1F", "0x1F", false},
      {"current_timestamp()", "current_timestamp()", true},
      {"uuid()", "uuid()", true},
      {"(1 + 2)", "(1 + 2)", true},
      {"'a' or 'b'", "a' or 'b", false},
  };
  for (const auto& c : cases) {
    auto d = dialects::mysql::mariadb_default(c.reported);
    EXPECT_EQ(d.value, c.value) << c.reported.value_or("<null>");
    EXPECT_EQ(d.expression, c.expression) << c.reported.value_or("<null>");
  }
}

// This probe counts whether `STATISTICS` has an `IGNORED` column. Its answer picks which index
// statement the MariaDB path sends.
const std::string kHasIgnored =
    "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='information_schema' AND "
    "TABLE_NAME='STATISTICS' AND COLUMN_NAME='IGNORED'";

// MariaDB is asked once per schema for columns, indexes, checks, key columns and rules, each row
// carrying `TABLE_NAME` to be sorted into its table. The total is 1 + 2 + 6 + 1: the database, the
// schema's defaults and tables, the six per-schema statements including the probe, and one `SHOW
// CREATE TABLE`.
TEST(MysqlReader, MariadbReadsEachSchemaOnceAndSortsRowsIntoTables) {
  Recorded r;
  r.add("SELECT DATABASE()", {}, {{"shop"}});
  // `SYSTEM VERSIONED` tables are listed beside base tables, and `TABLE_TYPE` is returned so the
  // versioning can be reported.
  const std::string tables =
      "SELECT TABLE_NAME, TABLE_COMMENT, TABLE_COLLATION, ENGINE, CREATE_OPTIONS, TABLE_TYPE FROM "
      "information_schema.TABLES WHERE TABLE_SCHEMA=? AND TABLE_TYPE IN ('BASE TABLE','SYSTEM VERSIONED') "
      "ORDER BY BINARY TABLE_NAME";
  const std::string columns =
      "SELECT TABLE_NAME,COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,IS_NULLABLE,COLUMN_DEFAULT,EXTRA,COLUMN_COMMENT,"
      "COLLATION_NAME,GENERATION_EXPRESSION FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=? ORDER BY "
      "BINARY TABLE_NAME,ORDINAL_POSITION";
  // `NULL` fills the `EXPRESSION` position, so the row has that column even though MariaDB parts
  // here never carry an expression.
  const std::string indexes =
      "SELECT TABLE_NAME,INDEX_NAME,NON_UNIQUE,COLUMN_NAME,NULL AS "
      "EXPRESSION,INDEX_TYPE,INDEX_COMMENT,SUB_PART,"
      "COLLATION,IGNORED FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=? ORDER BY BINARY "
      "TABLE_NAME,BINARY INDEX_NAME,SEQ_IN_INDEX";
  const std::string checks =
      "SELECT TABLE_NAME,CONSTRAINT_NAME,CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE "
      "CONSTRAINT_SCHEMA=? ORDER BY BINARY TABLE_NAME,CONSTRAINT_NAME";
  const std::string keys =
      "SELECT "
      "TABLE_NAME,CONSTRAINT_NAME,COLUMN_NAME,REFERENCED_TABLE_SCHEMA,REFERENCED_TABLE_NAME,REFERENCED_"
      "COLUMN_"
      "NAME FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA=? AND REFERENCED_TABLE_NAME IS NOT "
      "NULL "
      "ORDER BY BINARY TABLE_NAME,BINARY CONSTRAINT_NAME,ORDINAL_POSITION";
  // Rules carry no key columns and no order. The reader pairs them with the key rows by table and
  // constraint name.
  const std::string rules =
      "SELECT TABLE_NAME,CONSTRAINT_NAME,DELETE_RULE,UPDATE_RULE FROM "
      "information_schema.REFERENTIAL_CONSTRAINTS "
      "WHERE CONSTRAINT_SCHEMA=?";
  r.add(kSchemaDefaults, {"shop"}, {{"utf8mb4_general_ci", "InnoDB"}});
  // `"T"` sorts before `"t"` by byte, so `s.tables[0]` is `T`. `T`'s `CREATE_OPTIONS` splits into
  // two not-carried entries, with `row_format` upper-cased and the quoted value with a space kept
  // whole. `partitioned` is what makes the reader ask `SHOW CREATE TABLE` for `t`.
  r.add(tables, {"shop"},
        {{"T", "", "utf8mb4_general_ci", "InnoDB", "row_format=COMPRESSED `PAGE_COMPRESSED`='1 2'",
          "BASE TABLE"},
         {"t", "lower", "utf8mb4_general_ci", "InnoDB", "partitioned", "SYSTEM VERSIONED"}});
  // Asked only of the partitioned table.
  r.add("SHOW CREATE TABLE `shop`.`t`", {},
        {{"t",
          "CREATE TABLE `t` (\n  `c` timestamp,\n  `d` int(11) NOT NULL\n) ENGINE=InnoDB WITH SYSTEM "
          "VERSIONING\n PARTITION BY HASH (`d`)\nPARTITIONS 2"}});
  // A view's columns come too; only listed tables are read.
  r.add(columns, {"shop"},
        {{"T", "a", "varchar(5) /*M!100301 COMPRESSED*/", "varchar", "YES", "NULL", "", "",
          "utf8mb4_general_ci", N},
         {"T", "b", "varchar(5)", "varchar", "YES", "'it''s'", "", "", "utf8mb4_general_ci", N},
         {"t", "c", "timestamp", "timestamp", "YES", "current_timestamp()", "on update current_timestamp()",
          "", N, N},
         {"t", "d", "int(11)", "int", "NO", "5", "", "", N, N},
         {"v", "x", "int(11)", "int", "YES", "NULL", "", "", N, N}});
  // The server has STATISTICS.IGNORED (10.6 and later).
  r.add(kHasIgnored, {}, {{"1"}});
  // `IGNORED` `YES` on `T_b` is reported as not carried. `t`'s one-column `PRIMARY` on `d` marks
  // `d` as the primary key.
  r.add(indexes, {"shop"},
        {{"T", "T_b", "1", "b", N, "BTREE", "", N, "A", "YES"},
         {"t", "PRIMARY", "0", "d", N, "BTREE", "", N, "A", "NO"}});
  // Both tables have a check named `CONSTRAINT_1`. Only `TABLE_NAME` decides which table each
  // check lands in.
  r.add(checks, {"shop"}, {{"T", "CONSTRAINT_1", "`a` <> ''"}, {"t", "CONSTRAINT_1", "`d` > 0"}});
  r.add(rules, {"shop"}, {{"t", "t_fk", "CASCADE", "RESTRICT"}});
  // `gone_fk` has no rules row, so it yields no ref. `t_fk`'s target schema `other` is not the
  // current one, so its target reads `"other.p"`.
  r.add(keys, {"shop"}, {{"t", "t_fk", "d", "other", "p", "id"}, {"t", "gone_fk", "d", "other", "p", "id"}});
  Schema s = mysql::read(r.query(), mysql::Server::Mariadb, {"shop"});
  // This count shows that no statement is asked per table, apart from the one `SHOW CREATE TABLE`.
  EXPECT_EQ(r.asked.size(), 1u + 2 + 6 + 1);
  ASSERT_EQ(s.tables.size(), 2u);
  const auto& big = s.tables[0];
  const auto& small = s.tables[1];
  EXPECT_EQ(big.id, "T");
  ASSERT_EQ(big.columns.size(), 2u);
  EXPECT_FALSE(big.columns[0].default_value.has_value());  // the text NULL
  EXPECT_EQ(big.columns[0].type.raw, "varchar(5)");
  EXPECT_EQ(big.columns[1].default_value->kind, DefaultKind::String);
  EXPECT_EQ(big.columns[1].default_value->value, "it's");
  ASSERT_EQ(small.columns.size(), 2u);
  EXPECT_EQ(small.columns[0].default_value->kind, DefaultKind::Expression);
  EXPECT_EQ(small.columns[1].default_value->kind, DefaultKind::Number);
  EXPECT_TRUE(small.columns[1].pk);
  ASSERT_EQ(big.checks.size(), 1u);
  EXPECT_EQ(big.checks[0].expression, "`a` <> ''");
  ASSERT_EQ(small.checks.size(), 1u);
  EXPECT_EQ(small.checks[0].expression, "`d` > 0");
  ASSERT_EQ(s.refs.size(), 1u);  // a key column without its constraint row is left out, as by a join
  EXPECT_EQ(s.refs[0].to.table, "other.p");
  EXPECT_EQ(s.refs[0].on_delete, "cascade");
  EXPECT_EQ(s.refs[0].on_update, "restrict");
  // What the model has no place for, in SHOW CREATE TABLE's words.
  std::vector<std::string> listed;
  // Entries come per table in table order. Within a table, table options come first, then columns,
  // then indexes. The partition clause's newline becomes a single space.
  for (const NotCarried& n : s.not_carried)
    listed.push_back(n.table + " " + n.kind + " " + n.name + ": " + n.what);
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "T table T: ROW_FORMAT=COMPRESSED",
                        "T table T: `PAGE_COMPRESSED`='1 2'",
                        "T column a: COMPRESSED",
                        "T index T_b: IGNORED",
                        "t table t: WITH SYSTEM VERSIONING",
                        "t table t: PARTITION BY HASH (`d`) PARTITIONS 2",
                        "t column c: ON UPDATE current_timestamp()",
                    }));
}

// Before 10.6 STATISTICS has no IGNORED: such a server is asked for 'NO' in its place, or the read fails.
TEST(MysqlReader, MariadbBefore106ReadsKeysWithoutIgnored) {
  // This is the same MariaDB path with one table and no checks or keys. Only the probe's answer
  // differs.
  Recorded r;
  r.add("SELECT DATABASE()", {}, {{"shop"}});
  r.add(kSchemaDefaults, {"shop"}, {{"utf8mb4_general_ci", "InnoDB"}});
  r.add(
      "SELECT TABLE_NAME, TABLE_COMMENT, TABLE_COLLATION, ENGINE, CREATE_OPTIONS, TABLE_TYPE FROM "
      "information_schema.TABLES WHERE TABLE_SCHEMA=? AND TABLE_TYPE IN ('BASE TABLE','SYSTEM VERSIONED') "
      "ORDER BY BINARY TABLE_NAME",
      {"shop"}, {{"t", "", "utf8mb4_general_ci", "InnoDB", "", "BASE TABLE"}});
  r.add(
      "SELECT TABLE_NAME,COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,IS_NULLABLE,COLUMN_DEFAULT,EXTRA,COLUMN_COMMENT,"
      "COLLATION_NAME,GENERATION_EXPRESSION FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=? ORDER BY "
      "BINARY TABLE_NAME,ORDINAL_POSITION",
      {"shop"}, {{"t", "d", "int(11)", "int", "NO", N, "", "", N, N}});
  // A count of `0` makes the reader select the constant `'NO' AS IGNORED`. The exact text below
  // must then be what it sends.
  r.add(kHasIgnored, {}, {{"0"}});
  r.add(
      "SELECT TABLE_NAME,INDEX_NAME,NON_UNIQUE,COLUMN_NAME,NULL AS "
      "EXPRESSION,INDEX_TYPE,INDEX_COMMENT,SUB_PART,"
      "COLLATION,'NO' AS IGNORED FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=? ORDER BY BINARY "
      "TABLE_NAME,BINARY INDEX_NAME,SEQ_IN_INDEX",
      {"shop"}, {{"t", "t_d", "1", "d", N, "BTREE", "", N, "A", "NO"}});
  r.add(
      "SELECT TABLE_NAME,CONSTRAINT_NAME,CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE "
      "CONSTRAINT_SCHEMA=? ORDER BY BINARY TABLE_NAME,CONSTRAINT_NAME",
      {"shop"}, {});
  r.add(
      "SELECT TABLE_NAME,CONSTRAINT_NAME,DELETE_RULE,UPDATE_RULE FROM "
      "information_schema.REFERENTIAL_CONSTRAINTS "
      "WHERE CONSTRAINT_SCHEMA=?",
      {"shop"}, {});
  r.add(
      "SELECT "
      "TABLE_NAME,CONSTRAINT_NAME,COLUMN_NAME,REFERENCED_TABLE_SCHEMA,REFERENCED_TABLE_NAME,REFERENCED_"
      "COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA=? AND REFERENCED_TABLE_NAME "
      "IS "
      "NOT NULL ORDER BY BINARY TABLE_NAME,BINARY CONSTRAINT_NAME,ORDINAL_POSITION",
      {"shop"}, {});
  Schema s = mysql::read(r.query(), mysql::Server::Mariadb, {"shop"});
  ASSERT_EQ(s.tables.size(), 1u);
  ASSERT_EQ(s.tables[0].indexes.size(), 1u);
  EXPECT_EQ(s.tables[0].indexes[0].name, "t_d");
  // `IGNORED` `'NO'` and empty `CREATE_OPTIONS` add nothing to the not-carried list.
  EXPECT_TRUE(s.not_carried.empty());
}
