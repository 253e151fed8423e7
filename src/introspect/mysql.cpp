#include "introspect/mysql.hpp"

#include <algorithm>
#include <map>
#include <regex>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "dialects/mysql.hpp"

namespace quarvel::introspect::mysql {

namespace {

constexpr std::string_view kDatabaseSql = "SELECT DATABASE()";
// Beyond the model's own columns, each statement asks what the model has no
// place for, so that the read can say what it did not carry: a table's
// collation, engine and options, a column's collation and generation
// expression; and
// what an index key is beyond its column: its prefix length and order.
constexpr std::string_view kSchemaDefaultsSql =
    "SELECT DEFAULT_COLLATION_NAME, @@default_storage_engine FROM information_schema.SCHEMATA WHERE "
    "SCHEMA_NAME=?";
constexpr std::string_view kTablesSql =
    "SELECT TABLE_NAME, TABLE_COMMENT, TABLE_COLLATION, ENGINE, CREATE_OPTIONS FROM "
    "information_schema.TABLES "
    "WHERE TABLE_SCHEMA=? AND TABLE_TYPE='BASE TABLE' ORDER BY BINARY TABLE_NAME";
constexpr std::string_view kColumnsSql =
    "SELECT COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,IS_NULLABLE,COLUMN_DEFAULT,EXTRA,COLUMN_COMMENT,COLLATION_NAME,"
    "GENERATION_EXPRESSION FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=? AND TABLE_NAME=? ORDER BY "
    "ORDINAL_POSITION";
constexpr std::string_view kIndexesSql =
    "SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME, EXPRESSION, INDEX_TYPE, INDEX_COMMENT, SUB_PART, COLLATION "
    "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=? AND TABLE_NAME=? ORDER BY BINARY "
    "INDEX_NAME,SEQ_IN_INDEX";
constexpr std::string_view kChecksSql =
    "SELECT tc.CONSTRAINT_NAME, cc.CHECK_CLAUSE FROM information_schema.TABLE_CONSTRAINTS tc JOIN "
    "information_schema.CHECK_CONSTRAINTS cc ON cc.CONSTRAINT_SCHEMA=tc.CONSTRAINT_SCHEMA AND "
    "cc.CONSTRAINT_NAME=tc.CONSTRAINT_NAME WHERE tc.TABLE_SCHEMA=? AND tc.TABLE_NAME=? AND "
    "tc.CONSTRAINT_TYPE='CHECK' ORDER BY tc.CONSTRAINT_NAME";
constexpr std::string_view kForeignKeysSql =
    "SELECT "
    "k.CONSTRAINT_NAME,k.COLUMN_NAME,k.REFERENCED_TABLE_SCHEMA,k.REFERENCED_TABLE_NAME,k.REFERENCED_COLUMN_"
    "NAME,r.DELETE_RULE,r.UPDATE_RULE FROM information_schema.KEY_COLUMN_USAGE k JOIN "
    "information_schema.REFERENTIAL_CONSTRAINTS r ON r.CONSTRAINT_SCHEMA=k.CONSTRAINT_SCHEMA AND "
    "r.CONSTRAINT_NAME=k.CONSTRAINT_NAME AND r.TABLE_NAME=k.TABLE_NAME WHERE k.TABLE_SCHEMA=? AND "
    "k.TABLE_NAME=? "
    "AND k.REFERENCED_TABLE_NAME IS NOT NULL ORDER BY BINARY k.CONSTRAINT_NAME,k.ORDINAL_POSITION";

// MariaDB: system-versioned tables are base tables too.
constexpr std::string_view kMariadbTablesSql =
    "SELECT TABLE_NAME, TABLE_COMMENT, TABLE_COLLATION, ENGINE, CREATE_OPTIONS, TABLE_TYPE FROM "
    "information_schema.TABLES WHERE TABLE_SCHEMA=? AND TABLE_TYPE IN ('BASE TABLE','SYSTEM VERSIONED') "
    "ORDER BY BINARY TABLE_NAME";
// MariaDB fills information_schema by opening tables, and a join between two
// of its views is not narrowed to one table: asked per table, a 1,000-table
// schema takes minutes. So it is asked once per schema, each view on its own,
// and the rows are sorted into tables here, in the same order per table.
// Its STATISTICS has no EXPRESSION column (it has no index expressions), and
// its checks are named per table (CONSTRAINT_1 in every table), so they are
// keyed by table too.
constexpr std::string_view kMariadbColumnsSql =
    "SELECT TABLE_NAME,COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,IS_NULLABLE,COLUMN_DEFAULT,EXTRA,COLUMN_COMMENT,"
    "COLLATION_NAME,GENERATION_EXPRESSION FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=? ORDER BY "
    "BINARY "
    "TABLE_NAME,ORDINAL_POSITION";
// IGNORED came with 10.6; an older server is asked for 'NO' in its place.
constexpr std::string_view kMariadbHasIgnoredSql =
    "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='information_schema' AND "
    "TABLE_NAME='STATISTICS' AND COLUMN_NAME='IGNORED'";
constexpr std::string_view kMariadbIndexesSql =
    "SELECT TABLE_NAME,INDEX_NAME,NON_UNIQUE,COLUMN_NAME,NULL AS "
    "EXPRESSION,INDEX_TYPE,INDEX_COMMENT,SUB_PART,"
    "COLLATION,IGNORED FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=? ORDER BY BINARY "
    "TABLE_NAME,BINARY INDEX_NAME,SEQ_IN_INDEX";
constexpr std::string_view kMariadbOldIndexesSql =
    "SELECT TABLE_NAME,INDEX_NAME,NON_UNIQUE,COLUMN_NAME,NULL AS "
    "EXPRESSION,INDEX_TYPE,INDEX_COMMENT,SUB_PART,"
    "COLLATION,'NO' AS IGNORED FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=? ORDER BY BINARY "
    "TABLE_NAME,BINARY INDEX_NAME,SEQ_IN_INDEX";
constexpr std::string_view kMariadbChecksSql =
    "SELECT TABLE_NAME,CONSTRAINT_NAME,CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE "
    "CONSTRAINT_SCHEMA=? ORDER BY BINARY TABLE_NAME,CONSTRAINT_NAME";
constexpr std::string_view kMariadbKeyColumnsSql =
    "SELECT "
    "TABLE_NAME,CONSTRAINT_NAME,COLUMN_NAME,REFERENCED_TABLE_SCHEMA,REFERENCED_TABLE_NAME,REFERENCED_COLUMN_"
    "NAME FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA=? AND REFERENCED_TABLE_NAME IS NOT "
    "NULL "
    "ORDER BY BINARY TABLE_NAME,BINARY CONSTRAINT_NAME,ORDINAL_POSITION";
constexpr std::string_view kMariadbRulesSql =
    "SELECT TABLE_NAME,CONSTRAINT_NAME,DELETE_RULE,UPDATE_RULE FROM "
    "information_schema.REFERENTIAL_CONSTRAINTS "
    "WHERE CONSTRAINT_SCHEMA=?";

constexpr std::string_view kNumberTypes[] = {"int",     "bit",     "float",    "bigint",   "double",
                                             "tinyint", "decimal", "smallint", "mediumint"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::int32_t int32(const Row& row, std::size_t column) {
  std::int64_t v = integer(row, column);
  if (v < INT32_MIN || v > INT32_MAX) throw Error::from_sqlstate("");
  return std::int32_t(v);
}

// A column whose default information_schema could not give exactly: its
// place in the table and whether it holds bytes (no collation).
struct ExactDefault {
  std::size_t column;
  bool binary;
};

// The rows of one table, in the columns and order of the per-table queries.
struct TableRows {
  std::vector<Row> columns, indexes, checks, foreign_keys;
};

Row without_first(const Row& row) {
  if (row.empty()) throw Error::from_sqlstate("");
  return Row(row.begin() + 1, row.end());
}

// MariaDB: every table's rows of one schema, from one query per view.
// Whether the server's STATISTICS has IGNORED: a fact of the server, asked once per read.
bool statistics_has_ignored(const Query& query) {
  std::vector<Row> rows = query(kMariadbHasIgnoredSql, {});
  return !rows.empty() && integer(rows[0], 0) > 0;
}

std::map<std::string, TableRows> mariadb_rows(const Query& query, const std::string& s, bool has_ignored) {
  std::map<std::string, TableRows> tables;
  for (const Row& r : query(kMariadbColumnsSql, {s})) tables[text(r, 0)].columns.push_back(without_first(r));
  for (const Row& r : query(has_ignored ? kMariadbIndexesSql : kMariadbOldIndexesSql, {s}))
    tables[text(r, 0)].indexes.push_back(without_first(r));
  for (const Row& r : query(kMariadbChecksSql, {s})) tables[text(r, 0)].checks.push_back(without_first(r));
  std::map<std::pair<std::string, std::string>, std::pair<Cell, Cell>> rules;
  for (const Row& r : query(kMariadbRulesSql, {s}))
    rules[{text(r, 0), text(r, 1)}] = {optional_text(r, 2), optional_text(r, 3)};
  for (const Row& r : query(kMariadbKeyColumnsSql, {s})) {
    auto rule = rules.find({text(r, 0), text(r, 1)});
    if (rule == rules.end()) continue;  // as the inner join of the per-table query
    Row row = without_first(r);
    row.push_back(rule->second.first);
    row.push_back(rule->second.second);
    tables[text(r, 0)].foreign_keys.push_back(std::move(row));
  }
  return tables;
}

struct Reader {
  const Query& query;
  Server server;
  std::string current;              // DATABASE()
  std::optional<bool> has_ignored;  // MariaDB's STATISTICS.IGNORED, asked on the first schema with tables
  Schema schema;
  // Of the schema being read: what a table gets when it says nothing.
  std::string default_collation, default_engine;
  // Of the table being read: what its columns get when they say nothing.
  Cell table_collation;
  // Of the table being read: the method its engine, when not the schema's, gives a key that names
  // none (MEMORY's HASH). The engine is listed as not carried, so such a key reads with no method:
  // written back it gets the default engine's own, as a dump's key that names none does.
  std::string engine_method;
  // Of the table being read: its SHOW CREATE TABLE text, read when needed.
  std::optional<dialects::mysql::CreateTableText> create_text;

  void not_carried(const Table& table, std::string kind, std::string name, std::string what) {
    schema.not_carried.push_back({table.id, std::move(kind), std::move(name), std::move(what)});
  }

  std::optional<std::string> schema_of(const std::string& name) const {
    if (name == current) return std::nullopt;
    return name;
  }

  void columns(const std::string& schema_name, Table& table, std::vector<Row>& rows) {
    std::vector<ExactDefault> exact;
    for (Row& r : rows) {
      if (server == Server::Mariadb) {
        dialects::mysql::MariadbDefault d = dialects::mysql::mariadb_default(optional_text(r, 4));
        if (r.size() > 5 && d.expression && r[5]) *r[5] += " DEFAULT_GENERATED";
        if (r.size() > 4) r[4] = d.value;
      }
      Column c;
      c.name = text(r, 0);
      std::string type = text(r, 1);
      const std::string& data_type = text(r, 2);
      const std::string& extra = text(r, 5);
      c.increment = contains(extra, "auto_increment");
      c.not_null = text(r, 3) == "NO";
      if (const Cell& d = optional_text(r, 4)) {
        DefaultKind kind = DefaultKind::String;
        if (contains(extra, "DEFAULT_GENERATED")) {
          kind = DefaultKind::Expression;
        } else if (std::find(std::begin(kNumberTypes), std::end(kNumberTypes), data_type) !=
                   std::end(kNumberTypes)) {
          kind = DefaultKind::Number;
        }
        c.default_value = DefaultValue{kind, *d};
        if (server == Server::Mariadb && kind == DefaultKind::String && contains(*d, "?"))
          exact.push_back({table.columns.size(), !optional_text(r, 7).has_value()});
      }
      if (const std::string& note = text(r, 6); !note.empty()) c.note = note;
      unheld_of_column(table, c.name, extra, optional_text(r, 7),
                       exact_text(schema_name, table, &dialects::mysql::CreateTableText::generated, c.name,
                                  optional_text(r, 8)));
      if (data_type == "enum") {
        Enum e;
        e.name = table.name + "_" + c.name + "_enum";
        e.schema = table.schema;
        e.id = qualified_id(e.schema, e.name);
        for (auto& v : enum_values(type)) e.values.push_back(EnumValue{std::move(v), std::nullopt});
        type = e.id;
        schema.enums.push_back(std::move(e));
      }
      // MariaDB writes a COMPRESSED column's attribute into its type, as an
      // executable comment (blob /*M!100301 COMPRESSED*/): the type is what stands before it.
      if (std::size_t at = type.find(" /*M!"); at != std::string::npos) {
        std::size_t close = type.find("*/", at);
        std::string words =
            type.substr(at + 5, close == std::string::npos ? std::string::npos : close - at - 5);
        words.erase(0, std::min(words.find(' '), words.size()));  // the version
        if (std::size_t from = words.find_first_not_of(' '); from != std::string::npos)
          not_carried(table, "column", c.name, words.substr(from));
        type = type.substr(0, at) + (close == std::string::npos ? "" : type.substr(close + 2));
      }
      c.type = column_type(type);
      table.columns.push_back(std::move(c));
    }
    if (!exact.empty()) exact_defaults(schema_name, table, exact);
  }

  // MariaDB's information_schema holds a default in utf8mb3, so a character
  // beyond it, or a binary default's bytes that are no UTF-8, come back as
  // "?". Where a literal default holds one, the server's own DEFAULT() of the
  // column, taken on the row of NULLs of a join that reads none of the table,
  // gives its bytes. Literals only: an expression's DEFAULT() would run it.
  void exact_defaults(const std::string& schema_name, Table& table, const std::vector<ExactDefault>& wanted) {
    std::string sql = "SELECT ";
    for (const ExactDefault& w : wanted) {
      if (&w != &wanted.front()) sql += ',';
      std::string of = "DEFAULT(" + dialects::mysql::quoted(table.columns[w.column].name) + ")";
      sql += w.binary ? "HEX(" + of + ")" : "HEX(CONVERT(" + of + " USING utf8mb4))";
    }
    sql += " FROM (SELECT 1) AS one LEFT JOIN " + dialects::mysql::quoted(schema_name) + "." +
           dialects::mysql::quoted(table.name) + " ON FALSE";
    std::vector<Row> rows = query(sql, {});
    if (rows.size() != 1) throw Error::from_sqlstate("");
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      std::string bytes = dialects::mysql::unhex(text(rows[0], i));
      DefaultValue& d = *table.columns[wanted[i].column].default_value;
      if (is_valid_utf8(bytes)) {
        d.value = std::move(bytes);
      } else {
        d = DefaultValue{DefaultKind::Expression, dialects::mysql::hex_literal(bytes)};
      }
    }
  }

  // What a column holds that the model has no place for.
  void unheld_of_column(const Table& table, const std::string& column, const std::string& extra,
                        const Cell& collation, const Cell& generation) {
    if (collation && table_collation && *collation != *table_collation)
      not_carried(table, "column", column, dialects::mysql::collation_clause(*collation, *table_collation));
    // A system-versioned table's row start and end are generated too, by no expression.
    if (generation && (*generation == "ROW START" || *generation == "ROW END"))
      not_carried(table, "column", column, "GENERATED ALWAYS AS " + *generation);
    else if (generation && !generation->empty())
      not_carried(
          table, "column", column,
          "GENERATED ALWAYS AS (" + *generation + ")" + (contains(extra, "STORED") ? " STORED" : " VIRTUAL"));
    // "on update current_timestamp()" among the other words of EXTRA.
    if (std::size_t at = ascii_lower(extra).find("on update "); at != std::string::npos) {
      std::string_view rest = std::string_view(extra).substr(at + 10);
      not_carried(table, "column", column, "ON UPDATE " + std::string(rest.substr(0, rest.find(' '))));
    }
    if (contains(extra, "INVISIBLE")) not_carried(table, "column", column, "INVISIBLE");
    if (contains(extra, "WITHOUT SYSTEM VERSIONING"))
      not_carried(table, "column", column, "WITHOUT SYSTEM VERSIONING");
  }

  // A table's collation (and with it its character set) and its engine, where
  // they are not what the schema gives a table that names none; its other
  // options as SHOW CREATE TABLE writes them (ROW_FORMAT=COMPRESSED, an
  // engine's own `PAGE_COMPRESSED`='1'), its system versioning and partitions.
  void unheld_of_table(const std::string& schema_name, const Table& table, const Cell& collation,
                       const Cell& engine, const Cell& options, const Cell& type) {
    table_collation = collation;
    if (collation && !default_collation.empty() && *collation != default_collation)
      not_carried(table, "table", table.name,
                  dialects::mysql::collation_clause(*collation, default_collation));
    engine_method.clear();
    if (engine && !default_engine.empty() && ascii_lower(*engine) != ascii_lower(default_engine)) {
      not_carried(table, "table", table.name, "ENGINE=" + *engine);
      if (const std::string lower = ascii_lower(*engine); lower == "memory" || lower == "heap")
        engine_method = "hash";
    }
    bool partitioned = false;
    for (std::string& option : create_options(options.value_or(""))) {
      if (option == "partitioned") {
        partitioned = true;
        continue;
      }
      // The name in upper case, as SHOW CREATE TABLE writes it, but an engine's own in backquotes.
      for (std::size_t k = 0; option.front() != '`' && k < option.size() && option[k] != '='; ++k)
        if (option[k] >= 'a' && option[k] <= 'z') option[k] = static_cast<char>(option[k] - 'a' + 'A');
      not_carried(table, "table", table.name, std::move(option));
    }
    if (type && *type == "SYSTEM VERSIONED")
      not_carried(table, "table", table.name, "WITH SYSTEM VERSIONING");
    if (partitioned) {
      const std::string& partitions = show_create(schema_name, table).partitions;
      if (!partitions.empty()) not_carried(table, "table", table.name, partitions);
    }
  }

  // CREATE_OPTIONS' words, split at the blanks outside quotes.
  static std::vector<std::string> create_options(std::string_view text) {
    std::vector<std::string> out;
    char quote = 0;
    std::string word;
    for (char c : text) {
      if (quote == 0 && c == ' ') {
        if (!word.empty()) out.push_back(std::move(word));
        word.clear();
        continue;
      }
      if (quote == 0 && (c == '\'' || c == '`'))
        quote = c;
      else if (c == quote)
        quote = 0;
      word += c;
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
  }

  void indexes(Table& table, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      const std::string& name = text(r, 0);
      if (table.indexes.empty() || table.indexes.back().name != name) {
        Index ix;
        ix.name = name;
        ix.pk = name == "PRIMARY";
        ix.unique = int32(r, 1) == 0;
        if (std::string type = ascii_lower(text(r, 4)); type != engine_method) ix.type = std::move(type);
        if (const std::string& note = text(r, 5); !note.empty()) ix.note = note;
        // MariaDB's IGNORED key: the optimizer leaves it alone, the model has no word for it.
        if (r.size() > 8 && optional_text(r, 8) == "YES") not_carried(table, "index", name, "IGNORED");
        table.indexes.push_back(std::move(ix));
      }
      // A prefix or a descending order is part of the key: its key text, as
      // the scripts write it back. The primary key's order says nothing of
      // its rows; a SPATIAL key's prefix is the server's own (32).
      const Cell& prefix = table.indexes.back().type == "spatial" ? Cell() : optional_text(r, 6);
      const bool descending = optional_text(r, 7) == "D" && !table.indexes.back().pk;
      const Cell& column = optional_text(r, 2);
      std::vector<IndexPart>& parts = table.indexes.back().parts;
      if (column && (prefix || descending)) {
        parts.push_back(
            IndexPart::expression(dialects::mysql::key_text(*column, prefix.value_or(""), descending)));
      } else if (column) {
        parts.push_back(IndexPart::column(*column));
      } else if (descending) {
        // In parentheses, so that the order stands apart from any expression.
        parts.push_back(IndexPart::expression("(" + text(r, 3) + ") DESC"));
      } else {
        parts.push_back(IndexPart::expression(text(r, 3)));
      }
    }
  }

  // MariaDB keeps an application-time period only as its check, named for it
  // and shaped `s` < `e`: the table's SHOW CREATE TABLE, asked only where
  // such a check stands, says whether it is a period.
  void periods(const std::string& schema_name, const Table& table, const std::vector<Row>& check_rows) {
    static const std::regex shape("`(?:[^`]|``)+` < `(?:[^`]|``)+`");
    for (const Row& r : check_rows) {
      const Cell& clause = optional_text(r, 1);
      if (!clause || !std::regex_match(*clause, shape)) continue;
      const auto& found = show_create(schema_name, table).periods;
      if (auto it = found.find(text(r, 0)); it != found.end())
        not_carried(table, "table", table.name, it->second);
    }
  }

  void checks(const std::string& schema_name, Table& table, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      Cell clause = exact_text(schema_name, table, &dialects::mysql::CreateTableText::checks, text(r, 0),
                               optional_text(r, 1));
      table.checks.push_back(Check{text(r, 0), clause.value_or("")});
    }
  }

  // A check clause or a generation expression: information_schema gives it
  // through utf8mb3, each byte of a character beyond it a "?". Where one
  // stands, the table's own SHOW CREATE TABLE, which keeps the characters,
  // says it instead.
  Cell exact_text(const std::string& schema_name, const Table& table,
                  std::map<std::string, std::string> dialects::mysql::CreateTableText::*of,
                  const std::string& name, const Cell& reported) {
    if (server != Server::Mariadb || !reported || !contains(*reported, "?")) return reported;
    const auto& found = show_create(schema_name, table).*of;
    auto it = found.find(name);
    return it != found.end() ? Cell(it->second) : reported;
  }

  // The table's SHOW CREATE TABLE, asked once and only where needed.
  const dialects::mysql::CreateTableText& show_create(const std::string& schema_name, const Table& table) {
    if (!create_text) {
      std::vector<Row> rows = query("SHOW CREATE TABLE " + dialects::mysql::quoted(schema_name) + "." +
                                        dialects::mysql::quoted(table.name),
                                    {});
      if (rows.size() != 1) throw Error::from_sqlstate("");
      create_text = dialects::mysql::create_table_text(text(rows[0], 1));
    }
    return *create_text;
  }

  void foreign_keys(const Table& table, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      std::string id = table.id + "." + text(r, 0);
      if (schema.refs.empty() || schema.refs.back().id != id) {
        Ref ref;
        ref.id = id;
        ref.name = text(r, 0);
        ref.from.table = table.id;
        const std::string& target_schema = text(r, 2);
        ref.to.table = target_schema != current ? target_schema + "." + text(r, 3) : text(r, 3);
        ref.on_delete = ascii_lower(text(r, 5));
        ref.on_update = ascii_lower(text(r, 6));
        ref.cardinality = Cardinality::ManyToOne;
        ref.is_inline = false;
        schema.refs.push_back(std::move(ref));
      }
      schema.refs.back().from.columns.push_back(text(r, 1));
      schema.refs.back().to.columns.push_back(text(r, 4));
    }
  }

  void run(std::vector<std::string> names) {
    auto rows = query(kDatabaseSql, {});
    if (rows.size() != 1) throw Error::from_sqlstate("");
    current = text(rows[0], 0);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& s : names) {
      default_collation.clear();
      default_engine.clear();
      if (auto defaults = query(kSchemaDefaultsSql, {s}); !defaults.empty()) {
        default_collation = optional_text(defaults[0], 0).value_or("");
        default_engine = optional_text(defaults[0], 1).value_or("");
      }
      std::vector<Row> listed = query(server == Server::Mariadb ? kMariadbTablesSql : kTablesSql, {s});
      std::map<std::string, TableRows> bulk;
      if (server == Server::Mariadb && !listed.empty()) {
        if (!has_ignored) has_ignored = statistics_has_ignored(query);
        bulk = mariadb_rows(query, s, *has_ignored);
      }
      for (const Row& r : listed) {
        const std::string& comment = text(r, 1);
        Table table = Table::create(schema_of(s), text(r, 0),
                                    comment.empty() ? std::nullopt : std::optional<std::string>(comment));
        create_text.reset();
        unheld_of_table(s, table, optional_text(r, 2), optional_text(r, 3), optional_text(r, 4),
                        server == Server::Mariadb ? optional_text(r, 5) : Cell());
        TableRows own;
        if (server == Server::Mariadb) {
          if (auto it = bulk.find(table.name); it != bulk.end()) own = std::move(it->second);
        }
        auto rows_of = [&](std::string_view sql, std::vector<Row>& mariadb) {
          return server == Server::Mariadb ? std::move(mariadb) : query(sql, {s, table.name});
        };
        if (server == Server::Mariadb) periods(s, table, own.checks);
        std::vector<Row> column_rows = rows_of(kColumnsSql, own.columns);
        columns(s, table, column_rows);
        indexes(table, rows_of(kIndexesSql, own.indexes));
        apply_single_column_index_rule(table);
        checks(s, table, rows_of(kChecksSql, own.checks));
        foreign_keys(table, rows_of(kForeignKeysSql, own.foreign_keys));
        schema.tables.push_back(std::move(table));
      }
    }
  }
};

}  // namespace

Schema read(const Query& query, Server server, const std::vector<std::string>& schemas) {
  Reader reader{query, server, {}, {}, {}, {}, {}, {}, {}, {}};
  reader.run(schemas);
  return std::move(reader.schema);
}

std::vector<std::string> enum_values(std::string_view type) {
  if (type.size() < 6 || !type.starts_with("enum(") || type.back() != ')')
    throw Error::db("Invalid enum definition");
  std::string_view body = type.substr(5, type.size() - 6);
  std::vector<std::string> values;
  std::size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '\'') {
      ++i;
      continue;
    }
    ++i;
    std::string value;
    bool closed = false;
    while (i < body.size()) {
      char c = body[i];
      if (c == '\'') {
        if (i + 1 < body.size() && body[i + 1] == '\'') {
          value += '\'';
          i += 2;
          continue;
        }
        ++i;
        closed = true;
        break;
      }
      if (c == '\\') {
        if (i + 1 < body.size()) {
          char e = body[i + 1];
          value += e == '0' ? '\0' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        i += 2;
        continue;
      }
      value += c;
      ++i;
    }
    values.push_back(std::move(value));
    if (!closed) break;
  }
  return values;
}

}  // namespace quarvel::introspect::mysql
