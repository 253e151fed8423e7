#pragma once
// Where a PostgreSQL query leads beyond its text: views and what they
// depend on, the bodies of SQL functions, functions behind operators, casts,
// domain checks and row-level security policies, the children of inherited
// and partitioned tables. Followed through the catalog of the query's own
// read-only session, and refused when they reach a function that acts
// outside the transaction, a foreign table, SQL run from text the check
// cannot see, or a function whose body cannot be read and may change things.
#include "base/wait.hpp"
#include "sql/postgres_reach.hpp"

namespace quarvel::engines::postgres {
class Connection;
}

namespace quarvel::query {

// Throws Error Db with the refusal's sentence; otherwise returns.
void check_reach(engines::postgres::Connection& conn, const sql::References& refs, const Bound& bound);

}  // namespace quarvel::query
