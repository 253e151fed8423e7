#include "introspect/postgres.hpp"

#include "base/error.hpp"

namespace quarvel::introspect::postgres {

namespace {

constexpr std::string_view kTablesSql =
    "SELECT c.oid::bigint AS oid, n.nspname::text AS schema, c.relname::text AS name, d.description FROM "
    "pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid=c.relnamespace LEFT JOIN "
    "pg_catalog.pg_description d ON d.objoid=c.oid AND d.classoid='pg_class'::regclass AND d.objsubid=0 "
    "WHERE "
    "c.relkind IN ('r','p') AND n.nspname=ANY($1) ORDER BY n.nspname,c.relname";
constexpr std::string_view kColumnsSql =
    "SELECT a.attname::text AS name, pg_catalog.format_type(a.atttypid,a.atttypmod) AS type, a.attnotnull AS "
    "not_null, a.attidentity <> '' OR pg_catalog.pg_get_expr(ad.adbin,ad.adrelid) LIKE 'nextval(%' AS "
    "increment, "
    "pg_catalog.pg_get_expr(ad.adbin,ad.adrelid) AS default_value, d.description FROM "
    "pg_catalog.pg_attribute a "
    "LEFT JOIN pg_catalog.pg_attrdef ad ON ad.adrelid=a.attrelid AND ad.adnum=a.attnum LEFT JOIN "
    "pg_catalog.pg_description d ON d.objoid=a.attrelid AND d.classoid='pg_class'::regclass AND "
    "d.objsubid=a.attnum WHERE a.attrelid=$1::oid AND a.attnum>0 AND NOT a.attisdropped ORDER BY a.attnum";
constexpr std::string_view kIndexesSql =
    "SELECT i.indexrelid::bigint AS oid, c.relname::text AS name, i.indisunique AS unique, i.indisprimary AS "
    "pk, "
    "am.amname::text AS type, d.description, ARRAY(SELECT pg_catalog.pg_get_indexdef(i.indexrelid,k,true) "
    "FROM "
    "generate_series(1,i.indnkeyatts) k) AS definitions, ARRAY(SELECT COALESCE(a.attname::text,'') FROM "
    "unnest(i.indkey::smallint[]) WITH ORDINALITY AS key(attnum,ord) LEFT JOIN pg_catalog.pg_attribute a ON "
    "a.attrelid=i.indrelid AND a.attnum=key.attnum WHERE key.ord<=i.indnkeyatts ORDER BY key.ord) AS "
    "columns, "
    "ARRAY(SELECT COALESCE((SELECT ' '||pg_catalog.quote_ident(o.opcname) FROM pg_catalog.pg_opclass o WHERE "
    "o.oid=i.indclass[k-1] AND NOT o.opcdefault),'')||CASE WHEN i.indoption[k-1]&1=1 THEN ' DESC' ELSE '' "
    "END||"
    "CASE i.indoption[k-1]&3 WHEN 2 THEN ' NULLS FIRST' WHEN 1 THEN ' NULLS LAST' ELSE '' END FROM "
    "generate_series(1,i.indnkeyatts) k) AS options "
    "FROM "
    "pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid=i.indexrelid JOIN pg_catalog.pg_am am ON "
    "am.oid=c.relam LEFT JOIN pg_catalog.pg_description d ON d.objoid=c.oid AND "
    "d.classoid='pg_class'::regclass "
    "AND d.objsubid=0 WHERE i.indrelid=$1::oid ORDER BY c.relname";
constexpr std::string_view kChecksSql =
    "SELECT conname::text AS name, pg_catalog.pg_get_expr(conbin,conrelid) AS expression FROM "
    "pg_catalog.pg_constraint WHERE conrelid=$1::oid AND contype='c' ORDER BY conname";
constexpr std::string_view kForeignKeysSql =
    "SELECT co.conname::text AS name, n.nspname::text AS target_schema, c.relname::text AS target, "
    "co.confdeltype::text AS on_delete, co.confupdtype::text AS on_update, ARRAY(SELECT a.attname::text FROM "
    "unnest(co.conkey) WITH ORDINALITY k(num,ord) JOIN pg_catalog.pg_attribute a ON a.attrelid=co.conrelid "
    "AND "
    "a.attnum=k.num ORDER BY k.ord) AS source_columns, ARRAY(SELECT a.attname::text FROM unnest(co.confkey) "
    "WITH "
    "ORDINALITY k(num,ord) JOIN pg_catalog.pg_attribute a ON a.attrelid=co.confrelid AND a.attnum=k.num "
    "ORDER BY "
    "k.ord) AS target_columns FROM pg_catalog.pg_constraint co JOIN pg_catalog.pg_class c ON "
    "c.oid=co.confrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid=c.relnamespace WHERE co.conrelid=$1::oid AND co.contype='f' "
    "ORDER BY "
    "co.conname";
constexpr std::string_view kEnumsSql =
    "SELECT t.oid::bigint AS oid,n.nspname::text AS schema,t.typname::text AS name FROM pg_catalog.pg_type t "
    "JOIN "
    "pg_catalog.pg_namespace n ON n.oid=t.typnamespace WHERE t.typtype='e' AND n.nspname=ANY($1) ORDER BY "
    "n.nspname,t.typname";
constexpr std::string_view kEnumLabelsSql =
    "SELECT e.enumlabel::text AS name, d.description FROM pg_catalog.pg_enum e LEFT JOIN "
    "pg_catalog.pg_description "
    "d ON d.objoid=e.oid AND d.classoid='pg_enum'::regclass AND d.objsubid=0 WHERE e.enumtypid=$1::oid ORDER "
    "BY "
    "e.enumsortorder";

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

// `rows` holds the answers of the table's four statements, in order.
void read_table(Schema& schema, const Row& table_row, const std::vector<Row>* rows) {
  Table table =
      Table::create(schema_name(text(table_row, 1)), text(table_row, 2), optional_text(table_row, 3));

  for (const Row& r : rows[0]) {
    Column c;
    c.name = text(r, 0);
    c.type = column_type(text(r, 1));
    c.not_null = pg_boolean(r, 2);
    c.increment = pg_optional_boolean(r, 3).value_or(false);
    if (const Cell& d = optional_text(r, 4)) c.default_value = DefaultValue{DefaultKind::Expression, *d};
    c.note = optional_text(r, 5);
    table.columns.push_back(std::move(c));
  }

  for (const Row& r : rows[1]) {
    Index ix;
    ix.name = text(r, 1);
    ix.unique = pg_boolean(r, 2);
    ix.pk = pg_boolean(r, 3);
    ix.type = text(r, 4);
    ix.note = optional_text(r, 5);
    std::vector<std::string> definitions = text_array(r, 6);
    std::vector<std::string> columns = text_array(r, 7);
    // A key with a non-default operator class or order is kept as it is
    // written, "email varchar_pattern_ops", so that the scripts can carry it
    // or say that they cannot.
    std::vector<std::string> options = text_array(r, 8);
    for (std::size_t k = 0; k < definitions.size() && k < columns.size(); ++k) {
      bool plain = k >= options.size() || options[k].empty();
      if (!columns[k].empty() && plain) {
        ix.parts.push_back(IndexPart::column(columns[k]));
      } else {
        ix.parts.push_back(IndexPart::expression(definitions[k] + (plain ? "" : options[k])));
      }
    }
    table.indexes.push_back(std::move(ix));
  }
  apply_single_column_index_rule(table);

  for (const Row& r : rows[2]) table.checks.push_back(Check{text(r, 0), text(r, 1)});

  for (const Row& r : rows[3]) {
    Ref ref;
    const std::string& name = text(r, 0);
    ref.id = table.id + "." + name;
    ref.name = name;
    ref.from = {table.id, text_array(r, 5)};
    ref.to = {qualified_id(schema_name(text(r, 1)), text(r, 2)), text_array(r, 6)};
    ref.cardinality = Cardinality::ManyToOne;
    ref.on_delete = referential_action(text(r, 3));
    ref.on_update = referential_action(text(r, 4));
    ref.is_inline = false;
    schema.refs.push_back(std::move(ref));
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

Schema read(const Query& query, const Batch& batch, const std::vector<std::string>& schemas) {
  Schema schema;
  const std::string names = pg_array_literal(schemas);

  std::vector<Row> tables = query(kTablesSql, {names});
  std::vector<Request> requests;
  requests.reserve(tables.size() * 4);
  for (const Row& t : tables) {
    Cell oid = std::to_string(integer(t, 0));
    for (std::string_view sql : {kColumnsSql, kIndexesSql, kChecksSql, kForeignKeysSql})
      requests.push_back({sql, {oid}});
  }
  std::vector<std::vector<Row>> answers = batch(requests);
  if (answers.size() != requests.size()) throw Error::from_sqlstate("");
  for (std::size_t i = 0; i < tables.size(); ++i) read_table(schema, tables[i], &answers[i * 4]);

  std::vector<Row> enums = query(kEnumsSql, {names});
  requests.clear();
  for (const Row& r : enums) requests.push_back({kEnumLabelsSql, {std::to_string(integer(r, 0))}});
  std::vector<std::vector<Row>> labels = batch(requests);
  if (labels.size() != requests.size()) throw Error::from_sqlstate("");
  for (std::size_t i = 0; i < enums.size(); ++i) {
    const Row& r = enums[i];
    std::optional<std::string> s = schema_name(text(r, 1));
    Enum e;
    e.id = qualified_id(s, text(r, 2));
    e.schema = s;
    e.name = text(r, 2);
    for (const Row& label : labels[i]) e.values.push_back(EnumValue{text(label, 0), optional_text(label, 1)});
    schema.enums.push_back(std::move(e));
  }
  return schema;
}

}  // namespace quarvel::introspect::postgres
