#include "query/reach.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "engines/mysql/connection.hpp"
#include "engines/postgres/connection.hpp"

namespace quarvel::query {

namespace {

using json = nlohmann::json;

// Objects followed before the check gives up and refuses: several times
// what the server's own catalog holds.
constexpr std::size_t kMaxObjects = 50'000;
constexpr const char* kTooMany = "The statement reaches too many objects to check";

// ---- PostgreSQL ----

// Names to objects. A name counts in the schema it is qualified with, else
// in every schema of the search path (`a` false) or, for the bodies of
// functions, whose search path is their caller's or their own, in every
// schema (`a` true). Kinds: r relation, F function, P operator, T type, A an
// array of a type, c operator class; a function's name may also be a type's
// (int4(x) casts).
constexpr const char* kResolveHead = R"SQL(
WITH r AS (SELECT * FROM pg_catalog.jsonb_to_recordset($1::pg_catalog.jsonb)
             AS x(k text, s text, n text, a boolean, vk text, vo pg_catalog.oid)),
path AS (SELECT n.oid FROM pg_catalog.pg_namespace n
         WHERE n.nspname = ANY (pg_catalog.current_schemas(true)) OR n.oid = pg_catalog.pg_my_temp_schema()),
rn AS (SELECT r.k, r.n, r.vk, r.vo, ns.oid AS nsp FROM r JOIN pg_catalog.pg_namespace ns
         ON CASE WHEN r.s <> '' THEN ns.nspname = r.s WHEN r.a THEN true ELSE ns.oid IN (SELECT oid FROM path) END)
)SQL";
// The statement's parts, each for the kinds of names it reads: a statement
// of just the parts its names need, which costs the server less to plan
// than all of them (a first statement's plan is the costliest of a walk).
struct ResolvePart {
  const char* kinds;
  const char* sql;
};
constexpr ResolvePart kResolveParts[] = {
    {"r", R"SQL(SELECT 'r', c.oid::pg_catalog.text, rn.vk, rn.vo::pg_catalog.text FROM rn
  JOIN pg_catalog.pg_class c ON c.relname = rn.n AND c.relnamespace = rn.nsp WHERE rn.k = 'r')SQL"},
    {"F", R"SQL(SELECT 'F', p.oid::pg_catalog.text, rn.vk, rn.vo::pg_catalog.text FROM rn
  JOIN pg_catalog.pg_proc p ON p.proname = rn.n AND p.pronamespace = rn.nsp WHERE rn.k = 'F')SQL"},
    {"P", R"SQL(SELECT 'P', o.oid::pg_catalog.text, rn.vk, rn.vo::pg_catalog.text FROM rn
  JOIN pg_catalog.pg_operator o ON o.oprname = rn.n AND o.oprnamespace = rn.nsp WHERE rn.k = 'P')SQL"},
    {"FT", R"SQL(SELECT 'T', t.oid::pg_catalog.text, rn.vk, rn.vo::pg_catalog.text FROM rn
  JOIN pg_catalog.pg_type t ON t.typname = rn.n AND t.typnamespace = rn.nsp WHERE rn.k IN ('F', 'T'))SQL"},
    {"A", R"SQL(SELECT 'T', t.typarray::pg_catalog.text, rn.vk, rn.vo::pg_catalog.text FROM rn
  JOIN pg_catalog.pg_type t ON t.typname = rn.n AND t.typnamespace = rn.nsp WHERE rn.k = 'A')SQL"},
    {"c", R"SQL(SELECT 'c', oc.oid::pg_catalog.text, rn.vk, rn.vo::pg_catalog.text FROM rn
  JOIN pg_catalog.pg_opclass oc ON oc.opcname = rn.n AND oc.opcnamespace = rn.nsp WHERE rn.k = 'c')SQL"},
};

// One round of the walk: from the objects of the frontier to what they lead
// to, with the object each was reached from. Frontier kinds: F a function
// called (its argument and result types count) and f one that machinery
// calls, P an operator written and o one that machinery uses, T a type named
// (the casts to it count) and t one that values have, r a relation read, c
// an operator class, m an operator family. Each branch reads the sets it
// names in braces, as arrays of oids: {F} and {P} and {T} the named ones,
// {f} {o} {t} every function, operator and type of the round, {r} {c} {m}.
// A round sends only the branches whose sets are not empty. Rows: J judges
// a function, D brings the definition of one with a body, R the kind of a
// relation, X a text of the catalog to read for names (x a partition key),
// and any other kind an object reached.
struct Branch {
  const char* sets;  // the sets the branch reads
  const char* sql;   // SELECT kind, oid, from kind, from oid, and up to five texts
};

// clang-format off
constexpr Branch kBranches[] = {
  {"f", R"SQL(SELECT 'J', p.oid, 'f', p.oid,
     CASE p.prolang WHEN 12 THEN 'internal' WHEN 13 THEN 'c' WHEN 14 THEN 'sql'
       ELSE (SELECT h.probin || ':' || h.prosrc FROM pg_catalog.pg_language l
             JOIN pg_catalog.pg_proc h ON h.oid = l.lanplcallfoid WHERE l.oid = p.prolang) END,
     p.prosrc, p.probin, pg_catalog.array_to_string(p.proconfig, E'\n'), NULL
   FROM pg_catalog.pg_proc p WHERE p.oid = ANY ({f}))SQL"},
  {"f", R"SQL(SELECT 'D', p.oid, 'f', p.oid, pg_catalog.pg_get_functiondef(p.oid), NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_proc p WHERE p.oid = ANY ({f}) AND p.prolang NOT IN (12, 13) AND p.prokind <> 'a')SQL"},
  {"F", R"SQL(SELECT 't', s.t, 'f', p.oid, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_proc p,
     LATERAL (SELECT p.prorettype UNION ALL
              SELECT pg_catalog.unnest(COALESCE(p.proallargtypes, p.proargtypes::pg_catalog.oid[]))) s(t)
   WHERE p.oid = ANY ({F}))SQL"},
  {"f", R"SQL(SELECT 'f', p.prosupport::pg_catalog.oid, 'f', p.oid, NULL, NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_proc p WHERE p.oid = ANY ({f}))SQL"},
  {"f", R"SQL(SELECT s.k, s.o, 'f', ag.aggfnoid, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_aggregate ag,
     LATERAL (VALUES ('f', ag.aggtransfn::pg_catalog.oid), ('f', ag.aggfinalfn::pg_catalog.oid),
                     ('f', ag.aggcombinefn::pg_catalog.oid), ('f', ag.aggserialfn::pg_catalog.oid),
                     ('f', ag.aggdeserialfn::pg_catalog.oid), ('f', ag.aggmtransfn::pg_catalog.oid),
                     ('f', ag.aggminvtransfn::pg_catalog.oid), ('f', ag.aggmfinalfn::pg_catalog.oid),
                     ('o', ag.aggsortop::pg_catalog.oid)) s(k, o)
   WHERE ag.aggfnoid = ANY ({f}))SQL"},
  // The machinery's operators come by the hundred: joined to the catalog,
  // which a generic plan hashes, where "= ANY" of a plan that reads the
  // catalog whole looks each row up in the array one by one.
  {"o", R"SQL(SELECT s.k, s.o, 'o', o.oid, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.unnest({o}) u(oid)
     JOIN pg_catalog.pg_operator o ON o.oid = u.oid,
     LATERAL (VALUES ('f', o.oprcode::pg_catalog.oid), ('f', o.oprrest::pg_catalog.oid),
                     ('f', o.oprjoin::pg_catalog.oid), ('o', o.oprcom::pg_catalog.oid),
                     ('o', o.oprnegate::pg_catalog.oid)) s(k, o))SQL"},
  {"P", R"SQL(SELECT 't', s.o, 'o', o.oid, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_operator o,
     LATERAL (VALUES (o.oprleft), (o.oprright), (o.oprresult)) s(o)
   WHERE o.oid = ANY ({P}))SQL"},
  {"t", R"SQL(SELECT s.k, s.o, 't', ty.oid, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_type ty,
     LATERAL (VALUES ('f', ty.typinput::pg_catalog.oid), ('f', ty.typoutput::pg_catalog.oid),
                     ('f', ty.typreceive::pg_catalog.oid), ('f', ty.typsend::pg_catalog.oid),
                     ('f', ty.typmodin::pg_catalog.oid), ('f', ty.typmodout::pg_catalog.oid),
                     ('f', ty.typsubscript::pg_catalog.oid), ('t', ty.typelem::pg_catalog.oid),
                     ('t', ty.typbasetype::pg_catalog.oid)) s(k, o)
   WHERE ty.oid = ANY ({t}))SQL"},
  {"t", R"SQL(SELECT 't', a.atttypid, 't', ty.oid, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_type ty
     JOIN pg_catalog.pg_attribute a ON a.attrelid = ty.typrelid AND a.attnum > 0 AND NOT a.attisdropped
   WHERE ty.oid = ANY ({t}) AND ty.typrelid <> 0)SQL"},
  {"t", R"SQL(SELECT s.k, s.o, 't', rg.rngtypid, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_range rg,
     LATERAL (VALUES ('t', rg.rngsubtype::pg_catalog.oid), ('t', rg.rngmultitypid::pg_catalog.oid),
                     ('f', rg.rngcanonical::pg_catalog.oid), ('f', rg.rngsubdiff::pg_catalog.oid),
                     ('c', rg.rngsubopc::pg_catalog.oid)) s(k, o)
   WHERE rg.rngtypid = ANY ({t}))SQL"},
  {"t", R"SQL(SELECT 't', rg.rngtypid, 't', rg.rngmultitypid, NULL, NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_range rg WHERE rg.rngmultitypid = ANY ({t}))SQL"},
  {"t", R"SQL(SELECT 'c', oc.oid, 't', oc.opcintype, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_opclass oc
     JOIN pg_catalog.pg_am am ON am.oid = oc.opcmethod
   WHERE oc.opcintype = ANY ({t}) AND oc.opcdefault AND am.amname IN ('btree', 'hash'))SQL"},
  {"t", R"SQL(SELECT s.k, s.o, 't', ca.castsource, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_cast ca,
     LATERAL (VALUES ('f', ca.castfunc), ('t', ca.casttarget)) s(k, o)
   WHERE ca.castsource = ANY ({t}) AND ca.castcontext IN ('i', 'a'))SQL"},
  {"T", R"SQL(SELECT 'f', ca.castfunc, 't', ca.casttarget, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_cast ca
   WHERE ca.casttarget = ANY ({T}))SQL"},
  {"t", R"SQL(SELECT 'X', NULL, 't', co.contypid, 'SELECT ' || pg_catalog.pg_get_expr(co.conbin, 0),
     NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_constraint co WHERE co.contypid = ANY ({t}) AND co.conbin IS NOT NULL)SQL"},
  {"t", R"SQL(SELECT 'f', s.o, 't', ty.oid, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_type ty,
     (SELECT prsstart::pg_catalog.oid AS o FROM pg_catalog.pg_ts_parser
      UNION ALL SELECT prstoken::pg_catalog.oid FROM pg_catalog.pg_ts_parser
      UNION ALL SELECT prsend::pg_catalog.oid FROM pg_catalog.pg_ts_parser
      UNION ALL SELECT prsheadline::pg_catalog.oid FROM pg_catalog.pg_ts_parser
      UNION ALL SELECT prslextype::pg_catalog.oid FROM pg_catalog.pg_ts_parser
      UNION ALL SELECT tmplinit::pg_catalog.oid FROM pg_catalog.pg_ts_template
      UNION ALL SELECT tmpllexize::pg_catalog.oid FROM pg_catalog.pg_ts_template) s
   WHERE ty.oid = ANY ({t}) AND ty.typnamespace = 'pg_catalog'::pg_catalog.regnamespace
     AND ty.typname IN ('tsvector', 'tsquery'))SQL"},
  {"c", R"SQL(SELECT 'm', oc.opcfamily, 'c', oc.oid, NULL, NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_opclass oc WHERE oc.oid = ANY ({c}))SQL"},
  {"m", R"SQL(SELECT 'f', ap.amproc::pg_catalog.oid, 'm', ap.amprocfamily, NULL, NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_amproc ap WHERE ap.amprocfamily = ANY ({m}))SQL"},
  {"m", R"SQL(SELECT 'o', ao.amopopr, 'm', ao.amopfamily, NULL, NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_amop ao WHERE ao.amopfamily = ANY ({m}))SQL"},
  {"m", R"SQL(SELECT 'f', am.amhandler::pg_catalog.oid, 'm', fa.oid, NULL, NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_opfamily fa JOIN pg_catalog.pg_am am ON am.oid = fa.opfmethod WHERE fa.oid = ANY ({m}))SQL"},
  {"r", R"SQL(SELECT 'R', cl.oid, 'r', cl.oid, cl.relkind::pg_catalog.text, NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_class cl WHERE cl.oid = ANY ({r}))SQL"},
  {"r", R"SQL(SELECT 't', a.atttypid, 'r', a.attrelid, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_attribute a
   WHERE a.attrelid = ANY ({r}) AND a.attnum > 0 AND NOT a.attisdropped)SQL"},
  {"r", R"SQL(SELECT s.k, s.o, 'r', cl.oid, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_class cl
     LEFT JOIN pg_catalog.pg_am am ON am.oid = cl.relam,
     LATERAL (VALUES ('t', cl.reltype), ('f', am.amhandler::pg_catalog.oid)) s(k, o)
   WHERE cl.oid = ANY ({r}) AND s.o IS NOT NULL)SQL"},
  {"r", R"SQL(SELECT 'r', i.inhrelid, 'r', i.inhparent, NULL, NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_inherits i WHERE i.inhparent = ANY ({r}))SQL"},
  {"r", R"SQL(SELECT s.k, s.o, 'r', ix.indrelid, NULL, NULL, NULL, NULL, NULL FROM pg_catalog.pg_index ix
     JOIN pg_catalog.pg_class ic ON ic.oid = ix.indexrelid JOIN pg_catalog.pg_am am ON am.oid = ic.relam,
     LATERAL (SELECT 'f', am.amhandler::pg_catalog.oid UNION ALL
              SELECT 'c', pg_catalog.unnest(ix.indclass::pg_catalog.oid[])) s(k, o)
   WHERE ix.indrelid = ANY ({r}))SQL"},
  {"r", R"SQL(SELECT 'X', NULL, 'r', ix.indrelid, pg_catalog.pg_get_indexdef(ix.indexrelid), NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_index ix
   WHERE ix.indrelid = ANY ({r}) AND (ix.indexprs IS NOT NULL OR ix.indpred IS NOT NULL))SQL"},
  {"r", R"SQL(SELECT 'X', NULL, 'r', s.stxrelid, pg_catalog.pg_get_statisticsobjdef(s.oid), NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_statistic_ext s WHERE s.stxrelid = ANY ({r}) AND s.stxexprs IS NOT NULL)SQL"},
  {"r", R"SQL(SELECT 'X', NULL, 'r', co.conrelid, 'SELECT ' || pg_catalog.pg_get_expr(co.conbin, co.conrelid),
     NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_constraint co WHERE co.conrelid = ANY ({r}) AND co.contype = 'c')SQL"},
  {"r", R"SQL(SELECT 'c', pg_catalog.unnest(pt.partclass::pg_catalog.oid[]), 'r', pt.partrelid,
     NULL, NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_partitioned_table pt WHERE pt.partrelid = ANY ({r}))SQL"},
  {"r", R"SQL(SELECT 'x', NULL, 'r', pt.partrelid, pg_catalog.pg_get_partkeydef(pt.partrelid), NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_partitioned_table pt WHERE pt.partrelid = ANY ({r}) AND pt.partexprs IS NOT NULL)SQL"},
  {"r", R"SQL(SELECT 'X', NULL, 'r', p.polrelid, 'SELECT ' || pg_catalog.pg_get_expr(p.polqual, p.polrelid),
     NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_policy p WHERE p.polrelid = ANY ({r}) AND p.polqual IS NOT NULL)SQL"},
  {"r", R"SQL(SELECT 'X', NULL, 'r', cl.oid, pg_catalog.pg_get_viewdef(cl.oid), NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_class cl WHERE cl.oid = ANY ({r}) AND cl.relkind = 'v')SQL"},
  // What the catalog records that user objects depend on: functions'
  // defaults and BEGIN ATOMIC bodies, views' rules, policies, checks of
  // tables and domains, index and statistics expressions, partition keys.
  {"f", R"SQL(SELECT 'd', d.refobjid, 'f', d.objid, d.refclassid::pg_catalog.text, NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_depend d
   WHERE d.classid = 'pg_catalog.pg_proc'::pg_catalog.regclass AND d.objid = ANY ({f}) AND d.deptype = 'n')SQL"},
  {"r", R"SQL(SELECT 'd', d.refobjid, 'r', s.owner, d.refclassid::pg_catalog.text, NULL, NULL, NULL, NULL
   FROM (SELECT 'pg_catalog.pg_rewrite'::pg_catalog.regclass AS cls, w.oid, w.ev_class AS owner
           FROM pg_catalog.pg_rewrite w WHERE w.ev_class = ANY ({r})
         UNION ALL SELECT 'pg_catalog.pg_policy'::pg_catalog.regclass, p.oid, p.polrelid
           FROM pg_catalog.pg_policy p WHERE p.polrelid = ANY ({r})
         UNION ALL SELECT 'pg_catalog.pg_constraint'::pg_catalog.regclass, co.oid, co.conrelid
           FROM pg_catalog.pg_constraint co WHERE co.conrelid = ANY ({r}) AND co.contype = 'c'
         UNION ALL SELECT 'pg_catalog.pg_class'::pg_catalog.regclass, ix.indexrelid, ix.indrelid
           FROM pg_catalog.pg_index ix WHERE ix.indrelid = ANY ({r})
         UNION ALL SELECT 'pg_catalog.pg_statistic_ext'::pg_catalog.regclass, st.oid, st.stxrelid
           FROM pg_catalog.pg_statistic_ext st WHERE st.stxrelid = ANY ({r})
         UNION ALL SELECT 'pg_catalog.pg_class'::pg_catalog.regclass, o.o, o.o FROM pg_catalog.unnest({r}) o(o)) s
   JOIN pg_catalog.pg_depend d ON d.classid = s.cls AND d.objid = s.oid AND d.deptype = 'n'
   WHERE d.refobjid <> s.owner)SQL"},
  {"t", R"SQL(SELECT 'd', d.refobjid, 't', co.contypid, d.refclassid::pg_catalog.text, NULL, NULL, NULL, NULL
   FROM pg_catalog.pg_constraint co JOIN pg_catalog.pg_depend d
     ON d.classid = 'pg_catalog.pg_constraint'::pg_catalog.regclass AND d.objid = co.oid AND d.deptype = 'n'
   WHERE co.contypid = ANY ({t}))SQL"},
};
// clang-format on

// The branches as statements of their own, each set named by its
// parameter: a round runs those whose sets it has, in this order, in one
// pipeline, and each is planned the first time the check runs it. A round's
// one statement of just its branches was planned anew in every round, which
// cost the server more than running them.
struct BranchStatement {
  std::string name;
  std::string sql;
  std::string order;  // the set of each parameter
};

const std::vector<BranchStatement>& branch_statements() {
  static const std::vector<BranchStatement> statements = [] {
    std::vector<BranchStatement> all;
    for (const Branch& b : kBranches) {
      BranchStatement s{"quarvel_reach_" + std::to_string(all.size()), b.sql, ""};
      for (std::size_t at = s.sql.find('{'); at != std::string::npos; at = s.sql.find('{', at)) {
        char kind = s.sql[at + 1];
        std::size_t index = s.order.find(kind);
        if (index == std::string::npos) {
          index = s.order.size();
          s.order += kind;
        }
        std::string param = "$" + std::to_string(index + 1) + "::pg_catalog.oid[]";
        s.sql.replace(at, 3, param);
        at += param.size();
      }
      all.push_back(std::move(s));
    }
    return all;
  }();
  return statements;
}

// The kinds of the catalog's dependency rows.
std::string dependency_kind(const std::string& class_name) {
  if (class_name == "pg_proc") return "F";
  if (class_name == "pg_operator") return "P";
  if (class_name == "pg_type") return "T";
  if (class_name == "pg_class") return "r";
  return "";
}

const std::string& cell(const engines::Row& row, std::size_t i) {
  static const std::string empty;
  return i < row.size() && row[i] ? *row[i] : empty;
}

[[noreturn]] void refuse(const std::string& message) { throw Unreached(message); }

// The name a partition key's text is wrapped in, left out of its names.
constexpr const char* kPartitionKeyTable = "quarvel_partition_key";

class PgReach {
 public:
  PgReach(engines::postgres::Connection& conn, const Bound& bound, sql::Purpose purpose)
      : conn_(conn), bound_(bound), purpose_(purpose) {}

  // Names to objects: those of one text, reached from `via` (kind and oid;
  // empty for the statement itself).
  struct Named {
    sql::References refs;
    bool anywhere;
    std::string via;
  };

  void resolve(const std::vector<Named>& texts) {
    json items = json::array();
    std::string kinds;  // the kinds of the names given
    for (const Named& text : texts) {
      std::string via_kind = text.via.substr(0, text.via.empty() ? 0 : 1);
      std::string via_oid = text.via.empty() ? "0" : text.via.substr(1);
      auto add = [&](const char* kind, const std::vector<sql::Name>& names) {
        for (const auto& n : names) {
          if (n.name.empty()) continue;
          if (kinds.find(kind[0]) == std::string::npos) kinds += kind[0];
          items.push_back({{"k", kind},
                           {"s", n.schema},
                           {"n", n.name},
                           {"a", text.anywhere},
                           {"vk", via_kind},
                           {"vo", via_oid}});
        }
      };
      add("r", text.refs.relations);
      add("F", text.refs.functions);
      add("P", text.refs.operators);
      add("T", text.refs.types);
      add("A", text.refs.array_types);
      add("c", text.refs.opclasses);
    }
    if (items.empty()) return;
    std::string sql = kResolveHead;
    bool first = true;
    for (const ResolvePart& part : kResolveParts) {
      if (std::string_view(part.kinds).find_first_of(kinds) == std::string_view::npos) continue;
      sql += first ? "" : "\nUNION ALL ";
      sql += part.sql;
      first = false;
    }
    for (const auto& row : conn_.query_params(sql, {items.dump()}, bound_))
      enqueue(cell(row, 0), cell(row, 1), cell(row, 2), cell(row, 3));
  }

  void follow() {
    while (!frontier_.empty()) {
      // The round's sets: the named kinds count in their machinery kinds too.
      std::map<char, std::vector<std::string>> sets;
      for (auto& [kind, oids] : frontier_) {
        auto& own = sets[kind[0]];
        own.insert(own.end(), oids.begin(), oids.end());
        char wider = kind == "F" ? 'f' : kind == "P" ? 'o' : kind == "T" ? 't' : 0;
        if (wider) sets[wider].insert(sets[wider].end(), oids.begin(), oids.end());
      }
      frontier_.clear();
      std::map<char, std::string> arrays;
      for (const auto& [kind, oids] : sets) {
        std::string array = "{";
        for (const auto& oid : oids) array += (array.size() > 1 ? "," : "") + oid;
        arrays[kind] = array + "}";
      }
      std::vector<engines::postgres::Connection::Named> statements;
      for (const BranchStatement& b : branch_statements()) {
        if (!std::all_of(b.order.begin(), b.order.end(), [&](char k) { return arrays.count(k) != 0; }))
          continue;
        std::vector<engines::Cell> params;
        for (char k : b.order) params.emplace_back(arrays[k]);
        statements.push_back({b.name.c_str(), b.sql.c_str(), std::move(params)});
      }
      struct Text {
        std::string owner;  // kind and oid
        std::string text;
        bool partition_key;
      };
      std::vector<Text> texts;
      std::vector<std::pair<std::string, std::string>> definitions;  // (function oid, definition)
      std::vector<engines::Row> rows;
      for (auto& branch_rows : conn_.run_named(statements, bound_))
        for (auto& row : branch_rows) rows.push_back(std::move(row));
      for (const auto& row : rows) {
        const std::string& kind = cell(row, 0);
        if (kind == "J") {
          judge(row);
        } else if (kind == "D") {
          if (read_.insert(cell(row, 1)).second) definitions.emplace_back(cell(row, 1), cell(row, 4));
        } else if (kind == "R") {
          // A foreign table is read through another connection.
          if (cell(row, 4) == "f")
            refuse("Foreign table " + name_of('r', cell(row, 1)) + " is not known to be read-only" +
                   via_text("r", cell(row, 1)));
        } else if (kind == "d") {
          std::string reached = dependency_kind(cell(row, 4));
          if (!reached.empty()) enqueue(reached, cell(row, 1), cell(row, 2), cell(row, 3));
        } else if (kind == "X" || kind == "x") {
          texts.push_back({cell(row, 2) + cell(row, 3), cell(row, 4), kind == "x"});
        } else {
          enqueue(kind, cell(row, 1), cell(row, 2), cell(row, 3));
        }
      }
      // Texts the server wrote for the session's search path; bodies run on
      // their caller's or their own. A body is read only of a function that
      // may run: every function of the round was judged above.
      std::vector<Named> named;
      for (const auto& [owner, text, partition] : texts) {
        sql::References refs;
        try {
          refs = sql::postgres_catalog_text(partition ? partition_key(text) : text);
        } catch (const sql::Unadmitted& u) {
          refuse(sql::refusal_text(u, describe(owner.substr(0, 1), owner.substr(1))));
        }
        if (partition) std::erase(refs.relations, sql::Name{"", kPartitionKeyTable});
        named.push_back({std::move(refs), false, owner});
      }
      for (const auto& [oid, definition] : definitions)
        named.push_back({read_function(oid, definition), true, "f" + oid});
      resolve(named);
    }
  }

 private:
  static std::string partition_key(const std::string& key) {
    return std::string("CREATE TABLE ") + kPartitionKeyTable + " () PARTITION BY " + key;
  }

  void enqueue(const std::string& kind, const std::string& oid, const std::string& via_kind,
               const std::string& via) {
    if (oid.empty() || oid == "0") return;
    bool indirect = !via_kind.empty() && via != "0";
    if (indirect && (kind == "F" || kind == "f")) {
      indirect_.insert(oid);
      // Admitted for the statement's own text, where the checker saw its
      // sequence; a body or a table's machinery may name any sequence.
      if (statement_only_.count(oid) != 0)
        refuse(sql::function_refusal(name_of('f', oid)) + reached_at(via_kind, via));
    }
    if (!seen_.insert(kind + oid).second) return;
    if (seen_.size() > kMaxObjects) refuse(kTooMany);
    if (indirect) parent_.emplace(kind + oid, via_kind + via);
    frontier_[kind].push_back(oid);
  }

  void judge(const engines::Row& row) {
    const std::string& oid = cell(row, 1);
    if (!judged_.insert(oid).second) return;
    sql::PgRoutine routine{cell(row, 4), cell(row, 5), cell(row, 6)};
    sql::Verdict verdict = sql::judge(routine, sql::Purpose::Read);
    // What only the statement's purpose admits is admitted where the
    // statement itself names it, never where something else reaches it.
    if (verdict == sql::Verdict::Refused && purpose_ != sql::Purpose::Read && indirect_.count(oid) == 0 &&
        sql::judge(routine, purpose_) != sql::Verdict::Refused) {
      statement_only_.insert(oid);
      verdict = sql::judge(routine, purpose_);
    }
    if (verdict == sql::Verdict::Refused)
      refuse(sql::function_refusal(name_of('f', oid)) + via_text("f", oid));
    for (std::string_view rest = cell(row, 7); !rest.empty();) {
      std::size_t end = rest.find('\n');
      if (!sql::admitted_setting(rest.substr(0, end)))
        refuse("Function " + name_of('f', oid) + " changes settings while it runs" + via_text("f", oid));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  sql::References read_function(const std::string& oid, const std::string& definition) {
    try {
      return sql::postgres_function(definition);
    } catch (const sql::Unadmitted& u) {
      refuse(sql::refusal_text(u, "function " + name_of('f', oid)) + via_text("f", oid));
    }
  }

  // Where a refused object was reached from: the nearest function, relation
  // or type on the way, when it is not the statement itself.
  std::string via_text(const std::string& kind, const std::string& oid) {
    std::string at = kind + oid;
    for (int steps = 0; steps < 1000; ++steps) {
      auto up = parent_.find(at);
      if (up == parent_.end()) {
        // The same object may be known under its other kind.
        auto alt = parent_.find(other_kind(at));
        if (alt == parent_.end()) return "";
        up = alt;
      }
      at = up->second;
      char k = at[0];
      if (k == 'f' || k == 'F' || k == 'r' || k == 't' || k == 'T')
        return " (reached through " + describe(std::string(1, k), at.substr(1)) + ")";
    }
    return "";
  }

  // The object itself when a message can name it, else the nearest above it.
  std::string reached_at(const std::string& kind, const std::string& oid) {
    if (std::string("fFrtT").find(kind[0]) != std::string::npos)
      return " (reached through " + describe(kind, oid) + ")";
    return via_text(kind, oid);
  }

  static std::string other_kind(const std::string& key) {
    static const std::map<char, char> pairs = {{'f', 'F'}, {'F', 'f'}, {'t', 'T'},
                                               {'T', 't'}, {'o', 'P'}, {'P', 'o'}};
    auto it = pairs.find(key[0]);
    return it == pairs.end() ? key : std::string(1, it->second) + key.substr(1);
  }

  // An object as a message names it: "function public.f(integer)".
  std::string describe(const std::string& kind, const std::string& oid) {
    char k = kind.empty() ? 't' : kind[0];
    if (k == 'F') k = 'f';
    if (k == 'T') k = 't';
    const char* noun = k == 'f' ? "function" : k == 'r' ? "relation" : "type";
    return std::string(noun) + " " + name_of(k, oid);
  }

  // The qualified name of a function (with its arguments), relation or type,
  // read when a message needs it.
  std::string name_of(char kind, const std::string& oid) {
    static constexpr const char* kFunction =
        "SELECT pg_catalog.quote_ident(n.nspname) || '.' || pg_catalog.quote_ident(p.proname) || '(' || "
        "COALESCE((SELECT pg_catalog.string_agg(pg_catalog.format_type(a.t, NULL), ', ' ORDER BY a.i) "
        "FROM pg_catalog.unnest(p.proargtypes::pg_catalog.oid[]) WITH ORDINALITY a(t, i)), '') || ')' "
        "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
        "WHERE p.oid = $1::pg_catalog.oid";
    static constexpr const char* kRelation =
        "SELECT pg_catalog.quote_ident(n.nspname) || '.' || pg_catalog.quote_ident(c.relname) "
        "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.oid = $1::pg_catalog.oid";
    static constexpr const char* kType =
        "SELECT pg_catalog.quote_ident(n.nspname) || '.' || pg_catalog.quote_ident(t.typname) "
        "FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace "
        "WHERE t.oid = $1::pg_catalog.oid";
    auto key = std::string(1, kind) + oid;
    if (auto known = names_.find(key); known != names_.end()) return known->second;
    std::string name = oid;
    try {
      auto rows = conn_.query_params(kind == 'f'   ? kFunction
                                     : kind == 'r' ? kRelation
                                                   : kType,
                                     {oid}, bound_);
      if (!rows.empty() && !cell(rows[0], 0).empty()) name = cell(rows[0], 0);
    } catch (const Error&) {
      // The oid names it well enough.
    }
    return names_[key] = name;
  }

  engines::postgres::Connection& conn_;
  const Bound& bound_;
  sql::Purpose purpose_;
  std::set<std::string> seen_;                 // kind and oid
  std::set<std::string> judged_;               // function oids
  std::set<std::string> read_;                 // function oids whose definitions were read
  std::set<std::string> indirect_;             // function oids reached through something else
  std::set<std::string> statement_only_;       // function oids only the statement's purpose admits
  std::map<std::string, std::string> parent_;  // kind and oid -> what it was reached from
  std::map<std::string, std::string> names_;   // kind and oid -> its name, as far as known
  std::map<std::string, std::vector<std::string>> frontier_;
};

// ---- MySQL ----

constexpr const char* kMysqlTables =
    "SELECT t.TABLE_SCHEMA, t.TABLE_NAME, t.TABLE_TYPE, t.ENGINE, v.VIEW_DEFINITION "
    "FROM information_schema.TABLES t LEFT JOIN information_schema.VIEWS v "
    "ON v.TABLE_SCHEMA = t.TABLE_SCHEMA AND v.TABLE_NAME = t.TABLE_NAME "
    "WHERE t.TABLE_SCHEMA = COALESCE(?, DATABASE()) AND t.TABLE_NAME = ?";

constexpr const char* kMysqlRoutine =
    "SELECT ROUTINE_NAME FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE() "
    "AND ROUTINE_TYPE = 'FUNCTION' AND UPPER(ROUTINE_NAME) = UPPER(?)";

// Views inside views beyond this are refused rather than followed.
constexpr int kMysqlViewDepth = 32;

void check_mysql(engines::mysql::Connection& conn, const sql::MysqlReferences& refs, const Bound& bound,
                 const std::string& via, int depth, std::set<std::string>& seen) {
  if (depth > kMysqlViewDepth) refuse(kTooMany);
  auto through = [&](const std::string& message) {
    return via.empty() ? message : message + " (reached through view " + via + ")";
  };
  for (const auto& word : refs.type_words)
    if (!conn.query_params(kMysqlRoutine, {word}, bound).empty())
      refuse(through(sql::function_refusal(word)));
  for (const auto& parts : refs.tables) {
    if (parts.empty() || parts.size() > 2) continue;
    std::optional<std::string> schema;
    if (parts.size() == 2) schema = parts[0];
    for (const auto& row : conn.query_params(kMysqlTables, {schema, parts.back()}, bound)) {
      std::string name = cell(row, 0) + "." + cell(row, 1);
      if (!seen.insert(name).second) continue;
      if (cell(row, 2) == "VIEW") {
        if (cell(row, 4).empty()) refuse(through("View " + name + " cannot be read to check what it runs"));
        sql::MysqlReferences inner;
        try {
          inner = sql::mysql_view_names(cell(row, 4));
        } catch (const Error& e) {
          refuse(e.message() + " (reached through view " + name + ")");
        }
        check_mysql(conn, inner, bound, name, depth + 1, seen);
      } else if (!row[3] || !sql::mysql_engine_admitted(cell(row, 3))) {
        refuse(through("Table " + name + " of engine " + (row[3] ? cell(row, 3) : "unknown") +
                       " is not known to be read-only"));
      }
    }
  }
}

}  // namespace

void check_reach(engines::postgres::Connection& conn, const sql::References& refs, const Bound& bound,
                 sql::Purpose purpose, bool keep) {
  PgReach reach(conn, bound, purpose);
  try {
    reach.resolve({{refs, false, ""}});
    reach.follow();
  } catch (...) {
    conn.release_named(bound);
    throw;
  }
  if (!keep) conn.release_named(bound);
}

void check_reach(engines::mysql::Connection& conn, const sql::MysqlReferences& refs, const Bound& bound) {
  std::set<std::string> seen;
  check_mysql(conn, refs, bound, "", 0, seen);
}

}  // namespace quarvel::query
