#pragma once
// What a PostgreSQL text reaches as far as the text itself shows: the read-only
// check of one query (SQL text handed to functions that run it checked as a
// query of its own), and the names that only the catalog can answer for —
// relations read, functions called, operators and types used. The same
// reading serves the bodies of functions the catalog leads to.
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::sql {

inline constexpr const char* kOutsideCall =
    "Functions that act outside the read-only transaction are not supported";
inline constexpr const char* kRunTimeSql = "Functions that run SQL given at run time are not supported";

// A name as the server folds it; `schema` is empty when unqualified.
struct Name {
  std::string schema;
  std::string name;
  bool operator==(const Name&) const = default;
};

struct References {
  std::vector<Name> relations;
  std::vector<Name> functions;  // calls, and attribute notation (t.f may call f(t))
  std::vector<Name> operators;
  std::vector<Name> types;  // cast targets and other type names
  void merge(References other);
  bool empty() const;
};

// One read-only PostgreSQL query: exactly one SELECT (or WITH, VALUES, set
// operation) that writes nothing and calls no function that acts outside the
// transaction; SQL text given to a function that runs it must be a literal
// query, checked the same way. Throws Error Db with the refusal's sentence.
References postgres_query(std::string_view sql);

// The body of a LANGUAGE sql function: its statements read (writes are left
// to the read-only transaction), any other statement refused, calls checked
// as in a query.
References postgres_sql_body(std::string_view body);

// Text the server wrote from its catalog (a view's query, a function's
// definition with its parameters' defaults, a policy's or a domain's check
// as "SELECT <expression>"): every statement walked, whatever its kind.
References postgres_catalog_text(std::string_view text);

// The body of a PL/pgSQL function, read by its tokens: dynamic SQL (EXECUTE)
// and calls of refused or SQL-running functions are refused; every name that
// may call a function, read a relation or name a type is collected.
References plpgsql_body(std::string_view body);

}  // namespace quarvel::sql
