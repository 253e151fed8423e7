#include "introspect/postgres.hpp"

#include <span>
#include <unordered_map>

#include "base/error.hpp"
#include "dialects/postgres.hpp"

namespace quarvel::introspect::postgres {

namespace {

// Each statement reads every requested schema at once: a catalog of thousands
// of tables costs these seven statements, not four for each table. The rows of
// the per-table statements carry their table's oid first and come grouped by
// it; the reader hands each table its group.
//
// After the model's own columns each statement asks what the model has no
// place for, so that the read can say what it did not carry (`Unheld`
// below): a table's persistence, partitioning, parents, storage options,
// row-level security and policies, replica identity and tablespace; a
// column's identity kind, generation, collation, domain, storage, compression
// and statistics target; an index's condition, included columns, options,
// constraint and tablespace; a constraint's deferral, validation and match
// kind. What is rare is only deparsed where it is there.
constexpr std::string_view kTablesSql =
    "SELECT c.oid::bigint AS oid, n.nspname::text AS schema, c.relname::text AS name, d.description, "
    "c.relpersistence::text AS persistence, CASE WHEN c.relkind='p' THEN "
    "pg_catalog.pg_get_partkeydef(c.oid) END AS partition_key, CASE WHEN c.relispartition THEN "
    "pg_catalog.pg_get_expr(c.relpartbound,c.oid) END AS partition_bound, "
    "pg_catalog.array_to_string(ARRAY(SELECT h.inhparent::regclass::text FROM pg_catalog.pg_inherits h WHERE "
    "h.inhrelid=c.oid ORDER BY h.inhseqno),', ') AS parents, pg_catalog.array_to_string(c.reloptions,', ') "
    "AS options, c.relrowsecurity AS row_security, c.relforcerowsecurity AS forced_row_security, "
    "c.relreplident::text AS replica_identity, CASE WHEN c.relreplident='i' THEN (SELECT "
    "pg_catalog.quote_ident(ix.relname) FROM pg_catalog.pg_index ri JOIN pg_catalog.pg_class ix ON "
    "ix.oid=ri.indexrelid WHERE ri.indrelid=c.oid AND ri.indisreplident) END AS replica_index, CASE WHEN "
    "c.reltablespace<>0 THEN (SELECT pg_catalog.quote_ident(ts.spcname) FROM pg_catalog.pg_tablespace ts "
    "WHERE ts.oid=c.reltablespace) END AS tablespace, ARRAY(SELECT pg_catalog.quote_ident(po.polname) "
    "FROM pg_catalog.pg_policy po WHERE po.polrelid=c.oid ORDER BY po.polname) AS policies FROM "
    "pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid=c.relnamespace LEFT JOIN "
    "pg_catalog.pg_description d ON d.objoid=c.oid AND d.classoid='pg_class'::regclass AND d.objsubid=0 "
    "WHERE c.relkind IN ('r','p') AND n.nspname=ANY($1) ORDER BY n.nspname,c.relname";
// A column with a default looks it up by its own key: joined to every column,
// the stored default was carried through the joins and the sort, and a
// fresh server process paid for that memory page by page. The default is
// deparsed once; `increment` follows from it, the identity and
// the sequence the column owns (serial): only nextval of that sequence is
// the column's own numbering, nextval of any other is a default like any
// other. Only a generated column's expression can name columns, so only
// there is the table given for the deparse: with a table, deparsing opens
// it, and opening every table of a large schema cost more than the rest of
// the statement. A generation is no default: the model has no place for it.
// The model has no domains either: a column of one (or an array of one) is
// typed as what the domain stands on, through domains of domains, and each
// domain is written out as pg_dump writes it, to be listed.
//
// A column can own several sequences (Django retypes a serial key with a
// sequence of its own and leaves the old one owned): the one its default
// draws from is its numbering. The default's own oid is looked up first so
// that its dependency is found by the depender index: joined the other way,
// the planner scanned every default's dependencies for each column.
constexpr std::string_view kColumnsSql =
    "SELECT a.attrelid::bigint AS table_oid, a.attname::text AS name, CASE WHEN dt.oid IS NULL THEN "
    "pg_catalog.format_type(a.atttypid,a.atttypmod) ELSE (WITH RECURSIVE b(oid,depth) AS (SELECT dt.oid,1 "
    "UNION ALL SELECT bt.typbasetype,b.depth+1 FROM b JOIN pg_catalog.pg_type bt ON bt.oid=b.oid AND "
    "bt.typtype='d') SELECT pg_catalog.format_type(x.typbasetype,x.typtypmod) FROM b JOIN "
    "pg_catalog.pg_type x ON x.oid=b.oid AND x.typtype='d' ORDER BY b.depth DESC LIMIT 1)||CASE WHEN "
    "dt.oid<>t.oid THEN '[]' ELSE '' END END AS type, a.attnotnull AS not_null, a.attidentity::text AS "
    "identity, CASE WHEN a.atthasdef THEN (SELECT pg_catalog.pg_get_expr(ad.adbin,CASE WHEN "
    "a.attgenerated='' THEN 0 ELSE ad.adrelid END) FROM pg_catalog.pg_attrdef ad WHERE "
    "ad.adrelid=a.attrelid AND ad.adnum=a.attnum) END AS default_value, d.description, "
    "a.attgenerated::text AS generated, CASE WHEN a.atthasdef THEN (SELECT s.oid::regclass::text FROM "
    "pg_catalog.pg_depend dp JOIN pg_catalog.pg_class s ON s.oid=dp.objid AND s.relkind='S' WHERE "
    "dp.classid='pg_catalog.pg_class'::regclass AND dp.refclassid='pg_catalog.pg_class'::regclass AND "
    "dp.refobjid=a.attrelid AND dp.refobjsubid=a.attnum AND dp.deptype='a' ORDER BY EXISTS (SELECT 1 FROM "
    "pg_catalog.pg_depend sp WHERE sp.classid='pg_catalog.pg_attrdef'::regclass AND sp.objid=(SELECT sd.oid "
    "FROM pg_catalog.pg_attrdef sd WHERE sd.adrelid=a.attrelid AND sd.adnum=a.attnum) AND "
    "sp.refclassid='pg_catalog.pg_class'::regclass AND sp.refobjid=s.oid) DESC LIMIT 1) END AS "
    "owned_sequence, CASE WHEN a.attcollation<>0 AND a.attcollation<>t.typcollation THEN (SELECT CASE "
    "WHEN cn.nspname='pg_catalog' THEN '' ELSE pg_catalog.quote_ident(cn.nspname)||'.' "
    "END||pg_catalog.quote_ident(cl.collname) FROM pg_catalog.pg_collation cl JOIN "
    "pg_catalog.pg_namespace cn ON cn.oid=cl.collnamespace WHERE cl.oid=a.attcollation) END AS collation, "
    "CASE WHEN dt.oid IS NOT NULL THEN ARRAY(WITH RECURSIVE b(oid,depth) AS (SELECT dt.oid,1 UNION ALL "
    "SELECT bt.typbasetype,b.depth+1 FROM b JOIN pg_catalog.pg_type bt ON bt.oid=b.oid AND "
    "bt.typtype='d') SELECT 'CREATE DOMAIN '||x.oid::regtype::text||' AS "
    "'||pg_catalog.format_type(x.typbasetype,x.typtypmod)||CASE WHEN x.typcollation<>xb.typcollation THEN "
    "(SELECT ' COLLATE '||CASE WHEN xn.nspname='pg_catalog' THEN '' ELSE "
    "pg_catalog.quote_ident(xn.nspname)||'.' END||pg_catalog.quote_ident(xc.collname) FROM "
    "pg_catalog.pg_collation xc JOIN pg_catalog.pg_namespace xn ON xn.oid=xc.collnamespace WHERE "
    "xc.oid=x.typcollation) ELSE '' END||CASE WHEN x.typnotnull THEN ' NOT NULL' ELSE '' END||COALESCE(' "
    "DEFAULT '||pg_catalog.pg_get_expr(x.typdefaultbin,0),'')||COALESCE((SELECT pg_catalog.string_agg(' "
    "CONSTRAINT '||pg_catalog.quote_ident(co.conname)||' '||pg_catalog.pg_get_constraintdef(co.oid),'' "
    "ORDER BY NOT co.convalidated,co.conname) FROM pg_catalog.pg_constraint co WHERE co.contypid=x.oid "
    "AND co.contype='c'),'') FROM b JOIN pg_catalog.pg_type x ON x.oid=b.oid AND x.typtype='d' JOIN "
    "pg_catalog.pg_type xb ON xb.oid=x.typbasetype ORDER BY b.depth) END AS domains, CASE WHEN "
    "a.attstorage<>t.typstorage THEN a.attstorage::text END AS storage, a.attcompression::text AS "
    "compression, CASE WHEN a.attstattarget>=0 THEN a.attstattarget END AS statistics FROM "
    "pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid=a.attrelid JOIN "
    "pg_catalog.pg_namespace n ON n.oid=c.relnamespace JOIN pg_catalog.pg_type t ON t.oid=a.atttypid LEFT "
    "JOIN pg_catalog.pg_type dt ON dt.oid=CASE WHEN t.typtype='d' THEN t.oid ELSE t.typelem END AND "
    "dt.typtype='d' LEFT JOIN pg_catalog.pg_description d ON d.objoid=a.attrelid AND "
    "d.classoid='pg_class'::regclass AND d.objsubid=a.attnum WHERE c.relkind IN ('r','p') AND "
    "n.nspname=ANY($1) AND a.attnum>0 AND NOT a.attisdropped ORDER BY a.attrelid,a.attnum";
// One row per key of each index, in key order. `expression` is null for a
// plain column key; for an expression, or a key with a collation (other than
// its type's), an operator class or an order of its own, it is the key as
// written, "email varchar_pattern_ops", so that the scripts can carry it or
// say that they cannot; a primary key's keys can only take their columns'
// collations, listed with the columns. A key stored as another type (a hash
// index keeps int4 codes) has the collation of what it is made from. Only
// those keys are deparsed:
// deparsing every key was most of the read. The index's own options stand
// on its first row. NULLS NOT DISTINCT (from 15) is asked by name where the
// server has it: asked of each unique index's whole row as JSON, so that one
// text served every server, it cost a lookup and a conversion per index.
constexpr std::string_view kIndexKeysSql =
    "SELECT i.indrelid::bigint AS table_oid, i.indexrelid::bigint AS oid, x.relname::text AS name, "
    "i.indisunique AS unique, i.indisprimary AS pk, am.amname::text AS type, d.description, a.attname::text "
    "AS column_name, CASE WHEN k.attnum=0 OR o.opcdefault IS FALSE OR k.option&3<>0 OR kc.oid IS NOT NULL "
    "THEN pg_catalog.pg_get_indexdef(i.indexrelid,k.ord::int,true)||CASE WHEN kc.oid IS NOT NULL THEN "
    "' COLLATE '||CASE WHEN kn.nspname='pg_catalog' THEN '' ELSE pg_catalog.quote_ident(kn.nspname)||'.' "
    "END||pg_catalog.quote_ident(kc.collname) ELSE '' END||CASE WHEN o.opcdefault IS FALSE THEN "
    "' '||pg_catalog.quote_ident(o.opcname) ELSE '' END||CASE WHEN k.option&1=1 THEN ' DESC' ELSE '' "
    "END||CASE k.option&3 WHEN 2 THEN ' NULLS FIRST' WHEN 1 THEN ' NULLS LAST' ELSE '' END END AS "
    "expression, "
    "CASE WHEN k.ord IS NULL OR k.ord=1 THEN pg_catalog.pg_get_expr(i.indpred,i.indrelid) END AS predicate, "
    "CASE WHEN (k.ord IS NULL OR k.ord=1) AND i.indnatts>i.indnkeyatts THEN "
    "pg_catalog.array_to_string(ARRAY(SELECT pg_catalog.quote_ident(ia.attname) FROM "
    "unnest(i.indkey::smallint[]) WITH ORDINALITY AS ik(attnum,ord) JOIN pg_catalog.pg_attribute ia ON "
    "ia.attrelid=i.indrelid AND ia.attnum=ik.attnum WHERE ik.ord>i.indnkeyatts ORDER BY ik.ord),', ') END AS "
    "included, pg_catalog.array_to_string(x.reloptions,', ') AS options, CASE WHEN (k.ord IS NULL OR "
    "k.ord=1) AND i.indisunique THEN @NULLS@ END AS nulls_not_distinct, CASE WHEN (k.ord IS NULL OR k.ord=1) "
    "AND (i.indisexclusion OR NOT i.indimmediate) "
    "THEN (SELECT CASE WHEN co.contype='x' THEN pg_catalog.pg_get_constraintdef(co.oid) ELSE "
    "'DEFERRABLE'||CASE WHEN co.condeferred THEN ' INITIALLY DEFERRED' ELSE '' END END FROM "
    "pg_catalog.pg_constraint co WHERE co.conrelid=i.indrelid AND co.conindid=i.indexrelid LIMIT 1) END AS "
    "constraint_form, CASE WHEN (k.ord IS NULL OR k.ord=1) AND x.reltablespace<>0 THEN (SELECT "
    "pg_catalog.quote_ident(ts.spcname) FROM pg_catalog.pg_tablespace ts WHERE ts.oid=x.reltablespace) END "
    "AS tablespace, CASE WHEN (k.ord IS NULL OR k.ord=1) AND i.indisunique AND NOT i.indisprimary THEN "
    "EXISTS (SELECT 1 FROM pg_catalog.pg_constraint uc WHERE uc.conrelid=i.indrelid AND "
    "uc.conindid=i.indexrelid AND uc.contype='u') END AS unique_constraint "
    "FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid=i.indrelid JOIN pg_catalog.pg_namespace "
    "n "
    "ON n.oid=c.relnamespace JOIN pg_catalog.pg_class x ON x.oid=i.indexrelid JOIN pg_catalog.pg_am am ON "
    "am.oid=x.relam LEFT JOIN pg_catalog.pg_description d ON d.objoid=x.oid AND "
    "d.classoid='pg_class'::regclass AND d.objsubid=0 LEFT JOIN LATERAL (SELECT * FROM "
    "unnest(i.indkey::smallint[],i.indclass::oid[],i.indoption::smallint[],i.indcollation::oid[]) WITH "
    "ORDINALITY AS k(attnum,opclass,option,coll,ord) WHERE k.ord<=i.indnkeyatts) k ON true LEFT JOIN "
    "pg_catalog.pg_attribute a ON a.attrelid=i.indrelid AND a.attnum=k.attnum LEFT JOIN "
    "pg_catalog.pg_opclass o ON o.oid=k.opclass LEFT JOIN pg_catalog.pg_attribute ka ON "
    "ka.attrelid=i.indexrelid AND ka.attnum=k.ord LEFT JOIN pg_catalog.pg_type kt ON kt.oid=ka.atttypid LEFT "
    "JOIN pg_catalog.pg_collation kc ON kc.oid=k.coll AND k.coll<>CASE WHEN kt.typcollation<>0 THEN "
    "kt.typcollation WHEN k.attnum<>0 THEN a.attcollation ELSE (SELECT ot.typcollation FROM "
    "pg_catalog.pg_type "
    "ot WHERE ot.oid=o.opcintype) END AND NOT i.indisprimary LEFT JOIN pg_catalog.pg_namespace kn ON "
    "kn.oid=kc.collnamespace "
    "WHERE c.relkind IN ('r','p') AND n.nspname=ANY($1) ORDER BY i.indrelid,x.relname,k.ord";
// Deparsing a check opens its table, and opening every table of a large
// schema was most of this statement. What a check deparses to follows from
// its stored expression, less where in its statement each part was written,
// and the names of the columns it names (a whole-row reference is typed as
// its own table's row), so each such shape is deparsed once, on one of its
// tables, and handed to every check of that shape.
constexpr std::string_view kChecksSql =
    "WITH cc AS (SELECT co.oid, co.conrelid, co.conname, co.convalidated, co.connoinherit, "
    "pg_catalog.regexp_replace(co.conbin::text,' :location -?[0-9]+','','g') AS bin, ARRAY(SELECT "
    "k.num||' '||(SELECT a.attname FROM pg_catalog.pg_attribute a WHERE a.attrelid=co.conrelid AND "
    "a.attnum=k.num) FROM unnest(co.conkey) WITH ORDINALITY k(num,ord) ORDER BY k.ord) AS cols FROM "
    "pg_catalog.pg_constraint co JOIN pg_catalog.pg_class c ON c.oid=co.conrelid JOIN "
    "pg_catalog.pg_namespace n ON n.oid=c.relnamespace WHERE c.relkind IN ('r','p') AND n.nspname=ANY($1) "
    "AND co.contype='c'), sh AS (SELECT DISTINCT ON (bin,cols) bin, cols, oid FROM cc ORDER BY "
    "bin,cols,oid) SELECT cc.conrelid::bigint AS table_oid, cc.conname::text AS name, e.expression, "
    "cc.convalidated AS validated, cc.connoinherit AS no_inherit FROM cc JOIN (SELECT sh.bin, sh.cols, "
    "(SELECT pg_catalog.pg_get_expr(x.conbin,x.conrelid) FROM pg_catalog.pg_constraint x WHERE "
    "x.oid=sh.oid) AS expression FROM sh) e ON e.bin=cc.bin AND e.cols=cc.cols ORDER BY "
    "cc.conrelid,cc.conname";
// Each key's name is one probe of pg_attribute by table and number: joined
// to the keys, the server hashed every attribute of both tables for each
// constraint.
constexpr std::string_view kForeignKeysSql =
    "SELECT co.conrelid::bigint AS table_oid, co.conname::text AS name, tn.nspname::text AS target_schema, "
    "t.relname::text AS target, co.confdeltype::text AS on_delete, co.confupdtype::text AS on_update, "
    "ARRAY(SELECT (SELECT a.attname::text FROM pg_catalog.pg_attribute a WHERE a.attrelid=co.conrelid AND "
    "a.attnum=k.num) FROM unnest(co.conkey) WITH ORDINALITY k(num,ord) ORDER BY k.ord) AS source_columns, "
    "ARRAY(SELECT (SELECT a.attname::text FROM pg_catalog.pg_attribute a WHERE a.attrelid=co.confrelid AND "
    "a.attnum=k.num) FROM unnest(co.confkey) WITH ORDINALITY k(num,ord) ORDER BY k.ord) AS target_columns, "
    "co.confmatchtype::text AS match, co.condeferrable AS deferrable, co.condeferred AS "
    "deferred, co.convalidated AS validated FROM pg_catalog.pg_constraint co JOIN pg_catalog.pg_class c ON "
    "c.oid=co.conrelid JOIN "
    "pg_catalog.pg_namespace n ON n.oid=c.relnamespace JOIN pg_catalog.pg_class t ON t.oid=co.confrelid JOIN "
    "pg_catalog.pg_namespace tn ON tn.oid=t.relnamespace WHERE c.relkind IN ('r','p') AND n.nspname=ANY($1) "
    "AND co.contype='f' ORDER BY co.conrelid,co.conname";
constexpr std::string_view kEnumsSql =
    "SELECT t.oid::bigint AS oid,n.nspname::text AS schema,t.typname::text AS name FROM pg_catalog.pg_type t "
    "JOIN pg_catalog.pg_namespace n ON n.oid=t.typnamespace WHERE t.typtype='e' AND n.nspname=ANY($1) ORDER "
    "BY n.nspname,t.typname";
constexpr std::string_view kEnumLabelsSql =
    "SELECT e.enumtypid::bigint AS type_oid, e.enumlabel::text AS name, d.description FROM "
    "pg_catalog.pg_enum e JOIN pg_catalog.pg_type t ON t.oid=e.enumtypid JOIN pg_catalog.pg_namespace n ON "
    "n.oid=t.typnamespace LEFT JOIN pg_catalog.pg_description d ON d.objoid=e.oid AND "
    "d.classoid='pg_enum'::regclass AND d.objsubid=0 WHERE n.nspname=ANY($1) ORDER BY "
    "e.enumtypid,e.enumsortorder";

// "public" is the default schema: its objects get bare ids.
std::optional<std::string> schema_name(const std::string& name) {
  if (name == "public") return std::nullopt;
  return name;
}

std::vector<std::string> text_array(const Row& row, std::size_t column) {
  std::vector<std::string> out;
  for (auto& item : pg_array(text(row, column))) {
    if (!item) throw Error::from_sqlstate("");
    out.push_back(std::move(*item));
  }
  return out;
}

// The rows of one statement by the oid in their first column; the rows of
// one oid stand together.
class ByOid {
 public:
  explicit ByOid(const std::vector<Row>& rows) : rows_(rows) {
    for (std::size_t i = 0; i < rows.size();) {
      std::size_t end = i + 1;
      const std::string& oid = text(rows[i], 0);
      while (end < rows.size() && text(rows[end], 0) == oid) ++end;
      // The same oid in two places would mean the rows were not grouped.
      if (!groups_.emplace(integer(rows[i], 0), std::pair{i, end}).second) throw Error::from_sqlstate("");
      i = end;
    }
  }
  std::span<const Row> operator[](std::int64_t oid) const {
    auto it = groups_.find(oid);
    if (it == groups_.end()) return {};
    return std::span<const Row>(rows_).subspan(it->second.first, it->second.second - it->second.first);
  }

 private:
  const std::vector<Row>& rows_;
  std::unordered_map<std::int64_t, std::pair<std::size_t, std::size_t>> groups_;
};

struct TableRows {
  std::span<const Row> columns, index_keys, checks, foreign_keys;
};

// What the catalog says that the model has no place for, written into the
// schema's list as PostgreSQL's own SQL says it.
struct Unheld {
  Schema& schema;
  const Table& table;
  void operator()(const char* kind, const std::string& name, std::string what) const {
    schema.not_carried.push_back({table.id, kind, name, std::move(what)});
  }
  // A text cell that is neither NULL nor empty: the statements answer an
  // absent option either way.
  static const std::string* given(const Row& row, std::size_t column) {
    const Cell& c = optional_text(row, column);
    return c && !c->empty() ? &*c : nullptr;
  }

  void of_table(const Row& r) const {
    const std::string& name = table.name;
    if (text(r, 4) == "u") (*this)("table", name, "UNLOGGED");
    if (const auto* key = given(r, 5)) (*this)("table", name, "PARTITION BY " + *key);
    const std::string* parents = given(r, 7);
    if (const auto* bound = given(r, 6)) {
      (*this)("table", name, "PARTITION OF " + (parents ? *parents : std::string()) + " " + *bound);
    } else if (parents) {
      (*this)("table", name, "INHERITS (" + *parents + ")");
    }
    if (const auto* options = given(r, 8)) (*this)("table", name, "WITH (" + *options + ")");
    if (pg_boolean(r, 9)) (*this)("table", name, "ENABLE ROW LEVEL SECURITY");
    if (pg_boolean(r, 10)) (*this)("table", name, "FORCE ROW LEVEL SECURITY");
    // 'd', the default: the primary key, or nothing without one.
    const std::string& identity = text(r, 11);
    if (identity == "f") (*this)("table", name, "REPLICA IDENTITY FULL");
    if (identity == "n") (*this)("table", name, "REPLICA IDENTITY NOTHING");
    if (const auto* index = given(r, 12)) (*this)("table", name, "REPLICA IDENTITY USING INDEX " + *index);
    if (const auto* space = given(r, 13)) (*this)("table", name, "TABLESPACE " + *space);
    for (const std::string& policy : text_array(r, 14)) (*this)("table", name, "CREATE POLICY " + policy);
  }

  static std::string_view storage_name(std::string_view code) {
    if (code == "p") return "PLAIN";
    if (code == "e") return "EXTERNAL";
    if (code == "m") return "MAIN";
    return "EXTENDED";
  }

  void of_column(const Row& r, const Column& c) const {
    if (text(r, 4) == "a") (*this)("column", c.name, "GENERATED ALWAYS AS IDENTITY");
    if (const auto* generation = given(r, 5); generation && text(r, 7) == "s")
      (*this)("column", c.name, "GENERATED ALWAYS AS (" + *generation + ") STORED");
    else if (generation && text(r, 7) == "v")
      (*this)("column", c.name, "GENERATED ALWAYS AS (" + *generation + ") VIRTUAL");
    if (const auto* collation = given(r, 9)) (*this)("column", c.name, "COLLATE " + *collation);
    if (given(r, 10))
      for (std::string& domain : text_array(r, 10)) (*this)("column", c.name, std::move(domain));
    if (const auto* storage = given(r, 11))
      (*this)("column", c.name, "SET STORAGE " + std::string(storage_name(*storage)));
    if (const auto* method = given(r, 12))
      (*this)("column", c.name, *method == "l" ? "COMPRESSION lz4" : "COMPRESSION pglz");
    if (const auto* target = given(r, 13)) (*this)("column", c.name, "SET STATISTICS " + *target);
    // A default that draws from a sequence the column does not own: the
    // model holds no sequences.
    if (!c.increment && c.default_value) {
      if (auto sequence = dialects::postgres::nextval_sequence(c.default_value->value))
        (*this)("column", c.name, "CREATE SEQUENCE " + *sequence);
    }
  }

  void of_index(const Row& r, const std::string& name) const {
    if (const auto* predicate = given(r, 9)) (*this)("index", name, "WHERE " + *predicate);
    if (const auto* included = given(r, 10)) (*this)("index", name, "INCLUDE (" + *included + ")");
    if (const auto* options = given(r, 11)) (*this)("index", name, "WITH (" + *options + ")");
    if (optional_text(r, 12) == "true") (*this)("index", name, "NULLS NOT DISTINCT");
    if (const auto* form = given(r, 13)) (*this)("index", name, *form);
    if (const auto* space = given(r, 14)) (*this)("index", name, "TABLESPACE " + *space);
  }

  void of_check(const Row& r) const {
    if (!pg_boolean(r, 3)) (*this)("check", text(r, 1), "NOT VALID");
    if (pg_boolean(r, 4)) (*this)("check", text(r, 1), "NO INHERIT");
  }

  void of_ref(const Row& r) const {
    const std::string& name = text(r, 1);
    if (text(r, 8) == "f") (*this)("ref", name, "MATCH FULL");
    if (pg_boolean(r, 9))
      (*this)("ref", name, pg_boolean(r, 10) ? "DEFERRABLE INITIALLY DEFERRED" : "DEFERRABLE");
    if (!pg_boolean(r, 11)) (*this)("ref", name, "NOT VALID");
  }
};

void read_table(Schema& schema, const Row& table_row, const TableRows& rows) {
  Table table =
      Table::create(schema_name(text(table_row, 1)), text(table_row, 2), optional_text(table_row, 3));
  const Unheld unheld{schema, table};
  unheld.of_table(table_row);

  table.columns.reserve(rows.columns.size());
  for (const Row& r : rows.columns) {
    Column& c = table.columns.emplace_back();
    c.name = text(r, 1);
    c.type = column_type(text(r, 2));
    c.not_null = pg_boolean(r, 3);
    const Cell& d = optional_text(r, 5);
    const Cell& owned = optional_text(r, 8);
    c.increment = !text(r, 4).empty() || (d && owned && dialects::postgres::nextval_sequence(*d) == *owned);
    if (d && text(r, 7).empty()) c.default_value = DefaultValue{DefaultKind::Expression, *d};
    c.note = optional_text(r, 6);
    unheld.of_column(r, c);
  }

  const std::string* index_oid = nullptr;
  for (const Row& r : rows.index_keys) {
    if (!index_oid || text(r, 1) != *index_oid) {
      index_oid = &text(r, 1);
      Index& ix = table.indexes.emplace_back();
      ix.name = text(r, 2);
      ix.unique = pg_boolean(r, 3);
      ix.pk = pg_boolean(r, 4);
      ix.type = text(r, 5);
      ix.note = optional_text(r, 6);
      ix.constraint = pg_optional_boolean(r, 15).value_or(false);
      unheld.of_index(r, *ix.name);
    }
    const Cell& column = optional_text(r, 7);
    const Cell& expression = optional_text(r, 8);
    if (expression) {
      table.indexes.back().parts.push_back(IndexPart::expression(*expression));
    } else if (column) {
      table.indexes.back().parts.push_back(IndexPart::column(*column));
    }
    // Neither: an index without keys, which has no parts.
  }
  apply_single_column_index_rule(table);

  for (const Row& r : rows.checks) {
    table.checks.push_back(Check{text(r, 1), text(r, 2)});
    unheld.of_check(r);
  }

  for (const Row& r : rows.foreign_keys) {
    Ref& ref = schema.refs.emplace_back();
    const std::string& name = text(r, 1);
    ref.id = table.id + "." + name;
    ref.name = name;
    ref.from = {table.id, text_array(r, 6)};
    ref.to = {qualified_id(schema_name(text(r, 2)), text(r, 3)), text_array(r, 7)};
    ref.cardinality = Cardinality::ManyToOne;
    ref.on_delete = referential_action(text(r, 4));
    ref.on_update = referential_action(text(r, 5));
    ref.is_inline = false;
    unheld.of_ref(r);
  }
  schema.tables.push_back(std::move(table));
}

}  // namespace

std::string referential_action(std::string_view code) {
  if (code == "c") return "cascade";
  if (code == "n") return "set null";
  if (code == "r") return "restrict";
  if (code == "d") return "set default";
  return "no action";
}

Schema read(const Batch& batch, const std::vector<std::string>& schemas, int server_version) {
  Schema schema;
  if (schemas.empty()) return schema;
  const std::vector<Cell> names{pg_array_literal(schemas)};
  std::string index_keys(kIndexKeysSql);
  index_keys.replace(index_keys.find("@NULLS@"), 7,
                     server_version >= 150000 ? "i.indnullsnotdistinct::text" : "NULL::text");
  std::vector<Request> requests;
  for (std::string_view sql : {kTablesSql, kColumnsSql, std::string_view(index_keys), kChecksSql,
                               kForeignKeysSql, kEnumsSql, kEnumLabelsSql})
    requests.push_back({sql, names});
  const std::vector<std::vector<Row>> answers = batch(requests);
  if (answers.size() != requests.size()) throw Error::from_sqlstate("");
  const std::vector<Row>& tables = answers[0];
  const ByOid columns_of(answers[1]), index_keys_of(answers[2]), checks_of(answers[3]),
      foreign_keys_of(answers[4]);
  schema.tables.reserve(tables.size());
  for (const Row& t : tables) {
    std::int64_t oid = integer(t, 0);
    read_table(schema, t, {columns_of[oid], index_keys_of[oid], checks_of[oid], foreign_keys_of[oid]});
  }

  const ByOid labels_of(answers[6]);
  for (const Row& r : answers[5]) {
    std::optional<std::string> s = schema_name(text(r, 1));
    Enum& e = schema.enums.emplace_back();
    e.id = qualified_id(s, text(r, 2));
    e.schema = s;
    e.name = text(r, 2);
    for (const Row& label : labels_of[integer(r, 0)])
      e.values.push_back(EnumValue{text(label, 1), optional_text(label, 2)});
  }
  return schema;
}

}  // namespace quarvel::introspect::postgres
