#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dialects/mysql.hpp"
#include "dialects/postgres.hpp"
#include "dialects/sqlite.hpp"

using namespace quarvel::dialects;

// A column numbers its rows only through the sequence it owns, so the reader
// must find the sequence a default draws from, in every form the catalog
// deparses, and nothing in a default that does more than draw from it.
TEST(PostgresDialect, SequenceADefaultDrawsFrom) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"nextval('users_seq'::regclass)", "users_seq"},
      {"  nextval('crm.users_seq'::regclass)  ", "crm.users_seq"},
      // nextval('free_seq'::text), as the catalog gives it back.
      {"nextval(('free_seq'::text)::regclass)", "free_seq"},
      {"nextval('\"Odd\"''s'::regclass)", "\"Odd\"'s"},
      {"nextval('s'::regclass) + 1", std::nullopt},
      {"(nextval('s'::regclass))::text", std::nullopt},
      {"nextval('s'::regclass)::text", std::nullopt},
      {"currval('s'::regclass)", std::nullopt},
      {"nextval('s'::regclass", std::nullopt},
      {"nextval('s", std::nullopt},
      {"nextval(s)", std::nullopt},
      {"'nextval(''s'')'::text", std::nullopt},
  };
  for (const auto& [expression, sequence] : cases)
    EXPECT_EQ(postgres::nextval_sequence(expression), sequence) << expression;
}

// What a table or a column says of its collation beyond what holds it.
TEST(MysqlDialect, CollationClauses) {
  EXPECT_EQ(mysql::collation_clause("utf8mb4_bin", "utf8mb4_general_ci"), "COLLATE utf8mb4_bin");
  EXPECT_EQ(mysql::collation_clause("latin1_swedish_ci", "utf8mb4_general_ci"),
            "CHARACTER SET latin1 COLLATE latin1_swedish_ci");
  EXPECT_EQ(mysql::collation_clause("binary", "utf8mb4_general_ci"), "CHARACTER SET binary COLLATE binary");
  EXPECT_EQ(mysql::key_text("a`b", "10", true), "`a``b`(10) DESC");
}

// A partitioned table's PARTITION BY, as the SQL-file import writes it from a dump of the same text.
TEST(MysqlDialect, PartitionsOfShowCreateTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE TABLE `t` (\n  `a` int(11) DEFAULT NULL COMMENT 'PARTITION BY x'\n) ENGINE=InnoDB DEFAULT "
       "CHARSET=utf8mb4\n PARTITION BY HASH (`a`)\nPARTITIONS 4",
       "PARTITION BY HASH (`a`) PARTITIONS 4"},
      {"CREATE TABLE `r` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=InnoDB\n PARTITION BY RANGE "
       "(`a`)\n(PARTITION "
       "`p0` VALUES LESS THAN (10) COMMENT = 'a  b' ENGINE = InnoDB,\n PARTITION `p1` VALUES LESS THAN "
       "MAXVALUE "
       "ENGINE = InnoDB)",
       "PARTITION BY RANGE (`a`) (PARTITION `p0` VALUES LESS THAN (10) COMMENT = 'a  b' ENGINE = InnoDB, "
       "PARTITION `p1` VALUES LESS THAN MAXVALUE ENGINE = InnoDB)"},
      {"CREATE TABLE `n` (\n  `partition` int(11) DEFAULT NULL\n) ENGINE=InnoDB", ""},
  };
  for (const auto& [text, partitions] : cases)
    EXPECT_EQ(mysql::create_table_text(text).partitions, partitions);
}

namespace {

std::vector<std::string> listed(const sqlite::TableText& text) {
  std::vector<std::string> out;
  for (const auto& u : text.unheld) out.push_back(u.kind + "|" + u.name + "|" + u.what);
  return out;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// table_text reads most texts without tokenizing them whole: what it lists
// must be what the walk over every token lists, for each text, in either
// case, and for every prefix of it (unclosed groups, cut words).
TEST(SqliteDialect, TableTextListsWhatTheWalkOverEveryTokenLists) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"CREATE TABLE t (id INTEGER PRIMARY KEY, code VARCHAR(120) NOT NULL, amount NUMERIC(12,2) DEFAULT 0)",
       {}},
      {"CREATE TABLE t (\n  a INT,\n  CONSTRAINT t_a_ok CHECK (a >= 0),\n  CONSTRAINT t_u UNIQUE (a)\n)",
       {"check|t_a_ok|CHECK (a >= 0)"}},
      {"CREATE TABLE t (a INT CHECK(a IN (1,2,3)) NOT NULL, b INT check ( b != a ))",
       {"check|a|CHECK (a IN (1,2,3))", "check|b|CHECK (b != a)"}},
      {"CREATE TABLE t (a INT CONSTRAINT u UNIQUE CHECK (a > 0), CHECK (a < 9))",
       {"check|u|CHECK (a > 0)", "check||CHECK (a < 9)"}},
      {"CREATE TABLE t (a TEXT COLLATE NOCASE, b TEXT)", {"column|a|COLLATE NOCASE"}},
      {"CREATE TABLE t (a INT, b INT GENERATED ALWAYS AS (a * 2) STORED, c INT AS (abs(a)))",
       {"column|b|GENERATED ALWAYS AS (a * 2) STORED", "column|c|GENERATED ALWAYS AS (abs(a)) VIRTUAL"}},
      {"CREATE TABLE t (a INT PRIMARY KEY ON CONFLICT REPLACE, b INT UNIQUE ON CONFLICT IGNORE)",
       {"column|a|ON CONFLICT REPLACE", "column|b|ON CONFLICT IGNORE"}},
      {"CREATE TABLE t (a INT REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED, b INT REFERENCES p(id) NOT "
       "DEFERRABLE INITIALLY DEFERRED, FOREIGN KEY (a) REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)",
       {"column|a|DEFERRABLE INITIALLY DEFERRED", "table||DEFERRABLE INITIALLY DEFERRED"}},
      {"CREATE TABLE t (a INT PRIMARY KEY, b INT) WITHOUT ROWID, STRICT",
       {"table||WITHOUT ROWID", "table||STRICT"}},
      {"CREATE VIRTUAL TABLE v USING fts5(a, b)", {"table||USING fts5(a, b)"}},
      // Words that only look like the listed ones, and listed words nested in a group.
      {"CREATE TABLE t (as_of INT, checks INT, collated INT, a$s INT, d INT DEFAULT (CAST(1 AS TEXT)))", {}},
      {"CREATE TABLE t (a INT DEFAULT (abs(-1)), b TEXT DEFAULT ('x'), c INT CHECK ((a) > (b)))",
       {"check|c|CHECK ((a) > (b))"}},
      // Quotes, comments and brackets that hold commas, parentheses and listed words.
      {"CREATE TABLE \"check\" (\"a,b\" INT CHECK (\"a,b\" > 0), [c(d] TEXT COLLATE RTRIM, `e)` INT)",
       {"check|a,b|CHECK (\"a,b\" > 0)", "column|c(d|COLLATE RTRIM"}},
      {"CREATE TABLE t (a TEXT DEFAULT 'CHECK (x), y', b INT -- as, (\n, c INT /* CHECK ( */ CHECK (c > 1))",
       {"check|c|CHECK (c > 1)"}},
      {"CREATE TABLE t (a INT, b INT -- trailing, comment\n)", {}},
      {"CREATE TABLE t (a INT -- x, CHECK (a > 0)\n, b INT)", {}},
      {"CREATE TABLE t (a INT, b INT /* , CHECK (b > 0) */)", {}},
      {"CREATE TABLE t (a TEXT DEFAULT ',CHECK (1)', \"b,CHECK (2)\" INT, [c,CHECK (3)] INT)", {}},
      {"CREATE TABLE t (a JSON CHECK (a ->> '$.x' > 1), b INT CHECK (b <> 1 OR b == 2))",
       {"check|a|CHECK (a ->> '$.x' > 1)", "check|b|CHECK (b <> 1 OR b == 2)"}},
      // Names beyond ASCII, a byte-order mark where a token starts, bytes that are not UTF-8.
      {"CREATE TABLE t (\xC3\xA4 INT CHECK (\xC3\xA4 > 0), \xC3\xB6 TEXT)",
       {"check|\xC3\xA4|CHECK (\xC3\xA4 > 0)"}},
      {"CREATE TABLE t (a INT,\xEF\xBB\xBF CHECK (a > 0), \xEF\xBB\xBF"
       "CHECK (a < 9))",
       {"check||CHECK (a > 0)", "check||CHECK (a < 9)"}},
      {"CREATE TABLE t (a\xFF INT CHECK (a > 0))", {"table||CREATE TABLE t (a\xFF INT CHECK (a > 0))"}},
      {"CREATE TABLE t (a\xFF INT, b INT)", {"table||CREATE TABLE t (a\xFF INT, b INT)"}},
      // A parameter's digits glued to a word, a blank run with a form feed and tabs.
      {"CREATE TABLE t (a INT DEFAULT ?1AS)", {}},
      {"CREATE TABLE t (\ta INT\f,\r\n b INT CHECK(b>0)\t)", {"check|b|CHECK (b>0)"}},
      {"CREATE TABLE t (a INT)", {}},
      {"CREATE TABLE t", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(listed(sqlite::table_text(text)), expected) << text;
    for (const std::string& variant : {text, lower(text)}) {
      for (std::size_t n = 0; n <= variant.size(); ++n) {
        const std::string prefix = variant.substr(0, n);
        ASSERT_EQ(listed(sqlite::table_text(prefix)), listed(sqlite::table_text_walked(prefix))) << prefix;
      }
    }
  }
}
