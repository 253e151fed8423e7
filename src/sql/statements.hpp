#pragma once
// Whole statements of a script: the read-only check of the data tab and the
// split of a migration script, both standing on the dialect's tokens.
#include <string>
#include <string_view>
#include <vector>

#include "sql/postgres_reach.hpp"
#include "sql/tokens.hpp"

namespace quarvel::sql {

// Accepts exactly one read-only query statement (SELECT, WITH ... SELECT,
// VALUES, a set operation or a parenthesised query); otherwise throws Error
// kind Db with the refusal's sentence. For PostgreSQL it also refuses calls
// that act outside the transaction, checks SQL text handed to functions that
// run it, and answers what the query names for the catalog to check
// (empty for the other engines).
References validate(std::string_view sql, Dialect dialect, LexMode mode = {});

// The statement texts of a script, each an exact slice of the input trimmed of
// white space and without its semicolon; empty statements are dropped.
std::vector<std::string> split_statements(std::string_view sql, Dialect dialect, LexMode mode = {});

}  // namespace quarvel::sql
