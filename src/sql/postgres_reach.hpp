#pragma once
// What a PostgreSQL text names for the catalog to answer for: relations read,
// functions called (attribute notation included), operators, types, operator
// classes and collations. The user's query passes the token rules first; the
// texts of the catalog (views, checks, policies, index and statistics
// definitions, function definitions with their bodies) are read by the same
// walk. Only known syntax is walked: any construct outside it is refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::sql {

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
  std::vector<Name> types;        // cast targets, column and parameter types
  std::vector<Name> array_types;  // types written with [] (their arrays are used)
  std::vector<Name> opclasses;
  std::vector<Name> collations;
  void merge(References other);
  bool empty() const;
};

// Why a catalog text or a function's definition is not admitted; the catalog
// check names the object it came from.
struct Unadmitted {
  enum class Why { NotAQuery, DynamicSql, Unreadable, Construct } why;
  std::string construct;  // the syntax refused, for Construct
};

// The sentence of a refusal of `object` (such as "function public.f()").
std::string refusal_text(const Unadmitted& u, std::string_view object);

// One read-only PostgreSQL query: the token rules (no INTO, one statement, a
// query), then its names. Throws Error Db with the refusal's sentence.
References postgres_query(std::string_view sql);

// Text the server wrote from its catalog: a view's query, "SELECT <expr>" of
// a check, a policy or a domain constraint, an index's or statistics
// object's definition, a partition key as "CREATE TABLE x () PARTITION BY
// ...". Throws Unadmitted.
References postgres_catalog_text(std::string_view text);

// pg_get_functiondef of a LANGUAGE sql or plpgsql function: its parameters'
// defaults and its body, which may only read. Throws Unadmitted.
References postgres_function(std::string_view definition);

// The names of one statement of a migration, whatever its kind (its shape
// is the checker's to judge); none when it does not parse.
std::optional<References> postgres_statement_names(std::string_view text);

// The parts of a qualified name written as PostgreSQL reads a regclass
// literal ('s.t', '"My Schema".t'): unquoted parts folded to lower case,
// quoted ones kept with doubled quotes undone. None when it does not read.
std::optional<std::vector<std::string>> regclass_parts(std::string_view text);

}  // namespace quarvel::sql
