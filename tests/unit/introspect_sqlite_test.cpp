#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/error.hpp"
#include "introspect/sqlite.hpp"

using namespace quarvel;
using namespace quarvel::introspect;
using nlohmann::json;

namespace {

void run(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(msg);
  }
}

// The database as a connection that has just opened it sees it: its schema
// not loaded yet, so that it can be read apart. `patch` may change the file's
// bytes first.
struct Fresh {
  sqlite3* db = nullptr;
  explicit Fresh(sqlite3* from, void (*patch)(unsigned char*) = nullptr) {
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(from, "main", &size, 0);
    if (!bytes) throw std::runtime_error("cannot serialize");
    if (patch) patch(bytes);
    sqlite3_open(":memory:", &db);
    if (sqlite3_deserialize(db, "main", bytes, size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
      throw std::runtime_error("cannot deserialize");
  }
  ~Fresh() { sqlite3_close(db); }
  Fresh(const Fresh&) = delete;
  Fresh& operator=(const Fresh&) = delete;
};

bool has_temp_objects(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM temp.sqlite_schema", -1, &st, nullptr);
  const bool any = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) > 0;
  sqlite3_finalize(st);
  return any;
}

// Parsed apart on one thread and on three, each table read as soon as it is
// parsed, or where that cannot be, from the connection's own schema.
const sqlite::Spread kApartOnOne{1, 0}, kApartOnThree{3, 0};
// Never apart, on one thread.
const sqlite::Spread kWhole{1, SIZE_MAX};

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& ddl) {
    sqlite3_open(":memory:", &db);
    run(db, ddl);
  }
  ~Db() { sqlite3_close(db); }
  // Through the model and as the answer is written table by table, on this
  // connection and, parsed apart, on fresh ones: the same text every way.
  json read(const std::vector<std::string>& schemas = {"main"}) const {
    std::string text = schema_json(sqlite::read(db, schemas));
    EXPECT_EQ(sqlite::read_json(db, schemas), text);
    if (!has_temp_objects(db)) {  // TEMP objects stay with this connection
      for (const sqlite::Spread& spread : {kApartOnOne, kApartOnThree}) {
        EXPECT_EQ(sqlite::read_json(Fresh(db).db, schemas, spread), text);
        EXPECT_EQ(schema_json(sqlite::read(Fresh(db).db, schemas, spread)), text);
      }
    }
    return json::parse(text);
  }
};

const json* table(const json& schema, const std::string& name) {
  for (const auto& t : schema["tables"])
    if (t["name"] == name) return &t;
  return nullptr;
}

// A default as SQLite keeps its text, typed as both readers type it.
json column(const std::string& name, const std::string& type, bool pk, bool not_null, bool unique,
            bool increment, std::optional<std::pair<std::string, std::string>> dflt = std::nullopt) {
  ColumnType t = column_type(type);
  json c = {
      {"name", name},     {"type", {{"raw", t.raw}, {"base", t.base}, {"args", t.args}, {"array", false}}},
      {"pk", pk},         {"notNull", not_null},
      {"unique", unique}, {"increment", increment}};
  if (dflt) c["default"] = {{"kind", dflt->first}, {"value", dflt->second}};
  return c;
}

}  // namespace

TEST(SqliteReader, ReadsAWholeDatabase) {
  Db db(R"(
    CREATE TABLE customers (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      email TEXT NOT NULL UNIQUE,
      name TEXT DEFAULT 'it''s',
      score REAL DEFAULT -1.5,
      created TEXT DEFAULT CURRENT_TIMESTAMP,
      raw BLOB,
      untyped,
      price NUMERIC(10, 2),
      doubled INTEGER GENERATED ALWAYS AS (id * 2) VIRTUAL
    );
    CREATE TABLE orders (
      region TEXT, num INT, customer_id INTEGER NOT NULL REFERENCES customers ON DELETE CASCADE,
      note TEXT,
      PRIMARY KEY (region, num),
      UNIQUE (customer_id, note),
      CHECK (num > 0)
    );
    CREATE TABLE lines (
      region TEXT, num INT, pos INT,
      FOREIGN KEY (region, num) REFERENCES orders (region, num) ON UPDATE SET NULL
    );
    CREATE INDEX orders_by_note ON orders (lower(note) DESC, note COLLATE NOCASE, 'x''y' || num) ;
    CREATE UNIQUE INDEX lines_pos ON lines (pos) WHERE pos > 0;
    ALTER TABLE lines ADD COLUMN added TEXT;
    CREATE VIEW v AS SELECT 1;
    CREATE TABLE sqlitex (a);
  )");
  Db db2("CREATE TABLE t ([weird,col] TEXT, note TEXT); CREATE INDEX i ON t([weird,col], lower(note) DESC);");
  json expected = json::parse(R"J({"tables":[
    {"id":"customers","schema":null,"name":"customers","columns":[],"indexes":[
      {"name":"sqlite_autoindex_customers_1","parts":[{"column":"email"}],"unique":true,"pk":false},
      {"parts":[{"column":"id"}],"unique":true,"pk":true}],"checks":[]},
    {"id":"lines","schema":null,"name":"lines","columns":[],"indexes":[
      {"name":"lines_pos","parts":[{"column":"pos"}],"unique":true,"pk":false}],"checks":[]},
    {"id":"orders","schema":null,"name":"orders","columns":[],"indexes":[
      {"name":"orders_by_note","parts":[{"expression":"lower(note) DESC"},{"expression":"\"note\" COLLATE NOCASE"},{"expression":"'x''y' || num"}],"unique":false,"pk":false},
      {"name":"sqlite_autoindex_orders_1","parts":[{"column":"region"},{"column":"num"}],"unique":true,"pk":true},
      {"name":"sqlite_autoindex_orders_2","parts":[{"column":"customer_id"},{"column":"note"}],"unique":true,"pk":false}],
     "checks":[]},
    {"id":"sqlitex","schema":null,"name":"sqlitex","columns":[],"indexes":[],"checks":[]}],
   "refs":[
    {"id":"lines.fk_0","from":{"table":"lines","columns":["region","num"]},"to":{"table":"orders","columns":["region","num"]},
     "cardinality":"n-1","onDelete":"no action","onUpdate":"set null","inline":false},
    {"id":"orders.fk_0","from":{"table":"orders","columns":["customer_id"]},"to":{"table":"customers","columns":["id"]},
     "cardinality":"n-1","onDelete":"cascade","onUpdate":"no action","inline":false}],
   "enums":[],"groups":[],
   "notCarried":[
    {"table":"customers","kind":"column","name":"doubled","what":"GENERATED ALWAYS AS (id * 2) VIRTUAL"},
    {"table":"lines","kind":"index","name":"lines_pos","what":"WHERE pos > 0"},
    {"table":"orders","kind":"check","name":"orders","what":"CHECK (num > 0)"},
    {"table":"v","kind":"table","name":"v","what":"VIEW v","sql":"CREATE VIEW v AS SELECT 1"}]})J");
  auto& t = expected["tables"];
  t[0]["columns"] = {
      column("id", "INTEGER", true, true, false, true),
      column("email", "TEXT", false, true, true, false),
      column("name", "TEXT", false, false, false, false, {{"string", "it's"}}),
      column("score", "REAL", false, false, false, false, {{"number", "-1.5"}}),
      column("created", "TEXT", false, false, false, false, {{"expression", "CURRENT_TIMESTAMP"}}),
      column("raw", "BLOB", false, false, false, false),
      column("untyped", "", false, false, false, false),
      column("price", "NUMERIC(10, 2)", false, false, false, false),
      column("doubled", "INTEGER", false, false, false, false)};
  t[1]["columns"] = {
      column("region", "TEXT", false, false, false, false), column("num", "INT", false, false, false, false),
      column("pos", "INT", false, false, true, false), column("added", "TEXT", false, false, false, false)};
  t[2]["columns"] = {column("region", "TEXT", false, false, false, false),
                     column("num", "INT", false, false, false, false),
                     column("customer_id", "INTEGER", false, true, false, false),
                     column("note", "TEXT", false, false, false, false)};
  t[3]["columns"] = {column("a", "", false, false, false, false)};
  EXPECT_EQ(db.read(), expected);

  json ix = (*table(db2.read(), "t"))["indexes"];
  EXPECT_EQ(ix,
            json::parse(R"J([{"name":"i","parts":[{"column":"weird,col"},{"expression":"lower(note) DESC"}],
                                 "unique":false,"pk":false}])J"));
}

TEST(SqliteReader, SchemaSelection) {
  Db db("CREATE TABLE a (x);");
  EXPECT_EQ(db.read({})["tables"].size(), 0u);
  EXPECT_EQ(db.read({"public"})["tables"].size(), 0u);
  EXPECT_EQ(db.read({"MAIN"})["tables"].size(), 0u);
  EXPECT_EQ(db.read({"other", "main", "main"})["tables"].size(), 1u);
}

TEST(SqliteReader, PrimaryKeyForms) {
  struct Case {
    std::string ddl;
    json id_column;  // pk, notNull, increment of column "id"
    json indexes;
  };
  const json unnamed_pk = json::parse(R"([{"parts":[{"column":"id"}],"unique":true,"pk":true}])");
  const std::vector<Case> cases = {
      {"CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT)", {true, true, true}, unnamed_pk},
      {"CREATE TABLE t (id integer PRIMARY KEY, name TEXT)", {true, true, false}, unnamed_pk},
      {"CREATE TABLE t (id INTEGER, name TEXT, PRIMARY KEY (id))", {true, true, false}, unnamed_pk},
      // AUTOINCREMENT anywhere in the text counts, names and literals included.
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, \"autoincrement\" TEXT)", {true, true, true}, unnamed_pk},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, x_autoincrement TEXT)", {true, true, false}, unnamed_pk},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, [AutoIncrement] TEXT)", {true, true, true}, unnamed_pk},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, n TEXT DEFAULT 'xautoincrement autoincrement9')",
       {true, true, false},
       unnamed_pk},
      // Found after a near miss that overlaps it, and at the very end of a word run.
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, n TEXT DEFAULT 'autoautoincrement,AUTOINCREMENT')",
       {true, true, true},
       unnamed_pk},
      // INT is not the rowid alias: SQLite keeps an index of its own.
      {"CREATE TABLE t (id INT PRIMARY KEY, name TEXT)",
       {true, false, false},
       json::parse(R"([{"name":"sqlite_autoindex_t_1","parts":[{"column":"id"}],"unique":true,"pk":true}])")},
      {"CREATE TABLE t (id TEXT PRIMARY KEY, name TEXT) WITHOUT ROWID",
       {true, true, false},
       json::parse(R"([{"name":"sqlite_autoindex_t_1","parts":[{"column":"id"}],"unique":true,"pk":true}])")},
      {"CREATE TABLE t (id INTEGER, name TEXT)", {false, false, false}, json::array()},
      // A secondary index carries the primary key along; only its own keys are parts.
      {"CREATE TABLE t (id TEXT PRIMARY KEY, name TEXT) WITHOUT ROWID; CREATE INDEX t_name ON t (name DESC)",
       {true, true, false},
       json::parse(R"([{"name":"sqlite_autoindex_t_1","parts":[{"column":"id"}],"unique":true,"pk":true},
                       {"name":"t_name","parts":[{"expression":"\"name\" DESC"}],"unique":false,"pk":false}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ddl);
    json t = *table(Db(c.ddl).read(), "t");
    const json& id = t["columns"][0];
    EXPECT_EQ(json({id["pk"], id["notNull"], id["increment"]}), c.id_column);
    EXPECT_FALSE(id["unique"].get<bool>());
    EXPECT_EQ(t["indexes"], c.indexes);
  }

  // The word is found wherever it stands: the search skips ahead through the text.
  for (std::size_t shift = 0; shift < 20; ++shift) {
    std::string ddl = "CREATE TABLE t (id INTEGER PRIMARY KEY, n TEXT DEFAULT '" + std::string(shift, 'x') +
                      " autoIncrement')";
    SCOPED_TRACE(ddl);
    EXPECT_TRUE((*table(Db(ddl).read(), "t"))["columns"][0]["increment"].get<bool>());
  }
}

TEST(SqliteReader, VirtualTableHiddenColumnsAndViews) {
  Db db("CREATE VIRTUAL TABLE docs USING fts5(title, body); CREATE VIEW v AS SELECT 1 AS one;");
  json s = db.read();
  EXPECT_EQ(table(s, "v"), nullptr);
  const json& docs = *table(s, "docs");
  ASSERT_EQ(docs["columns"].size(), 2u);  // the hidden "docs" and "rank" columns are left out
  EXPECT_EQ(docs["columns"][0]["name"], "title");
  EXPECT_NE(table(s, "docs_data"), nullptr);  // FTS5's own tables are ordinary tables
}

// A table's triggers go with it when a migration rebuilds it, and the views
// that read it must be dropped for the rebuild: each trigger is listed under
// the table it is on, whatever case its ON clause names the table in, and each
// view under its own name with the triggers on it, all with the text that
// makes them again.
TEST(SqliteReader, ListsTriggersAndViewsAsNotCarriedWithTheirTexts) {
  Db db(R"(
    CREATE TABLE Orders (id INTEGER PRIMARY KEY, total REAL);
    CREATE TABLE log (what TEXT);
    CREATE TABLE quiet (a TEXT);
    CREATE TRIGGER orders_b AFTER UPDATE ON ORDERS BEGIN INSERT INTO log VALUES ('u'); END;
    CREATE TRIGGER orders_a AFTER INSERT ON "orders" BEGIN INSERT INTO log VALUES ('i'); END;
    CREATE TRIGGER log_cap BEFORE INSERT ON log BEGIN SELECT 1; END;
    CREATE VIEW v AS SELECT id FROM Orders;
    CREATE VIEW "A v" (n) AS SELECT count(*) FROM v;
    CREATE TRIGGER v_gone INSTEAD OF DELETE ON v BEGIN DELETE FROM Orders WHERE id = old.id; END;
  )");
  json s = db.read();
  std::vector<std::string> listed;
  for (const auto& n : s["notCarried"])
    listed.push_back(n["table"].get<std::string>() + " " + n["kind"].get<std::string>() + " " +
                     n["name"].get<std::string>() + ": " + n["what"].get<std::string>() + " | " +
                     n.value("sql", "-"));
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  EXPECT_EQ(
      listed,
      (std::vector<std::string>{
          "Orders table Orders: TRIGGER orders_a | CREATE TRIGGER orders_a AFTER INSERT ON \"orders\" BEGIN "
          "INSERT INTO log VALUES ('i'); END",
          "Orders table Orders: TRIGGER orders_b | CREATE TRIGGER orders_b AFTER UPDATE ON ORDERS BEGIN "
          "INSERT INTO log VALUES ('u'); END",
          "log table log: TRIGGER log_cap | CREATE TRIGGER log_cap BEFORE INSERT ON log BEGIN SELECT 1; END",
          "A v table A v: VIEW A v | CREATE VIEW \"A v\" (n) AS SELECT count(*) FROM v",
          "v table v: VIEW v | CREATE VIEW v AS SELECT id FROM Orders",
          "v table v: TRIGGER v_gone | CREATE TRIGGER v_gone INSTEAD OF DELETE ON v BEGIN DELETE FROM Orders "
          "WHERE id = old.id; END",
      }));
  // NOLINTEND(bugprone-suspicious-missing-comma)
}

TEST(SqliteReader, ForeignKeysWithoutTargetColumns) {
  Db db(R"(
    CREATE TABLE parent (k1 TEXT, k2 TEXT, PRIMARY KEY (k1, k2));
    CREATE TABLE child (a TEXT, b TEXT, c INTEGER,
      FOREIGN KEY (a, b) REFERENCES parent,
      FOREIGN KEY (c) REFERENCES "Parent Two" (id) ON DELETE SET DEFAULT);
  )");
  json refs = db.read()["refs"];
  EXPECT_EQ(refs, json::parse(R"([
    {"id":"child.fk_0","from":{"table":"child","columns":["c"]},"to":{"table":"Parent Two","columns":["id"]},
     "cardinality":"n-1","onDelete":"set default","onUpdate":"no action","inline":false},
    {"id":"child.fk_1","from":{"table":"child","columns":["a","b"]},"to":{"table":"parent","columns":["k1","k2"]},
     "cardinality":"n-1","onDelete":"no action","onUpdate":"no action","inline":false}])"));

  for (std::string ddl :
       {"CREATE TABLE p (x); CREATE TABLE c (y REFERENCES p);", "CREATE TABLE c (y REFERENCES gone);"}) {
    Db bad(ddl);
    // Both ways fail alike, the answer written so far thrown away.
    for (auto read : {+[](sqlite3* db) { (void)sqlite::read(db, {"main"}); },
                      +[](sqlite3* db) { (void)sqlite::read_json(db, {"main"}); }}) {
      try {
        read(bad.db);
        ADD_FAILURE() << ddl;
      } catch (const Error& e) {
        EXPECT_EQ(json(e.to_json()), json({{"kind", "Db"}, {"message", "Database operation failed"}}));
      }
      EXPECT_TRUE(sqlite3_get_autocommit(bad.db)) << ddl;
    }
  }
}

TEST(SqliteReader, IndexExpressions) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"CREATE INDEX i ON t(a, b)", {"a", "b"}},
      {"CREATE INDEX i ON t([weird,col], lower(name) DESC)", {"[weird,col]", "lower(name) DESC"}},
      {"CREATE INDEX \"i(\" ON t(\"x,\"\"y\", 'a)''b', `c,``d`)", {"\"x,\"\"y\"", "'a)''b'", "`c,``d`"}},
      {"CREATE INDEX i ON t( a , ) WHERE (b > 0)", {"a", ""}},
      {"CREATE INDEX i ON t(coalesce(a, (b + c)) COLLATE nocase ASC)",
       {"coalesce(a, (b + c)) COLLATE nocase ASC"}},
      {"CREATE INDEX i ON t()", {""}},
      // Comments may hold commas and parentheses; they stay in the item's text.
      {"CREATE INDEX i /* ( */ ON t(lower(a) /* x, ( */, b -- ,)\n)", {"lower(a) /* x, ( */", "b -- ,)"}},
      {"CREATE INDEX i ON t(a-b, a/b, '--', \"/*\")", {"a-b", "a/b", "'--'", "\"/*\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlite::index_expressions(c.text), c.items) << c.text;
  for (std::string bad :
       {"CREATE INDEX i ON t", "CREATE INDEX i ON t(a, lower(b)", "CREATE INDEX i ON t(\"a)\"",
        "CREATE INDEX i ON t([a)", "CREATE INDEX i ON t(a /* ) */", "CREATE INDEX i ON t(a -- )"}) {
    try {
      sqlite::index_expressions(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Cannot parse SQLite index definition");
      EXPECT_EQ(e.kind(), ErrorKind::Db);
    }
  }
}

// The index text is parsed only for expression keys: a comment the splitter
// cannot follow must not fail the read of an index on plain columns.
TEST(SqliteReader, IndexOnColumnsReadsWhateverItsTextHolds) {
  Db db("CREATE TABLE t (a, b); CREATE INDEX i ON t (a /* ( */, b);");
  EXPECT_EQ((*table(db.read(), "t"))["indexes"], json::parse(R"([
    {"name":"i","parts":[{"column":"a"},{"column":"b"}],"unique":false,"pk":false}])"));
}

// Names come from the file being read: quotes, semicolons and dots in them
// must name the object and nothing else.
TEST(SqliteReader, NamesWithQuotesAndSeparators) {
  Db db(R"(
    CREATE TABLE "pa'rent" (id INTEGER PRIMARY KEY);
    CREATE TABLE "it's; DROP TABLE victim; --" (
      id INTEGER PRIMARY KEY, "o'col" TEXT, "main.x" INTEGER REFERENCES "pa'rent" (id));
    CREATE UNIQUE INDEX "ix'q""" ON "it's; DROP TABLE victim; --" ("o'col");
    CREATE TABLE victim (x);
  )");
  json schema = db.read();
  const json* t = table(schema, "it's; DROP TABLE victim; --");
  ASSERT_NE(t, nullptr);
  std::vector<std::string> columns;
  for (const auto& c : (*t)["columns"]) columns.push_back(c["name"]);
  EXPECT_EQ(columns, (std::vector<std::string>{"id", "o'col", "main.x"}));
  EXPECT_EQ((*t)["indexes"], json::parse(R"([
    {"name":"ix'q\"","parts":[{"column":"o'col"}],"unique":true,"pk":false},
    {"parts":[{"column":"id"}],"unique":true,"pk":true}])"));
  ASSERT_EQ(schema["refs"].size(), 1u);
  EXPECT_EQ(schema["refs"][0]["to"], json::parse(R"({"table":"pa'rent","columns":["id"]})"));
  EXPECT_NE(table(schema, "victim"), nullptr);
}

// SQLite's in-memory schema is read for what the pragmas would list, and must
// list the same: every kind of column, key, index and foreign key below,
// through both, table by table. A virtual table and a TEMP table that hides a
// main one take the pragmas' own path and lookup.
TEST(SqliteReader, TheSchemaInMemoryReadsAsThePragmasDo) {
  Db db(R"(
    CREATE TABLE parent (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT UNIQUE, "Odd ""name""" INT);
    CREATE TABLE pair (k1 TEXT COLLATE NOCASE, k2 INTEGER DESC, note, PRIMARY KEY (k2 DESC, k1));
    CREATE TABLE typed (
      a VARCHAR(20) NOT NULL DEFAULT 'it''s', b NUMERIC(12, 2) DEFAULT -1.5, c DEFAULT (1 + 2),
      d TEXT DEFAULT CURRENT_TIMESTAMP, e BLOB DEFAULT x'00ff', f DEFAULT NULL, g BOOLEAN DEFAULT TRUE,
      h INTEGER GENERATED ALWAYS AS (length(a)) VIRTUAL, i TEXT AS (upper(a)) STORED, j,
      CONSTRAINT typed_ab UNIQUE (b, a), CHECK (b > 0));
    CREATE TABLE keyed (x TEXT, y INTEGER NOT NULL, z TEXT, PRIMARY KEY (y, x)) WITHOUT ROWID;
    CREATE TABLE child (
      id INTEGER PRIMARY KEY, p INTEGER REFERENCES parent ON DELETE CASCADE ON UPDATE SET NULL,
      a TEXT, b INTEGER, c TEXT, d INTEGER,
      FOREIGN KEY (a, b) REFERENCES pair (k1, k2) ON DELETE SET DEFAULT ON UPDATE RESTRICT,
      FOREIGN KEY (c, d) REFERENCES keyed DEFERRABLE INITIALLY DEFERRED,
      FOREIGN KEY (d) REFERENCES gone (id));
    CREATE INDEX child_ab ON child (a COLLATE NOCASE, b DESC);
    CREATE UNIQUE INDEX child_expr ON child (lower(c), d, abs(b) DESC);
    CREATE INDEX child_partial ON child (d) WHERE d > 0;
    CREATE INDEX keyed_z ON keyed (z);
    CREATE VIRTUAL TABLE docs USING fts5(title, body);
    CREATE TABLE hidden_by_temp (a INTEGER PRIMARY KEY, b TEXT);
    CREATE TEMP TABLE hidden_by_temp (q TEXT NOT NULL, r INTEGER REFERENCES parent (id));
    CREATE VIEW v AS SELECT 1 AS one;
  )");
  auto row_text = [](const sqlite::CatalogTable& t) {
    json columns = json::array(), indexes = json::array(), keys = json::array();
    for (const auto& c : t.columns)
      columns.push_back({c.name, c.type, c.not_null, c.default_text ? json(*c.default_text) : json(), c.pk});
    for (const auto& ix : t.indexes) {
      json parts = json::array();
      for (const auto& p : ix.parts) parts.push_back({p.kind == IndexPart::Kind::Column, p.text});
      indexes.push_back({ix.name, int(ix.origin), ix.unique, parts, ix.where ? json(*ix.where) : json()});
    }
    for (const auto& k : t.foreign_keys) {
      json to = json::array();
      for (const auto& c : k.to) to.push_back(c ? json(*c) : json());
      keys.push_back({k.id, k.table, k.from, to, k.on_delete, k.on_update});
    }
    return json{{"columns", columns}, {"indexes", indexes}, {"foreignKeys", keys}}.dump(1);
  };
  sqlite::Catalog memory(db.db), pragmas(db.db, sqlite::Catalog::Source::Pragmas);
  const auto tables = memory.tables();
  ASSERT_EQ(tables, pragmas.tables());
  ASSERT_GE(tables.size(), 8u);
  for (const auto& [name, sql] : tables)
    EXPECT_EQ(row_text(memory.table(name, sql)), row_text(pragmas.table(name, sql))) << name;
  // The pragmas find the TEMP table first; so does the read of the schema in memory.
  const auto hidden = memory.table("hidden_by_temp", "");
  ASSERT_EQ(hidden.columns.size(), 2u);
  EXPECT_EQ(hidden.columns[0].name, "q");

  // index_xinfo looks a key up by name, TEMP first: a TEMP index named as a
  // main one gives its own columns for it, in both reads.
  ASSERT_EQ(sqlite3_exec(db.db,
                         "CREATE TEMP TABLE shadow (s TEXT, u TEXT);"
                         "CREATE INDEX temp.child_ab ON shadow (u, s)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite::Catalog memory_now(db.db), pragmas_now(db.db, sqlite::Catalog::Source::Pragmas);
  for (const auto& [name, sql] : tables)
    EXPECT_EQ(row_text(memory_now.table(name, sql)), row_text(pragmas_now.table(name, sql))) << name;
  const auto child = memory_now.table("child", "");
  const auto shadowed = std::find_if(child.indexes.begin(), child.indexes.end(),
                                     [](const auto& ix) { return ix.name == "child_ab"; });
  ASSERT_NE(shadowed, child.indexes.end());
  ASSERT_EQ(shadowed->parts.size(), 2u);
  EXPECT_EQ(shadowed->parts[0].text, "u");
}

// The read of ordinary tables runs no statement per table: the pragmas'
// rows come from the schema in memory. Only a virtual table asks its pragmas.
TEST(SqliteReader, StatementsRunDoNotGrowWithTheTables) {
  auto statements_run = [](const std::string& ddl) {
    Db db(ddl);
    int count = 0;
    sqlite3_trace_v2(
        db.db, SQLITE_TRACE_STMT,
        [](unsigned, void* counter, void*, void*) {
          ++*static_cast<int*>(counter);
          return 0;
        },
        &count);
    db.read();
    return count;
  };
  auto tables = [](int n) {
    std::string ddl = "CREATE TABLE t (id INTEGER PRIMARY KEY);";
    for (int i = 0; i < n; ++i) {
      const std::string name = "t" + std::to_string(i);
      ddl += "CREATE TABLE ";
      ddl += name;
      ddl += " (id INTEGER PRIMARY KEY, a TEXT UNIQUE, t_id REFERENCES t (id)); CREATE INDEX ";
      ddl += name;
      ddl += "_a ON ";
      ddl += name;
      ddl += " (a DESC);";
    }
    return ddl;
  };
  const int few = statements_run(tables(2));
  EXPECT_EQ(statements_run(tables(40)), few);
  EXPECT_GT(statements_run(tables(2) + "CREATE VIRTUAL TABLE docs USING fts5(body);"), few);
}

// Where the schema can be split, its rows are read without SQLite's load of
// it; where not, nothing is read and the tables come from the load.
TEST(SqliteReader, ReadsApartOnlyWhereTheLoadCanBeSplit) {
  Db plain(
      "CREATE TABLE a (x INTEGER PRIMARY KEY, y TEXT UNIQUE); CREATE INDEX a_y ON a (y DESC);"
      "CREATE VIEW v AS SELECT x FROM a; CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END;");
  Db virtual_table("CREATE TABLE a (x); CREATE VIRTUAL TABLE docs USING fts5(body);");
  Db utf16("PRAGMA encoding = 'UTF-16le'; CREATE TABLE a (x TEXT DEFAULT 'é');");
  const auto apart = [](sqlite3* db, bool begin = true) {
    if (begin) run(db, "BEGIN");
    bool read = sqlite::Catalog(db).read_apart();
    if (begin) run(db, "COMMIT");
    return read;
  };
  EXPECT_TRUE(apart(Fresh(plain.db).db));
  EXPECT_FALSE(apart(plain.db));                   // loaded already
  EXPECT_FALSE(apart(Fresh(plain.db).db, false));  // no transaction to share
  EXPECT_FALSE(apart(Fresh(virtual_table.db).db));
  EXPECT_FALSE(apart(Fresh(utf16.db).db));
  {
    Fresh with_temp(plain.db);
    run(with_temp.db, "CREATE TEMP TABLE a (shadow TEXT)");  // the pragmas would find it first
    EXPECT_FALSE(apart(with_temp.db));
  }
  // Each reads the same either way; what could not be split is read whole.
  for (Db* db : {&plain, &virtual_table, &utf16}) {
    const std::string whole = sqlite::read_json(Fresh(db->db).db, {"main"}, kWhole);
    EXPECT_EQ(sqlite::read_json(Fresh(db->db).db, {"main"}, kApartOnThree), whole);
  }
}

// An old file's schema format drops DESC from its indexes as SQLite loads
// them; the parse apart takes the file's format with the rows.
TEST(SqliteReader, ReadsAnOldSchemaFormatApartAsTheLoadDoes) {
  Db db("CREATE TABLE t (a TEXT, b TEXT); CREATE INDEX t_ab ON t (a DESC, b);");
  const auto format_one = +[](unsigned char* bytes) {
    bytes[44] = bytes[45] = bytes[46] = 0;
    bytes[47] = 1;
  };
  const std::string whole = sqlite::read_json(Fresh(db.db, format_one).db, {"main"}, kWhole);
  EXPECT_EQ(sqlite::read_json(Fresh(db.db, format_one).db, {"main"}, kApartOnThree), whole);
  EXPECT_EQ(whole.find("DESC"), std::string::npos) << whole;
  EXPECT_NE(sqlite::read_json(Fresh(db.db).db, {"main"}, kApartOnThree).find("DESC"), std::string::npos);
}

// A catalog SQLite's load refuses is refused apart too, with the load's own
// error: every row is parsed, views and triggers with the tables they name.
TEST(SqliteReader, ASchemaTheLoadRefusesIsRefusedApartToo) {
  for (const std::string row : {
           "'index','orphan','gone',5,'CREATE INDEX orphan ON gone (x)'",
           "'trigger','lost','gone',0,'CREATE TRIGGER lost AFTER INSERT ON gone BEGIN SELECT 1; END'",
           "'table','T','T',7,'CREATE TABLE T (y)'",
           "'table','u','u',8,'CREATE TABLE u (y'",
           "'view','w','w',0,'CREATE VIEW w AS SELECT'",
       }) {
    Db db("CREATE TABLE t (x); CREATE VIEW ok AS SELECT x FROM t;");
    run(db.db, "PRAGMA writable_schema = ON; INSERT INTO sqlite_schema VALUES (" + row + ");");
    std::vector<std::string> errors;
    for (const sqlite::Spread& spread : {kWhole, kApartOnThree}) {
      Fresh fresh(db.db);
      try {
        (void)sqlite::read_json(fresh.db, {"main"}, spread);
        ADD_FAILURE() << row;
      } catch (const Error& e) {
        errors.push_back(e.debug());
      }
      EXPECT_TRUE(sqlite3_get_autocommit(fresh.db)) << row;
    }
    EXPECT_EQ(errors.front(), errors.back()) << row;
  }
}

namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Real projects' shipped SQLite schemas, and a large one of every form the
// reading takes from the parse (keys with and without target columns,
// partial, expression and descending indexes, WITHOUT ROWID, generated
// columns, triggers on tables and views): parsed apart, on one thread or
// three, each reads as the load reads it.
TEST(SqliteReader, ShippedSchemasReadApartAsWhole) {
  std::vector<std::pair<std::string, std::string>> schemas;
  const auto corpus = std::filesystem::path(QUARVEL_TEST_FIXTURES) / ".." / ".." / "third_party" / "corpus";
  for (const auto& project : std::filesystem::directory_iterator(corpus))
    if (std::filesystem::exists(project.path() / "sqlite.sql"))
      schemas.emplace_back(project.path().filename().string(), file_text(project.path() / "sqlite.sql"));
  ASSERT_GE(schemas.size(), 5u);
  // Each table's statements, $t its name and $p the one before it.
  const std::string statements =
      "CREATE TABLE $t (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL COLLATE NOCASE,"
      " n NUMERIC(12,2) DEFAULT -1.5 CHECK (n >= -2), twice INT GENERATED ALWAYS AS (n * 2) VIRTUAL,"
      " p INTEGER REFERENCES $p, q TEXT, UNIQUE (code, q),"
      " FOREIGN KEY (q) REFERENCES $p (code) ON DELETE CASCADE);"
      "CREATE INDEX $t_part ON $t (q) WHERE q IS NOT NULL;"
      "CREATE INDEX \"$t expr\" ON $t (lower(code), n DESC);";
  const std::string without_rowid = "CREATE TABLE w$t (k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID;";
  const std::string view_and_triggers =
      "CREATE VIEW v$t AS SELECT id FROM $t;"
      "CREATE TRIGGER g$t INSTEAD OF DELETE ON v$t BEGIN SELECT 1; END;"
      "CREATE TRIGGER h$t AFTER UPDATE ON $t BEGIN SELECT 1; END;";
  const auto fill = [](std::string text, int i) {
    const std::string t = "t" + std::to_string(i), p = "t" + std::to_string(std::max(i - 1, 0));
    for (std::size_t at; (at = text.find('$')) != std::string::npos;)
      text.replace(at, 2, text[at + 1] == 't' ? t : p);
    return text;
  };
  std::string large;
  for (int i = 0; i < 300; ++i) {
    large += fill(statements, i);
    if (i % 7 == 0) large += fill(without_rowid, i);
    if (i % 11 == 0) large += fill(view_and_triggers, i);
  }
  schemas.emplace_back("large", large);
  for (const auto& [name, ddl] : schemas) {
    Db db(ddl);
    const std::string whole = sqlite::read_json(Fresh(db.db).db, {"main"}, kWhole);
    ASSERT_GT(whole.size(), 100u) << name;
    for (const sqlite::Spread& spread : {kApartOnOne, kApartOnThree})
      EXPECT_EQ(sqlite::read_json(Fresh(db.db).db, {"main"}, spread), whole) << name;
    Fresh fresh(db.db);
    run(fresh.db, "BEGIN");
    EXPECT_TRUE(sqlite::Catalog(fresh.db).read_apart()) << name;
    run(fresh.db, "COMMIT");
  }
}
