/*
 * Checks the row helpers the readers share. `pg_array` turns PostgreSQL array text into cells and
 * `pg_array_literal` writes names back into that form. The typed cell readers throw a `Db` error
 * with one generic message for any null, malformed or missing cell. `referential_action` maps
 * PostgreSQL's one-letter action codes to their names.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "introspect/postgres.hpp"
#include "introspect/rows.hpp"

using namespace quarvel;
using namespace quarvel::introspect;

// A bare `NULL` becomes a null cell, while a quoted `"NULL"` stays text. Quoting keeps commas,
// backslashes and escaped double quotes inside one element.
TEST(PgRows, ArrayText) {
  struct Case {
    std::string literal;
    std::vector<Cell> items;
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {"{a}", {"a"}},
      {"{a,b,NULL}", {"a", "b", std::nullopt}},
      {R"J({"lower(email::text)","a,b","say \"hi\"","back\\slash","NULL",""})J",
       {"lower(email::text)", "a,b", "say \"hi\"", "back\\slash", "NULL", ""}},
      {"{é名,x y}", {"é名", "x y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pg_array(c.literal), c.items) << c.literal;
  // These are rejected: no braces, an unclosed brace or quote, empty unquoted elements before or
  // after a comma, and a quote inside an unquoted element.
  for (std::string bad : {"", "{", "a,b", "{\"open}", "{a,}", "{,a}", "{a\"b}"}) {
    EXPECT_THROW(pg_array(bad), Error) << bad;
  }
  // What the reader sends as $1 reads back the same.
  std::vector<std::string> names = {"public", "we\"ird", "back\\slash", "a,b", "{x}", ""};
  std::vector<Cell> back;
  for (auto& n : names) back.emplace_back(n);
  // The names include quotes, backslashes, commas, braces and an empty name, and all come back
  // unchanged through literal then parse.
  EXPECT_EQ(pg_array(pg_array_literal(names)), back);
  EXPECT_EQ(pg_array_literal({}), "{}");
}

TEST(PgRows, TypedCells) {
  // The row has seven cells, so index 7 below is one past its end.
  Row row = {"t", "f", std::nullopt, "42", "-9223372036854775808", "x", "1.5"};
  EXPECT_TRUE(pg_boolean(row, 0));
  EXPECT_FALSE(pg_boolean(row, 1));
  EXPECT_EQ(pg_optional_boolean(row, 2), std::nullopt);
  EXPECT_EQ(integer(row, 3), 42);
  // The most negative 64-bit value parses without overflow.
  EXPECT_EQ(integer(row, 4), INT64_MIN);
  // A null or `"x"` read as a boolean, `"1.5"` read as an integer, a null read as text, and an
  // index past the row all throw.
  for (auto read : std::vector<std::function<void()>>{[&] { pg_boolean(row, 2); },
                                                      [&] { pg_boolean(row, 5); }, [&] { integer(row, 6); },
                                                      [&] { text(row, 2); }, [&] { text(row, 7); }}) {
    try {
      read();
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(e.to_json(), nlohmann::json({{"kind", "Db"}, {"message", "Database operation failed"}}));
    }
  }
}

TEST(PgRows, ReferentialActions) {
  // Only the five single letters map to named actions. Unknown, empty and longer codes all fall
  // back to `"no action"`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"c", "cascade"},   {"n", "set null"},  {"r", "restrict"}, {"d", "set default"},
      {"a", "no action"}, {"x", "no action"}, {"", "no action"}, {"cc", "no action"},
  };
  for (const auto& [code, action] : cases) EXPECT_EQ(postgres::referential_action(code), action) << code;
}
