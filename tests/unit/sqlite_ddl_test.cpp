/*
 * Tests for the SQLite DDL import: the tokenizer `tokens`, the statement filter `vet` with its
 * size and count limits, `sqlite_ddl_to_schema` that runs the accepted text and reads the catalog
 * back as JSON, and the fallbacks `column_type` and `default_value`. Every rejection arrives as a
 * `DdlError`, whose `what()` text is compared exactly or by prefix. The last tests build the same
 * script in a plain in-memory database and require the live read and the import to agree, once
 * both are reduced by `comparable` to what they write alike.
 */
#include "introspect/sqlite_ddl.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "dialect_forms.hpp"
#include "engines/sqlite/ddl.hpp"
#include "introspect/sqlite.hpp"

using namespace quarvel::engines::sqlite::ddl;
using namespace quarvel::introspect::sqlite_ddl;
using nlohmann::json;

namespace {

// The rejection message, or "" when the text was accepted.
std::string failure(std::string_view sql) {
  try {
    // The schema is discarded; only whether the call throws matters. Exceptions other than
    // `DdlError` escape and fail the calling test.
    sqlite_ddl_to_schema(sql);
    return "";
  } catch (const DdlError& e) {
    // Each rejection seen through this helper, whether from the filter, the engine or the
    // read-back, must serialize as kind "Db" with the same text as `what()`.
    EXPECT_EQ(e.to_json(), json({{"kind", "Db"}, {"message", e.what()}}));
    return e.what();
  }
}

// Turns each token into a `std::string`, so a whole token list compares with one `EXPECT_EQ` and
// prints readably on failure.
std::vector<std::string> texts(std::string_view sql) {
  std::vector<std::string> out;
  for (auto t : tokens(sql)) out.emplace_back(t);
  return out;
}

// Linear search by name. A missing table throws, which fails the test instead of letting it
// continue on a wrong object.
const json& table(const json& schema, const std::string& name) {
  for (const auto& t : schema["tables"])
    if (t["name"] == name) return t;
  throw std::runtime_error("no table " + name);
}

// The message `vet` gives for a statement of any kind other than the three allowed ones.
const char* const kOnlyDdl = "Only CREATE TABLE, CREATE INDEX and ALTER TABLE DDL is supported";

}  // namespace

TEST(DdlTokens, SlicesCommentsAndQuotes) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  // Whitespace is only space, tab, CR, LF and FF, so "\v" and NUL become one-character tokens. A
  // doubled quote character escapes itself inside each quote style, but "]" does not, so "[e]]"
  // leaves a lone "]". "$" continues an identifier but cannot start one. Non-ASCII bytes are
  // identifier characters. Comment markers inside quotes are plain text.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\r\n\f", {}},
      {"a--b\nc", {"a", "c"}},
      {"x -- to the end", {"x"}},
      {"a/* c */b /**/ /*/ */c", {"a", "b", "c"}},
      {"'it''s;' \"a\"\"b\" `c``d` [e]]", {"'it''s;'", "\"a\"\"b\"", "`c``d`", "[e]", "]"}},
      {"'--x' \"/*\"", {"'--x'", "\"/*\""}},
      {"foo$bar $x _1 9e3 é名", {"foo$bar", "$", "x", "_1", "9e3", "é名"}},
      {std::string("a\v\0b", 4), {"a", "\v", std::string(1, '\0'), "b"}},
      {"t(a,b);;", {"t", "(", "a", ",", "b", ")", ";", ";"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(c.text), c.tokens) << c.text;

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"a /* open", "Unterminated comment"}, {"/*/", "Unterminated comment"}, {"'abc", "Unterminated quote"},
      {"[abc", "Unterminated quote"},        {"x `", "Unterminated quote"},   {"'it''", "Unterminated quote"},
  };
  for (const auto& [text, message] : bad) {
    try {
      tokens(text);
      ADD_FAILURE() << text;
    } catch (const DdlError& e) {
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
}

TEST(DdlVetting, StatementFilter) {
  struct Case {
    std::string sql;
    std::string message;  // "" accepted
  };
  // Keywords match case-insensitively and are reported in upper case. Only bare words are checked,
  // so quoted "delete" or [select] pass while bare delete fails. Within one statement a forbidden
  // keyword is reported before the statement kind ("create view", "SELECT 1"). Statements are
  // checked in order, so the first bad one decides the message. AS is refused only at parenthesis
  // depth 0 of CREATE TABLE; inside parentheses, in ALTER TABLE or in an index WHERE it passes.
  // Empty statements between semicolons are skipped.
  const std::vector<Case> cases = {
      {"", ""},
      {" ;;; -- nothing\n/* at all */ ;", ""},
      {"create table t (a int)", ""},
      {"CREATE TABLE IF NOT EXISTS t (a); CREATE INDEX IF NOT EXISTS i ON t (a)", ""},
      {"CREATE UNIQUE INDEX i ON t (a)", ""},
      {"CREATE TABLE t (a INTEGER, b INTEGER GENERATED ALWAYS AS (a * 2))", ""},
      {"CREATE TABLE t (a REFERENCES p(id) ON DELETE CASCADE ON UPDATE SET NULL)", ""},
      {"CREATE TABLE t (\"delete\" TEXT, [select] INT, `view` INT, 'with' INT)", ""},
      {"CREATE TABLE t (a) WITHOUT ROWID", ""},
      {"ALTER TABLE t RENAME TO u; ALTER TABLE t ADD COLUMN c TEXT; ALTER TABLE t DROP COLUMN c", ""},
      {"ALTER TABLE t ADD COLUMN x AS (1)", ""},
      {"CREATE INDEX i ON t (a) WHERE a AS b", ""},
      {"CREATE TABLE t (a, CHECK (a <> ';'), \"x;y\" TEXT, [p;q] INT) -- ;", ""},
      {"CREATE TABLE t (a, CHECK (a > 0); b)",
       kOnlyDdl},  // ';' outside quotes splits, even inside parentheses
      {"create view v as select 1", "Forbidden DDL keyword: VIEW"},
      {"CREATE TABLE t2 AS SELECT * FROM t", "Forbidden DDL keyword: AS"},
      {"CREATE TABLE t (delete INT)", "Forbidden DDL keyword: DELETE"},
      {"CREATE TABLE t (a UNIQUE ON CONFLICT REPLACE)", "Forbidden DDL keyword: REPLACE"},
      {"CREATE TABLE t (a CHECK (a IN (SELECT 1)))", "Forbidden DDL keyword: SELECT"},
      {"INSERT INTO t VALUES (1)", "Forbidden DDL keyword: INSERT"},
      {"CREATE TABLE t (a); update t set a = 1", "Forbidden DDL keyword: UPDATE"},
      {"DELETE FROM t", "Forbidden DDL keyword: DELETE"},
      {"CREATE TABLE t (a) ; ATTACH 'x.db' AS x", "Forbidden DDL keyword: ATTACH"},
      {"CREATE TABLE t(a); VACUUM INTO '/tmp/x.db'", "Forbidden DDL keyword: VACUUM"},
      {"CREATE TABLE t(a); pragma writable_schema = on", "Forbidden DDL keyword: PRAGMA"},
      {"CREATE TABLE t (a DEFAULT (load_extension('x')))", "Forbidden DDL keyword: LOAD_EXTENSION"},
      {"WITH x AS (SELECT 1) SELECT 1", "Forbidden DDL keyword: WITH"},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END", "Forbidden DDL keyword: TRIGGER"},
      {"CREATE TABLE t (a, b AS (a))", ""},
      {"CREATE TABLE t (a) ) AS (", ""},  // the depth goes below zero: AS is not at depth 0
      {"DROP TABLE t", kOnlyDdl},
      {"CREATE TEMP TABLE t (a)", kOnlyDdl},
      {"CREATE VIRTUAL TABLE t USING fts5(a)", kOnlyDdl},
      {"CREATE", kOnlyDdl},
      {"BEGIN; CREATE TABLE t (a); COMMIT", kOnlyDdl},
      {"SELECT 1; DROP TABLE t", "Forbidden DDL keyword: SELECT"},
      {"DROP TABLE t; SELECT 1", kOnlyDdl},
      {"CREATE TABLE t (a /* unclosed", "Unterminated comment"},
      {"CREATE TABLE 'x", "Unterminated quote"},
      {"CREATE TABLE [x", "Unterminated quote"},
      {"CREATE TABLE t (a) `", "Unterminated quote"},
      {"CREATE TABLE t (a) -- trailing comment", ""},
  };
  // A case passes either by not throwing when its expected message is "", or by throwing exactly
  // that message.
  for (const auto& c : cases) {
    try {
      vet(c.sql);
      EXPECT_EQ("", c.message) << c.sql;
    } catch (const DdlError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.sql;
    }
  }
}

TEST(DdlVetting, SizeAndCountLimits) {
  // 5'242'880 is 5 × 1024 × 1024 bytes. Input of exactly that size is accepted; one byte more is
  // refused.
  std::string exact(5'242'880, ' ');
  exact.replace(0, 19, "CREATE TABLE t (a);");
  ASSERT_EQ(exact.size(), 5'242'880u);
  EXPECT_NO_THROW(vet(exact));
  std::string over = exact + "'";  // also malformed: the size is checked first
  try {
    vet(over);
    ADD_FAILURE();
  } catch (const DdlError& e) {
    EXPECT_STREQ(e.what(), "SQL input exceeds 5MB");
  }

  std::string many;
  // Each statement is followed by an empty one, so the text holds 20,000 semicolons but only
  // 10,000 real statements. Empty ones do not count, and this passes. One more real statement
  // makes 10,001 and is refused.
  for (int i = 0; i < 10'000; ++i) many += "CREATE TABLE t" + std::to_string(i) + " (a);;";
  EXPECT_NO_THROW(vet(many));
  try {
    vet(many + "CREATE TABLE extra (a)");
    ADD_FAILURE();
  } catch (const DdlError& e) {
    EXPECT_STREQ(e.what(), "SQL input exceeds 10000 statements");
  }
  // An earlier bad statement is reported first.
  try {
    // The DROP fails the kind check before the count limit can be reached.
    vet("DROP TABLE x;" + many);
    ADD_FAILURE();
  } catch (const DdlError& e) {
    EXPECT_EQ(std::string(e.what()), kOnlyDdl);
  }
}

TEST(DdlImport, ReadsTheCatalogBack) {
  // Several features meet in one script. AUTOINCREMENT makes SQLite create an internal sequence
  // table. Table-level UNIQUE constraints, a composite primary key, expression and partial
  // indexes, and REFERENCES with and without target columns all appear. The rename and the added
  // column show that the result comes from the catalog after execution, not from the text: zeta
  // appears only as alpha.
  json s = sqlite_ddl_to_schema(R"J(
    CREATE TABLE parent (k1 TEXT, k2 TEXT, PRIMARY KEY (k1, k2));
    CREATE TABLE users (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      email TEXT NOT NULL,
      name VARCHAR(40) DEFAULT 'it''s',
      active BOOLEAN DEFAULT TRUE,
      gone TEXT DEFAULT NULL,
      score REAL DEFAULT -1,
      created TEXT DEFAULT CURRENT_TIMESTAMP,
      price NUMERIC(10, 2),
      a INT, b INT,
      twice INTEGER GENERATED ALWAYS AS (id * 2),
      UNIQUE (email), UNIQUE (a, b)
    );
    CREATE UNIQUE INDEX ux ON users (a);
    CREATE INDEX by_name ON users (lower(name), id /* c */) WHERE id > 0;
    CREATE TABLE child (
      x TEXT, y TEXT, u INTEGER REFERENCES users ON DELETE CASCADE, v INTEGER REFERENCES users (id),
      FOREIGN KEY (x, y) REFERENCES parent ON UPDATE SET NULL
    );
    CREATE TABLE zeta (z);
    ALTER TABLE zeta RENAME TO alpha;
    ALTER TABLE alpha ADD COLUMN added TEXT;
  )J");
  EXPECT_EQ(s["project"], json({{"dialect", "sqlite"}}));
  EXPECT_EQ(s["enums"], json::array());
  EXPECT_EQ(s["groups"], json::array());
  std::vector<std::string> names;
  for (const auto& t : s["tables"]) names.push_back(t["name"]);
  // Tables come back in name order.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "child", "parent", "users"}));  // no sqlite_sequence

  EXPECT_EQ(table(s, "alpha")["columns"][1]["name"], "added");
  // A table-level composite primary key appears as an unnamed index with "pk" true.
  EXPECT_EQ(table(s, "parent")["indexes"],
            json::parse(R"J([{"parts":[{"column":"k1"},{"column":"k2"}],"pk":true,"unique":true}])J"));

  const json& users = table(s, "users");
  EXPECT_EQ(users["id"], "users");
  EXPECT_EQ(users["schema"], nullptr);
  EXPECT_EQ(users["checks"], json::array());
  // The rowid holds no NULL: not-null, as the live read says.
  EXPECT_EQ(users["columns"][0], json::parse(R"J({"increment":true,"name":"id","notNull":true,"pk":true,
    "type":{"args":[],"array":false,"base":"INTEGER","raw":"INTEGER"},"unique":false})J"));
  EXPECT_EQ(users["columns"][1]["unique"], true);  // UNIQUE (email) is folded into the column
  EXPECT_EQ(users["columns"][1]["notNull"], true);
  struct Default {
    std::size_t column;
    json value;
  };
  // Quoted defaults lose their quotes, and doubled quotes collapse. TRUE becomes kind "boolean"
  // with the lower-case text "true". CURRENT_TIMESTAMP stays as an expression.
  for (const auto& d : std::vector<Default>{
           {2, {{"kind", "string"}, {"value", "it's"}}},
           {3, {{"kind", "boolean"}, {"value", "true"}}},
           {4, {{"kind", "null"}, {"value", "null"}}},
           {5, {{"kind", "number"}, {"value", "-1"}}},
           {6, {{"kind", "expression"}, {"value", "CURRENT_TIMESTAMP"}}},
       })
    EXPECT_EQ(users["columns"][d.column]["default"], d.value) << d.column;
  // A column without DEFAULT has no "default" key at all, not a null one.
  EXPECT_FALSE(users["columns"][7].contains("default"));
  EXPECT_EQ(users["columns"][7]["type"],
            json::parse(R"J({"args":["10","2"],"array":false,"base":"NUMERIC","raw":"NUMERIC(10, 2)"})J"));
  EXPECT_EQ(users["columns"][10]["name"], "twice");  // generated columns are listed
  EXPECT_EQ(users["columns"][8]["unique"], false);   // ux is a named index, not a column flag
  // Index expressions are written as their tokens joined by single spaces, with the comment
  // dropped. The partial index keeps no WHERE here; the WHERE is listed in notCarried below. The
  // two-column UNIQUE stays an unnamed unique index because it cannot fold into one column.
  EXPECT_EQ(users["indexes"], json::parse(R"J([
    {"name":"by_name","parts":[{"expression":"lower ( name )"},{"column":"id"}],"pk":false,"unique":false},
    {"parts":[{"column":"a"},{"column":"b"}],"pk":false,"unique":true},
    {"name":"ux","parts":[{"column":"a"}],"pk":false,"unique":true}])J"));

  // Without a column list, the target columns resolve to the referenced table's primary key: (k1,
  // k2) for parent, id for users. Actions not written become "no action". Ids count up per source
  // table as child_fk_N.
  EXPECT_EQ(s["refs"], json::parse(R"J([
    {"cardinality":"n-1","from":{"columns":["x","y"],"table":"child"},"id":"child_fk_0","inline":false,
     "onDelete":"no action","onUpdate":"set null","to":{"columns":["k1","k2"],"table":"parent"}},
    {"cardinality":"n-1","from":{"columns":["v"],"table":"child"},"id":"child_fk_1","inline":true,
     "onDelete":"no action","onUpdate":"no action","to":{"columns":["id"],"table":"users"}},
    {"cardinality":"n-1","from":{"columns":["u"],"table":"child"},"id":"child_fk_2","inline":false,
     "onDelete":"cascade","onUpdate":"no action","to":{"columns":["id"],"table":"users"}}])J"));
  // What the model has no place for is listed, keys sorted as everywhere.
  EXPECT_EQ(s["notCarried"], json::parse(R"J([
    {"kind":"column","name":"twice","table":"users","what":"GENERATED ALWAYS AS (id * 2) VIRTUAL"},
    {"kind":"index","name":"by_name","table":"users","what":"WHERE id > 0"}])J"));
  // Keys are sorted at every level.
  EXPECT_EQ(s.dump().substr(0, 20), R"J({"enums":[],"groups")J");
}

TEST(DdlImport, EmptyInput) {
  // Empty input still gives every top-level array. "notCarried" is absent when nothing is left
  // over.
  EXPECT_EQ(
      sqlite_ddl_to_schema(" -- nothing\n;"),
      json::parse(R"J({"enums":[],"groups":[],"project":{"dialect":"sqlite"},"refs":[],"tables":[]})J"));
}

TEST(DdlImport, Fallbacks) {
  struct Case {
    std::string in;
    json out;
  };
  // The base is the word before the first parenthesis, and raw is the input unchanged. Args are
  // split at commas and trimmed: "T ()" gives one empty arg, and in "X(1))" the extra ")" stays
  // only in raw.
  const std::vector<Case> types = {
      {"NUMERIC(10, 2)",
       json::parse(R"J({"args":["10","2"],"array":false,"base":"NUMERIC","raw":"NUMERIC(10, 2)"})J")},
      {"VARCHAR", json::parse(R"J({"args":[],"array":false,"base":"VARCHAR","raw":"VARCHAR"})J")},
      {"", json::parse(R"J({"args":[],"array":false,"base":"","raw":""})J")},
      {"T ()", json::parse(R"J({"args":[""],"array":false,"base":"T","raw":"T ()"})J")},
      {"X(1))", json::parse(R"J({"args":["1"],"array":false,"base":"X","raw":"X(1))"})J")},
  };
  for (const auto& c : types) EXPECT_EQ(column_type(c.in), c.out) << c.in;
  // Blanks around the value are trimmed first. Text that starts and ends with a quote is read as a
  // string, with doubled quotes collapsed between the outer pair; a lone quote is an expression.
  // Keywords match any case. A number may carry a sign, a leading or trailing dot, or a complete
  // exponent, and Infinity and NaN count too. Hex, an exponent without digits and parenthesized
  // text are expressions.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> defaults = {
      {" 'it''s' ", {"string", "it's"}},
      {"'a' || 'b'", {"string", "a' || 'b"}},
      {"''", {"string", ""}},
      {"'", {"expression", "'"}},
      {"FALSE", {"boolean", "false"}},
      {"Null", {"null", "null"}},
      {"-1", {"number", "-1"}},
      {"+1.5e-3", {"number", "+1.5e-3"}},
      {".5", {"number", ".5"}},
      {"5.", {"number", "5."}},
      {"-Infinity", {"number", "-Infinity"}},
      {"NaN", {"number", "NaN"}},
      {"1e", {"expression", "1e"}},
      {"0x1F", {"expression", "0x1F"}},
      {"(1 + 2)", {"expression", "(1 + 2)"}},
      {"CURRENT_TIMESTAMP", {"expression", "CURRENT_TIMESTAMP"}},
  };
  for (const auto& [in, out] : defaults)
    EXPECT_EQ(default_value(in), json({{"kind", out.first}, {"value", out.second}})) << in;
}

TEST(DdlImport, FailuresFromTheEngineAndTheReadBack) {
  struct Case {
    std::string sql;
    std::string message;
  };
  // Engine errors carry SQLite's result code and message. The read-back fails when REFERENCES has
  // no column list and the target has no primary key, does not exist, or has a key whose column
  // count differs.
  const std::vector<Case> cases = {
      {"CREATE TABLE t (a); CREATE TABLE t (b)",
       "error returned from database: (code: 1) table t already exists"},
      {"CREATE TABLE t (a", "error returned from database: (code: 1) incomplete input"},
      {"CREATE TABLE p (x); CREATE TABLE c (y REFERENCES p)",
       "Cannot resolve referenced primary key for c -> p"},
      {"CREATE TABLE c (y REFERENCES missing)", "Cannot resolve referenced primary key for c -> missing"},
      {"CREATE TABLE p (a, b, PRIMARY KEY (a, b)); CREATE TABLE c (y REFERENCES p)",
       "Cannot resolve referenced primary key for c -> p"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.sql), c.message) << c.sql;
  // Explicit target columns on a missing table are kept.
  json s = sqlite_ddl_to_schema("CREATE TABLE c (y REFERENCES missing (id))");
  EXPECT_EQ(s["refs"][0]["to"], json({{"columns", {"id"}}, {"table", "missing"}}));
}

// Input that gets past the keyword filter but must still not reach outside the
// private in-memory database, nor run unbounded.
TEST(DdlImport, HostileInputs) {
  // The directory name includes the process id, so concurrent runs do not share it. The import
  // must never write a file into it.
  auto dir = std::filesystem::temp_directory_path() / ("quarvel-ddl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string target = (dir / "escape.db").string();
  struct Case {
    std::string what, sql;
    std::string message_prefix;  // "" when it must succeed (harmlessly)
  };
  // Each of these gets past the keyword filter. Schema qualifiers, file URI names, catalog tables
  // and quoted function names must be stopped by the engine. The depth and column cases rely on
  // the engine's own limits: 5000 nested "(1 + " exceed the expression depth, and 2100 columns
  // exceed SQLite's default column limit of 2000.
  const std::vector<Case> cases = {
      {"temp schema by qualifier", "CREATE TABLE temp.t (a)",
       "error returned from database: (code: 23) not authorized"},
      {"temp index", "CREATE TABLE t (a); CREATE INDEX temp.i ON t (a)",
       "error returned from database: (code: 1)"},
      {"attached database by name", "CREATE TABLE other.t (a)",
       "error returned from database: (code: 1) unknown database other"},
      {"table in a file by URI name", "CREATE TABLE 'file:" + target + "'.t (a)",
       "error returned from database: (code: 1)"},
      {"reserved name", "CREATE TABLE sqlite_master2 (a)", "error returned from database: (code: 1)"},
      {"catalog rewrite", "ALTER TABLE sqlite_schema ADD COLUMN x",
       "error returned from database: (code: 1)"},
      {"extension call in an index", "CREATE TABLE t (a); CREATE INDEX i ON t (load_extension('/tmp/x.so'))",
       "Forbidden DDL keyword: LOAD_EXTENSION"},
      {"quoted function name", "CREATE TABLE t (a); CREATE INDEX i ON t (\"load_extension\"('/tmp/x.so'))",
       "error returned from database: (code: 1) not authorized to use function: load_extension"},
      {"fts3 tokenizer pointer", "CREATE TABLE t (a); CREATE INDEX i ON t (fts3_tokenizer('x', a))",
       "error returned from database: (code: 1) not authorized to use function: fts3_tokenizer"},
      {"deep expression",
       "CREATE TABLE t (a CHECK (" +
           [] {
             std::string e = "1";
             for (int i = 0; i < 5000; ++i) e.insert(0, "(1 + ").append(")");
             return e;
           }() +
           "))",
       "error returned from database: (code: 1) Expression tree is too large"},
      {"too many columns",
       [] {
         std::string s = "CREATE TABLE t (c0";
         for (int i = 1; i < 2100; ++i) s += ", c" + std::to_string(i);
         return s + ")";
       }(),
       "error returned from database: (code: 1) too many columns on t"},
      {"defaults never run", "CREATE TABLE t (a DEFAULT (randomblob(1000000000)), b AS (zeroblob(1e9)))", ""},
  };
  for (const auto& c : cases) {
    std::string got = failure(c.sql);
    if (c.message_prefix.empty()) {
      EXPECT_EQ(got, "") << c.what;
    } else {
      // Only the prefix is compared, because the rest of the engine's message can vary.
      EXPECT_EQ(got.substr(0, c.message_prefix.size()), c.message_prefix) << c.what << ": " << got;
    }
  }
  // The file URI case must not have created the database file it names.
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a file appeared beside the import";
  std::filesystem::remove_all(dir);
}

TEST(DdlImport, DeadlineInterruptsALongScript) {
  // Each rename re-checks every table of the schema, so a few thousand tables
  // and renames keep SQLite busy well past the deadline.
  std::string sql;
  for (int i = 0; i < 3000; ++i)
    sql += "CREATE TABLE t" + std::to_string(i) +
           " (a INTEGER PRIMARY KEY, b TEXT CHECK (b <> 'x'), c REFERENCES t0);";
  for (int i = 0; i < 3000; ++i)
    sql += "ALTER TABLE t" + std::to_string(i) + " RENAME TO r" + std::to_string(i) + ";";
  // Six thousand statements in one script; the import must stop them with an interrupt instead of
  // running to the end.
  std::string got = failure(sql);
  // A fast machine can finish before the deadline. Then there is nothing to check, and the test is
  // skipped rather than failed.
  if (got.empty()) GTEST_SKIP() << "the script finished within the deadline on this machine";
  // Interrupted: the deadline stopped it, however long this machine took.
  EXPECT_EQ(got, "error returned from database: (code: 9) interrupted");
}

TEST(DdlImport, NulByteIsRefused) {
  // The length is passed explicitly so the string keeps the embedded NUL, which a C-string
  // constructor would stop at. The NUL sits inside a comment and is still refused.
  EXPECT_EQ(failure(std::string("CREATE TABLE a (x); -- \0\nCREATE TABLE b (y)", 42)),
            "SQL input contains a NUL character");
}

namespace {

// Removes every space from expression parts. The import joins tokens with blanks and the live read
// keeps the source text, so only blank-free forms compare equal.
json without_blanks(json parts) {
  for (auto& p : parts) {
    if (!p.contains("expression")) continue;
    std::string e = p["expression"].get<std::string>();
    e.erase(std::remove(e.begin(), e.end(), ' '), e.end());
    p["expression"] = e;
  }
  return parts;
}

// What the live read and the DDL import must say alike: every column, check,
// secondary index and what they do not carry (they differ only in how they
// write keys: the live read keeps SQLite's own indexes under their names and
// gives a one-column rowid key an index, and the import writes an index
// expression's tokens apart, "lower ( a )", where the live read keeps the
// text, "lower(a)": blanks are left out of both).
json comparable(const json& schema) {
  // Tables are keyed by name, so their order does not matter. Each remaining index is reduced to
  // [name, parts, unique]. Each notCarried entry becomes an array of table, kind, name and what,
  // and the entries are sorted, so the two readers may list them in any order. A schema without
  // notCarried counts as having none.
  json out = json::object();
  for (const auto& t : schema["tables"]) {
    json indexes = json::array();
    // Indexes of CREATE INDEX: the others are keys each reader writes its own way.
    for (const auto& ix : t["indexes"])
      if (ix.contains("name") && !ix["name"].get<std::string>().starts_with("sqlite_autoindex_"))
        indexes.push_back({ix["name"], without_blanks(ix["parts"]), ix["unique"]});
    out[t["name"].get<std::string>()] = {
        {"columns", t["columns"]}, {"checks", t["checks"]}, {"indexes", indexes}};
  }
  json unheld = schema.value("notCarried", json::array());
  for (auto& n : unheld) n = {n["table"], n["kind"], n["name"], n["what"]};
  std::sort(unheld.begin(), unheld.end());
  out["notCarried"] = unheld;
  return out;
}

// The live read of a database that `sql` built.
json live_read(const std::string& sql) {
  // A fresh in-memory database each time, so scripts cannot see each other's tables. EXPECT rather
  // than ASSERT lets the database still be closed after a failure.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // Only the "main" schema is read, matching where the import builds its tables.
  json live = json::parse(quarvel::introspect::schema_json(quarvel::introspect::sqlite::read(db, {"main"})));
  sqlite3_close(db);
  return live;
}

}  // namespace

TEST(DdlImport, AgreesWithTheLiveRead) {
  // Each script one raw literal: adjacent literals read as a missing comma.
  const std::vector<std::string> scripts = {
      R"(CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT DEFAULT NULL, b BOOLEAN DEFAULT TRUE,
         c TEXT DEFAULT 'it''s', d REAL DEFAULT -1.5, e BLOB DEFAULT X'00ff', f INT DEFAULT (1 + 2),
         g TEXT DEFAULT CURRENT_TIMESTAMP))",
      "CREATE TABLE t (id integer PRIMARY KEY AUTOINCREMENT NOT NULL, n INT)",
      "CREATE TABLE t (id INT PRIMARY KEY, n INTEGER)",
      "CREATE TABLE t (k TEXT, n INTEGER, PRIMARY KEY (k, n)) WITHOUT ROWID",
      R"(CREATE TABLE domains (id INTEGER PRIMARY KEY, name VARCHAR(255) NOT NULL COLLATE NOCASE,
         type TEXT NOT NULL ON CONFLICT FAIL CHECK (type IN ('a', 'b')),
         CONSTRAINT short CHECK (length(name) < 64));
       CREATE UNIQUE INDEX name_index ON domains (name);
       CREATE INDEX by_type ON domains (type DESC) WHERE type <> 'a')",
      R"(CREATE TABLE p (id INTEGER PRIMARY KEY);
       CREATE TABLE c (p_id INT REFERENCES p DEFERRABLE INITIALLY DEFERRED, twice INT AS (p_id * 2) STORED,
         UNIQUE (p_id) ON CONFLICT IGNORE) STRICT)",
  };
  for (const auto& sql : scripts) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(comparable(sqlite_ddl_to_schema(sql)), comparable(live_read(sql)));
  }
}

// Every form of SQLite's grammar is carried or listed as not carried, by the
// live read and the import alike.
TEST(DdlImport, EveryFormOfTheGrammarIsCarriedOrListed) {
  // The shared form list supplies each grammar form's SQL. `expect_form_read` checks the live
  // read, and the import must then match the live read after reduction.
  for (const auto& f : quarvel::testing::dialect_forms("sqlite")) {
    SCOPED_TRACE(f.form);
    json live = live_read(f.sql);
    quarvel::testing::expect_form_read(f, live);
    EXPECT_EQ(comparable(sqlite_ddl_to_schema(f.sql)), comparable(live));
  }
}
