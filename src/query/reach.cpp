#include "query/reach.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "engines/postgres/connection.hpp"
#include "sql/functions.hpp"

namespace quarvel::query {

namespace {

using json = nlohmann::json;
using sql::kOutsideCall;
using sql::kRunTimeSql;

// Objects followed before the check gives up and refuses: far beyond what a
// real schema's views and functions reach.
constexpr std::size_t kMaxObjects = 20'000;

[[noreturn]] void refuse(const char* message) { throw Error::db(message); }

// Names to objects. Unqualified names count in every schema of the search
// path (`a` false) or, for the bodies of functions, whose search path is
// their caller's or their own, in every schema. What the server's own
// catalog defines is left out: it is checked by name in the text. Also the
// functions of user-defined casts that apply without being written.
constexpr const char* kResolve = R"SQL(
WITH r AS (SELECT * FROM pg_catalog.jsonb_to_recordset($1::pg_catalog.jsonb) AS x(k text, s text, n text, a boolean)),
path AS (SELECT n.oid FROM pg_catalog.pg_namespace n
         WHERE n.nspname = ANY (pg_catalog.current_schemas(true)) OR n.oid = pg_catalog.pg_my_temp_schema()),
rn AS (SELECT r.k, r.n, ns.oid AS nsp FROM r JOIN pg_catalog.pg_namespace ns
         ON CASE WHEN r.s <> '' THEN ns.nspname = r.s WHEN r.a THEN true ELSE ns.oid IN (SELECT oid FROM path) END
       WHERE ns.nspname <> 'pg_catalog')
SELECT 'r', c.oid::text FROM rn JOIN pg_catalog.pg_class c ON c.relname = rn.n AND c.relnamespace = rn.nsp
  WHERE rn.k = 'r'
UNION ALL SELECT 'f', p.oid::text FROM rn JOIN pg_catalog.pg_proc p ON p.proname = rn.n AND p.pronamespace = rn.nsp
  WHERE rn.k = 'f'
UNION ALL SELECT 'f', o.oprcode::pg_catalog.oid::text FROM rn
  JOIN pg_catalog.pg_operator o ON o.oprname = rn.n AND o.oprnamespace = rn.nsp
  WHERE rn.k = 'o' AND o.oprcode <> 0
UNION ALL SELECT 't', t.oid::text FROM rn JOIN pg_catalog.pg_type t ON t.typname = rn.n AND t.typnamespace = rn.nsp
  WHERE rn.k IN ('f', 't')
UNION ALL SELECT 'f', c.castfunc::text FROM pg_catalog.pg_cast c
  JOIN pg_catalog.pg_type t ON t.oid = c.casttarget JOIN pg_catalog.pg_namespace tn ON tn.oid = t.typnamespace
  JOIN r ON r.k = 't' AND t.typname = r.n AND (r.s = '' OR tn.nspname = r.s)
  JOIN pg_catalog.pg_proc p ON p.oid = c.castfunc
  WHERE p.pronamespace <> 'pg_catalog'::pg_catalog.regnamespace
UNION ALL SELECT 'f', c.castfunc::text FROM pg_catalog.pg_cast c JOIN pg_catalog.pg_proc p ON p.oid = c.castfunc
  WHERE c.castcontext IN ('i', 'a') AND p.pronamespace <> 'pg_catalog'::pg_catalog.regnamespace
)SQL";

// What a set of functions, relations and types leads to, and the facts the
// decision needs about each function and relation: what functions depend on
// (their parameters' defaults, a BEGIN ATOMIC body, an aggregate's support
// functions), what views' rules and tables' policies use, a table's
// children, a domain's checks and base type, an array's element type. The
// catalog records no dependency on the server's own functions, so the texts
// that may call them come too ('X'): views' queries, policies' and domains'
// checks, and the definitions of functions (their parameters' defaults and
// BEGIN ATOMIC bodies), which are read as the query itself is.
constexpr const char* kExpand = R"SQL(
WITH x AS (SELECT $1::pg_catalog.jsonb AS j),
f AS (SELECT pg_catalog.jsonb_array_elements_text(j -> 'f')::pg_catalog.oid AS oid FROM x),
r AS (SELECT pg_catalog.jsonb_array_elements_text(j -> 'r')::pg_catalog.oid AS oid FROM x),
t AS (SELECT pg_catalog.jsonb_array_elements_text(j -> 't')::pg_catalog.oid AS oid FROM x),
deps AS (
  SELECT d.refclassid, d.refobjid FROM pg_catalog.pg_depend d
    WHERE d.classid = 'pg_catalog.pg_proc'::pg_catalog.regclass AND d.objid IN (SELECT oid FROM f) AND d.deptype = 'n'
  UNION ALL SELECT d.refclassid, d.refobjid FROM pg_catalog.pg_rewrite w JOIN pg_catalog.pg_depend d
    ON d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass AND d.objid = w.oid
    WHERE w.ev_class IN (SELECT oid FROM r) AND d.deptype = 'n' AND d.refobjid <> w.ev_class
  UNION ALL SELECT d.refclassid, d.refobjid FROM pg_catalog.pg_policy p JOIN pg_catalog.pg_depend d
    ON d.classid = 'pg_catalog.pg_policy'::pg_catalog.regclass AND d.objid = p.oid
    WHERE p.polrelid IN (SELECT oid FROM r) AND d.deptype = 'n'
  UNION ALL SELECT 'pg_catalog.pg_class'::pg_catalog.regclass, i.inhrelid FROM pg_catalog.pg_inherits i
    WHERE i.inhparent IN (SELECT oid FROM r)
  UNION ALL SELECT d.refclassid, d.refobjid FROM pg_catalog.pg_constraint c JOIN pg_catalog.pg_depend d
    ON d.classid = 'pg_catalog.pg_constraint'::pg_catalog.regclass AND d.objid = c.oid
    WHERE c.contypid IN (SELECT oid FROM t) AND d.deptype = 'n'
  UNION ALL SELECT 'pg_catalog.pg_type'::pg_catalog.regclass, ty.typbasetype FROM pg_catalog.pg_type ty
    WHERE ty.oid IN (SELECT oid FROM t) AND ty.typtype = 'd'
  UNION ALL SELECT 'pg_catalog.pg_type'::pg_catalog.regclass, ty.typelem FROM pg_catalog.pg_type ty
    WHERE ty.oid IN (SELECT oid FROM t) AND ty.typcategory = 'A' AND ty.typelem <> 0
)
SELECT 'F', p.oid::text, n.nspname::text, p.proname::text, l.lanname::text, p.provolatile::text,
       p.pronargs::text, CASE WHEN l.lanname IN ('sql', 'plpgsql') THEN p.prosrc END
  FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
  JOIN pg_catalog.pg_language l ON l.oid = p.prolang WHERE p.oid IN (SELECT oid FROM f)
UNION ALL SELECT 'R', c.oid::text, n.nspname::text, c.relname::text, c.relkind::text, NULL, NULL, NULL
  FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
  WHERE c.oid IN (SELECT oid FROM r)
UNION ALL SELECT 'X', NULL, NULL, NULL, NULL, NULL, NULL, pg_catalog.pg_get_viewdef(c.oid)
  FROM pg_catalog.pg_class c WHERE c.oid IN (SELECT oid FROM r) AND c.relkind = 'v'
UNION ALL SELECT 'X', NULL, NULL, NULL, NULL, NULL, NULL, 'SELECT ' || pg_catalog.pg_get_expr(p.polqual, p.polrelid)
  FROM pg_catalog.pg_policy p WHERE p.polrelid IN (SELECT oid FROM r) AND p.polqual IS NOT NULL
UNION ALL SELECT 'X', NULL, NULL, NULL, NULL, NULL, NULL, 'SELECT ' || pg_catalog.pg_get_expr(c.conbin, 0)
  FROM pg_catalog.pg_constraint c WHERE c.contypid IN (SELECT oid FROM t) AND c.conbin IS NOT NULL
UNION ALL SELECT 'X', NULL, NULL, NULL, NULL, NULL, NULL, pg_catalog.pg_get_functiondef(p.oid)
  FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
  WHERE p.oid IN (SELECT oid FROM f) AND p.prokind <> 'a' AND n.nspname NOT IN ('pg_catalog', 'information_schema')
UNION ALL SELECT 'f', d.refobjid::text, NULL, NULL, NULL, NULL, NULL, NULL FROM deps d
  WHERE d.refclassid = 'pg_catalog.pg_proc'::pg_catalog.regclass
UNION ALL SELECT 'f', o.oprcode::pg_catalog.oid::text, NULL, NULL, NULL, NULL, NULL, NULL FROM deps d
  JOIN pg_catalog.pg_operator o ON o.oid = d.refobjid
  WHERE d.refclassid = 'pg_catalog.pg_operator'::pg_catalog.regclass AND o.oprcode <> 0
UNION ALL SELECT 'r', d.refobjid::text, NULL, NULL, NULL, NULL, NULL, NULL FROM deps d
  WHERE d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass
UNION ALL SELECT 't', d.refobjid::text, NULL, NULL, NULL, NULL, NULL, NULL FROM deps d
  JOIN pg_catalog.pg_type ty ON ty.oid = d.refobjid
  WHERE d.refclassid = 'pg_catalog.pg_type'::pg_catalog.regclass
    AND ty.typnamespace <> 'pg_catalog'::pg_catalog.regnamespace
)SQL";

const std::string& cell(const engines::Row& row, std::size_t i) {
  static const std::string empty;
  return i < row.size() && row[i] ? *row[i] : empty;
}

class Reach {
 public:
  Reach(engines::postgres::Connection& conn, const Bound& bound) : conn_(conn), bound_(bound) {}

  // Names of a text to objects. The functions found are `direct` when their
  // calls were seen in a text whose SQL arguments were checked (a query, an
  // SQL function's body), not when only their names were (a PL/pgSQL body).
  void resolve(const sql::References& refs, bool anywhere, bool direct) {
    json items = json::array();
    auto add = [&](const char* kind, const std::vector<sql::Name>& names) {
      for (const auto& n : names)
        if (!n.name.empty()) items.push_back({{"k", kind}, {"s", n.schema}, {"n", n.name}, {"a", anywhere}});
    };
    add("r", refs.relations);
    add("f", refs.functions);
    add("o", refs.operators);
    add("t", refs.types);
    for (const auto& row : conn_.query_params(kResolve, {items.dump()}, bound_)) {
      enqueue(cell(row, 0), cell(row, 1), direct);
    }
  }

  void follow() {
    while (!next_f_.empty() || !next_r_.empty() || !next_t_.empty()) {
      json frontier = {{"f", std::exchange(next_f_, {})},
                       {"r", std::exchange(next_r_, {})},
                       {"t", std::exchange(next_t_, {})}};
      sql::References bodies, plpgsql, catalog_texts;
      for (const auto& row : conn_.query_params(kExpand, {frontier.dump()}, bound_)) {
        const std::string& kind = cell(row, 0);
        if (kind == "F") {
          decide_function(row, bodies, plpgsql);
        } else if (kind == "R") {
          // A foreign table is read through another connection.
          if (cell(row, 4) == "f") refuse(kOutsideCall);
        } else if (kind == "X") {
          catalog_texts.merge(sql::postgres_catalog_text(cell(row, 7)));
        } else {
          enqueue(kind, cell(row, 1), false);
        }
      }
      if (!bodies.empty()) resolve(bodies, true, true);
      // Written by the server for the session's own search path.
      if (!catalog_texts.empty()) resolve(catalog_texts, false, true);
      if (!plpgsql.empty()) resolve(plpgsql, true, false);
    }
  }

 private:
  // `direct` as for `resolve`; the catalog's own links never are.
  void enqueue(const std::string& kind, const std::string& oid, bool direct) {
    if (oid.empty() || oid == "0") return;
    if (kind == "f") {
      (direct ? direct_ : indirect_).insert(oid);
      if (!direct && runs_sql_.count(oid) != 0) refuse(kRunTimeSql);
    }
    auto& seen = kind == "f" ? seen_f_ : kind == "r" ? seen_r_ : seen_t_;
    auto& next = kind == "f" ? next_f_ : kind == "r" ? next_r_ : next_t_;
    if (!seen.insert(oid).second) return;
    if (seen_f_.size() + seen_r_.size() + seen_t_.size() > kMaxObjects) refuse(kOutsideCall);
    next.push_back(oid);
  }

  void decide_function(const engines::Row& row, sql::References& bodies, sql::References& plpgsql) {
    const std::string& oid = cell(row, 1);
    const std::string& schema = cell(row, 2);
    const std::string& name = cell(row, 3);
    const std::string& language = cell(row, 4);
    const std::string& volatility = cell(row, 5);
    std::size_t arguments = std::size_t(std::stoul(cell(row, 6).empty() ? "0" : cell(row, 6)));
    if (sql::acts_outside_transaction(name)) refuse(kOutsideCall);
    // A function that runs SQL text is checked where its call is seen; reached
    // any other way (from a view, a default), its text was never checked.
    if (sql::sql_text_use(name, arguments).kind != sql::SqlText::None) {
      if (direct_.count(oid) == 0 || indirect_.count(oid) != 0) refuse(kRunTimeSql);
      runs_sql_.insert(oid);
    }
    if (schema == "pg_catalog" || schema == "information_schema") return;
    if (language == "sql") {
      if (!cell(row, 7).empty()) bodies.merge(sql::postgres_sql_body(cell(row, 7)));
      return;
    }
    // A body that cannot be read, or is read only by its words, may change
    // things only when the function is volatile.
    if (volatility == "v") refuse(kOutsideCall);
    if (language == "internal" || language == "c") return;
    if (language == "plpgsql") {
      plpgsql.merge(sql::plpgsql_body(cell(row, 7)));
      return;
    }
    refuse(kOutsideCall);
  }

  engines::postgres::Connection& conn_;
  const Bound& bound_;
  std::set<std::string> seen_f_, seen_r_, seen_t_;
  std::set<std::string> direct_, indirect_, runs_sql_;  // functions by how they were reached
  std::vector<std::string> next_f_, next_r_, next_t_;
};

}  // namespace

void check_reach(engines::postgres::Connection& conn, const sql::References& refs, const Bound& bound) {
  Reach reach(conn, bound);
  reach.resolve(refs, false, true);
  reach.follow();
}

}  // namespace quarvel::query
