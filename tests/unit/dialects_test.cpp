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
