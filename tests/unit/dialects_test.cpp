#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dialects/mysql.hpp"
#include "dialects/postgres.hpp"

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
