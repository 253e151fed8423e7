#pragma once
// The only gate between a migration script and a writable session: a script
// is admitted only when every statement has one of the shapes that the
// page's ALTER-script generator writes for the engine. Pure: no state, no
// database.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sql/dialect.hpp"
#include "sql/postgres_reach.hpp"
#include "sql/tokens.hpp"

namespace quarvel::migrate {

using Kind = sql::Dialect;

// An admitted script: the statement texts to run (markers and SQLite pragmas
// left out) and, strictly ascending, the statement counts at which its
// transaction blocks end; never empty, the last entry is the total.
struct Migration {
  std::vector<std::string> statements;
  std::vector<std::size_t> block_ends;
  // PostgreSQL: what the statements name, for the catalog to judge before
  // they run (query/reach.hpp).
  sql::References reach;
};

// The schemas a script may reach: those the drift check compared, and the
// one its unqualified names fall into on the target connection (PostgreSQL:
// "public", where the apply's search path points; MySQL: the profile's
// database; SQLite: "main").
struct Scope {
  std::vector<std::string> schemas;
  std::string default_schema;
};

// Throws Error Db with one of the checker's sentences. A statement that names
// a schema outside the scope is refused: a table, index or type qualified by
// it, a function, operator, operator class or collation in it, a sequence or
// regclass literal in it, and an unqualified table, index or type name when
// the default schema is not compared. MySQL calls built-in functions of the
// allow-list only; PostgreSQL's functions are judged in the catalog. `mode`
// is how the target session reads the text (MySQL: its sql_mode's quotes).
Migration migration_statements(std::string_view sql, Kind engine, const Scope& scope, sql::LexMode mode = {});

// Control characters, quoting and comments of the whole text; Error Db
// "SQL contains unsupported quoting, comments or control characters".
void validate_sql_syntax(std::string_view sql, Kind engine);

// The page's screen for a text written into generated SQL unchanged (a
// default, a check, an index part): balanced quotes and parentheses, no
// comment reaching outside it, no statement separator anywhere outside quoted
// runs and comments. `is_type` also limits the characters to those of a type.
bool is_safe_expression(std::string_view text, Kind dialect, bool is_type = false);

}  // namespace quarvel::migrate
