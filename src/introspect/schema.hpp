#pragma once
// The schema model the readers build from a live database, and its compact
// JSON text. The page parses DBML into the same shape, so the key names and
// their order are part of the contract; the fingerprint hashes this text.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quarvel::introspect {

struct ColumnType {
  std::string raw;                // exactly as the database reported it
  std::string base;               // the name without arguments and array brackets
  std::vector<std::string> args;  // between the first pair of parentheses
  bool array = false;             // raw ends with "[]"
};

enum class DefaultKind { Number, String, Boolean, Null, Expression };

struct DefaultValue {
  DefaultKind kind = DefaultKind::Expression;
  std::string value;
};

struct Column {
  std::string name;
  ColumnType type;
  bool pk = false;
  bool not_null = false;
  bool unique = false;
  bool increment = false;
  std::optional<DefaultValue> default_value;
  std::optional<std::string> note;
};

struct IndexPart {
  enum class Kind { Column, Expression };
  Kind kind = Kind::Column;
  std::string text;  // the column name or the expression

  static IndexPart column(std::string name) { return {Kind::Column, std::move(name)}; }
  static IndexPart expression(std::string expr) { return {Kind::Expression, std::move(expr)}; }
  bool operator==(const IndexPart&) const = default;
};

struct Index {
  std::optional<std::string> name;
  std::vector<IndexPart> parts;
  bool unique = false;
  bool pk = false;  // backs the primary key
  std::optional<std::string> type;
  std::optional<std::string> note;
  // A unique key the server holds as a table constraint (PostgreSQL), which
  // drops as one: DROP INDEX is refused for it.
  bool constraint = false;
};

struct Check {
  std::optional<std::string> name;
  std::string expression;
};

struct Table {
  std::string id;
  std::optional<std::string> schema;
  std::string name;
  std::vector<Column> columns;
  std::vector<Index> indexes;
  std::vector<Check> checks;
  std::optional<std::string> note;

  // The id is "<schema>.<name>", or the bare name without a schema; no quoting.
  static Table create(std::optional<std::string> schema, std::string name, std::optional<std::string> note);
};

struct Endpoint {
  std::string table;  // a table id
  std::vector<std::string> columns;
};

enum class Cardinality { OneToOne, OneToMany, ManyToOne, ManyToMany };

struct Ref {
  std::string id;
  std::optional<std::string> name;
  Endpoint from;
  Endpoint to;
  Cardinality cardinality = Cardinality::ManyToOne;
  std::optional<std::string> on_delete;
  std::optional<std::string> on_update;
  bool is_inline = false;
};

struct EnumValue {
  std::string name;
  std::optional<std::string> note;
};

struct Enum {
  std::string id;
  std::optional<std::string> schema;
  std::string name;
  std::vector<EnumValue> values;
};

struct TableGroup {
  std::string name;
  std::vector<std::string> tables;
  std::optional<std::string> color;
  std::optional<std::string> note;
};

// Something the server holds that the model has no place for (a partial
// index's condition, a collation, a sequence a default draws from): the read
// keeps the model as it is and names what it left out, so that the user is
// told rather than handed a different schema.
struct NotCarried {
  std::string table;  // the table's id
  std::string kind;   // "table", "column", "index", "check" or "ref"
  std::string name;   // the object's name; the table's own for "table"
  std::string what;   // what was left out, written as the server's SQL writes it
  // The statement that makes it, as the database keeps it (SQLite's triggers
  // and views), for a script that must drop it to make it again.
  std::optional<std::string> sql = std::nullopt;
  bool operator==(const NotCarried&) const = default;
  bool operator<(const NotCarried& o) const {
    return std::tie(table, kind, name, what, sql) < std::tie(o.table, o.kind, o.name, o.what, o.sql);
  }
};

struct Schema {
  std::vector<Table> tables;
  std::vector<Ref> refs;
  std::vector<Enum> enums;
  std::vector<TableGroup> groups;
  std::vector<NotCarried> not_carried;  // in table order; written only when not empty
};

// "<schema>.<name>" or the bare name.
std::string qualified_id(const std::optional<std::string>& schema, std::string_view name);

// Splits a type as reported by a database; never fails.
ColumnType column_type(std::string_view raw);

// Raises pk/unique on the first column named by each single-column index.
// Readers call it once a table's index list is complete.
void apply_single_column_index_rule(Table& table);

std::string_view default_kind_name(DefaultKind kind);
std::string_view cardinality_text(Cardinality c);

// Compact JSON text: keys in declared order, no white space, absent optionals
// left out (a table's and an enum's schema written as null), and the list of
// what was not carried, "notCarried", only when it is not empty.
void write_json(std::string& out, const Index& index);
void write_json(std::string& out, const Table& table);
void write_json(std::string& out, const Ref& ref);
void write_json(std::string& out, const NotCarried& item);
void write_json(std::string& out, const Schema& schema);
std::string index_json(const Index& index);
std::string schema_json(const Schema& schema);

}  // namespace quarvel::introspect
