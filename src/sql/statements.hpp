#pragma once
// Whole statements of a script: the read-only check of the data tab and the
// split of a migration script, both standing on the dialect's tokens.
#include <string>
#include <string_view>
#include <vector>

#include "sql/postgres_reach.hpp"
#include "sql/tokens.hpp"

namespace quarvel::sql {

// What a MySQL query leaves for the catalog to check: the tables and views it
// reads (by their name's parts), and the type names it calls like functions
// (CAST(x AS DECIMAL(10, 2))), which a stored function of that name would
// answer in their place.
struct MysqlReferences {
  std::vector<std::vector<std::string>> tables;
  std::vector<std::string> type_words;
};

// What a validated query names for the catalog to check, by engine (SQLite
// leaves nothing).
struct QueryNames {
  References postgres;
  MysqlReferences mysql;
};

// Accepts exactly one read-only query statement (SELECT, WITH ... SELECT,
// VALUES, a set operation or a parenthesised query); otherwise throws Error
// kind Db with the refusal's sentence. MySQL queries call built-in functions
// of the allow-list only (sql/allowed.hpp).
QueryNames validate(std::string_view sql, Dialect dialect, LexMode mode = {});

// A MySQL view's definition as the server keeps it, read as a query is:
// throws Error Db when it is not one query or calls what is not admitted.
MysqlReferences mysql_view_names(std::string_view definition, LexMode mode = {});

// The statement texts of a script, each an exact slice of the input from its
// first token to its last (comments after it kept), without the blanks around
// it or its semicolon: nothing is trimmed by character, so what runs is what
// the checks read. Empty statements are dropped.
std::vector<std::string> split_statements(std::string_view sql, Dialect dialect, LexMode mode = {});

// The one statement of a text, from its first token to the end of its last:
// the blanks, comments and empty statements around it dropped and nothing
// else, so the server reads the tokens the validation read (a trim of
// Unicode white space would cut into an identifier that ends in one). Db
// "Exactly one SQL statement is required" when the text holds none or more.
std::string_view sole_statement(std::string_view sql, Dialect dialect, LexMode mode = {});

}  // namespace quarvel::sql
