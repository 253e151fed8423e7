#pragma once
// The statement parser for MySQL and SQLite text (PostgreSQL text goes to the
// server's own parser). It knows the query grammar in full and other
// statements only by their first words: enough to count statements and to
// tell a query from everything else.
#include <string_view>
#include <vector>

#include "sql/tokens.hpp"

namespace quarvel::sql::detail {

struct ParseFailure {};

struct Statement {
  bool query = false;
};

// One entry per non-empty statement; throws ParseFailure.
std::vector<Statement> parse_statements(std::string_view sql, const std::vector<Token>& tokens,
                                        Dialect dialect);

}  // namespace quarvel::sql::detail
