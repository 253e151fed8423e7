#pragma once
// Where a statement leads beyond its text, followed through the catalog of
// its own session, and every function found there judged by the allow-list
// of sql/allowed.hpp by what runs: its language and symbol, or, for SQL and
// PL/pgSQL, a body whose own reach passes the same rule.
//
// PostgreSQL: from the functions, operators, types, operator classes and
// relations a text names, the walk follows operators to their functions and
// to those of their commutators, negators and estimators; types to their
// input, output and subscript functions, their element, base, range and
// column types, their default btree and hash operator classes, the implicit
// and assignment casts from them (and every cast to a type named), domain
// checks and, for text search, the parsers and dictionaries; operator
// classes to their families' support functions and operators and access
// methods; functions to their planner support, aggregate support and
// definitions; relations to their columns' types, table and index access
// methods, index expressions, predicates and operator classes, statistics
// expressions, checks, partition keys, row-level security policies, child
// tables and, for views, their query. A foreign table is refused.
//
// MySQL: the tables and views a query reads; a view's definition is read as
// a query is, and a table's storage engine must be one that reads the
// server's own files.
#include "base/error.hpp"
#include "base/wait.hpp"
#include "sql/allowed.hpp"
#include "sql/statements.hpp"

namespace quarvel::engines::postgres {
class Connection;
}
namespace quarvel::engines::mysql {
class Connection;
}

namespace quarvel::query {

// A refusal of what a statement reaches: an Error of kind Db whose message
// names what was refused.
class Unreached : public Error {
 public:
  explicit Unreached(std::string message) : Error(ErrorKind::Db, std::move(message)) {}
};

// Throws Unreached, or Error when the catalog cannot be read; otherwise
// returns. Run inside the transaction the statement runs in. The walk's
// statements are deallocated before it returns, or, with `keep` and when it
// admits the statement, left for the caller's next pipeline to deallocate
// (engines::postgres::fetch does).
void check_reach(engines::postgres::Connection& conn, const sql::References& refs, const Bound& bound,
                 sql::Purpose purpose = sql::Purpose::Read, bool keep = false);
void check_reach(engines::mysql::Connection& conn, const sql::MysqlReferences& refs, const Bound& bound);

}  // namespace quarvel::query
