#pragma once
// The statement parser for MySQL and SQLite text (PostgreSQL text goes to the
// server's own parser). It knows the query grammar in full and other
// statements only by their first words: enough to count statements and to
// tell a query from everything else. What differs between the two engines is
// each one's QueryGrammar (sql/grammar.hpp).
#include <string>
#include <string_view>
#include <vector>

#include "sql/tokens.hpp"

namespace quarvel::sql::detail {

struct ParseFailure {};

struct Statement {
  bool query = false;
  // MySQL: the unquoted names called, as written; the names called that only
  // a stored routine can have (quoted or qualified), joined with "."; the
  // tables and views read, by their name's parts.
  std::vector<std::string> calls;
  std::vector<std::string> stored_calls;
  std::vector<std::vector<std::string>> tables;
};

// One entry per non-empty statement; throws ParseFailure.
std::vector<Statement> parse_statements(std::string_view sql, const std::vector<Token>& tokens,
                                        Dialect dialect);

}  // namespace quarvel::sql::detail
