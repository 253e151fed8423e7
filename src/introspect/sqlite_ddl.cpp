/*
 * Turns a SQLite DDL script into the import's schema JSON: the script runs in a ddl::Sandbox, the
 * catalog reader lists its tables, and each table becomes a table object of columns and indexes.
 * Foreign-key refs are built in a second pass over the same tables, because a key without target
 * columns needs the target table's primary key from the catalog. What a table holds that the JSON
 * cannot is gathered in one not_carried list shared across tables. Every failure leaves as
 * ddl::DdlError, which the command rethrows as a Db Error.
 */
#include "introspect/sqlite_ddl.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "dialects/sqlite.hpp"
#include "engines/sqlite/ddl.hpp"
#include "engines/sqlite/statement.hpp"
#include "framework/command_args.hpp"
#include "framework/command_table.hpp"
#include "introspect/sqlite.hpp"

namespace quarvel::introspect::sqlite_ddl {

namespace ddl = engines::sqlite::ddl;
using json = nlohmann::json;
using sqlite::CatalogIndex;

namespace {

// An index expression as the import has always written it: its tokens, comments
// left out, joined by single spaces.
std::string expression_text(std::string_view text) {
  std::string out;
  for (std::string_view t : ddl::tokens(text)) {
    // A space goes only before tokens after the first, so there is never a leading or trailing
    // space.
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// The import's presentation of a table: a one-column primary key and a
// one-column UNIQUE constraint are flags of their column, every column of the
// primary key is an increment when the table says AUTOINCREMENT, defaults are
// typed, and an index keeps its name only when CREATE INDEX gave it one.
json table_json(sqlite::CatalogTable& table, std::vector<NotCarried>& not_carried) {
  // Runs first, with the not_carried list that every table of the script shares.
  sqlite::list_unheld(table, not_carried);

  bool autoincrement = false;
  for (std::string_view t : ddl::tokens(table.sql))
    if (t.size() == 13 && ascii_lower(t) == "autoincrement") autoincrement = true;

  json columns = json::array();
  // Keyed by the column's position in the key, so PRIMARY KEY(b, a) gives b at 1 and a at 2 and
  // the parts come out b, a, not in column order.
  std::map<std::int64_t, std::string> primary_key;
  for (const auto& c : table.columns) {
    json column = {{"name", c.name},  {"type", column_type(c.type)},
                   {"pk", false},     {"notNull", c.not_null},
                   {"unique", false}, {"increment", c.pk > 0 && autoincrement}};
    if (c.default_text) column["default"] = default_value(*c.default_text);
    if (c.pk > 0) primary_key[c.pk] = c.name;
    columns.push_back(std::move(column));
  }
  // Returns a pointer into columns; it stays valid because nothing is added to columns after this.
  auto column_named = [&](const std::string& n) -> json* {
    for (auto& c : columns)
      if (c["name"] == n) return &c;
    return nullptr;
  };

  json indexes = json::array();
  // A one-column key becomes the column's pk flag; a longer key becomes an unnamed index with pk
  // and unique set.
  if (primary_key.size() == 1) {
    if (json* c = column_named(primary_key.begin()->second)) {
      (*c)["pk"] = true;
      // The rowid itself holds no NULL, as the live read says.
      bool own_index = std::any_of(table.indexes.begin(), table.indexes.end(), [](const CatalogIndex& ix) {
        return ix.origin == CatalogIndex::Origin::PrimaryKey;
      });
      // With no index of its own the key column is the rowid, but notNull is forced only when
      // rowid_type accepts the declared raw type.
      if (!own_index && dialects::sqlite::rowid_type((*c)["type"]["raw"].get<std::string>()))
        (*c)["notNull"] = true;
    }
  } else if (primary_key.size() > 1) {
    json parts = json::array();
    for (const auto& [position, column] : primary_key) parts.push_back({{"column", column}});
    indexes.push_back({{"parts", parts}, {"pk", true}, {"unique", true}});
  }
  for (const CatalogIndex& ix : table.indexes) {
    // Already shown by the pk flag or the composite entry above.
    if (ix.origin == CatalogIndex::Origin::PrimaryKey) continue;
    json parts = json::array();
    bool single_column = true;
    for (const IndexPart& part : ix.parts) {
      if (part.kind == IndexPart::Kind::Column) {
        parts.push_back({{"column", part.text}});
      } else {
        parts.push_back({{"expression", expression_text(part.text)}});
        single_column = false;
      }
    }
    // Only a UNIQUE constraint on exactly one plain column folds into the column; one over an
    // expression or several columns stays an index.
    if (ix.origin == CatalogIndex::Origin::Unique && parts.size() == 1 && single_column) {
      if (json* c = column_named(parts[0]["column"])) (*c)["unique"] = true;
      continue;
    }
    json out = {{"parts", std::move(parts)}, {"pk", false}, {"unique", ix.unique}};
    // Indexes made for constraints get no name in the output.
    if (ix.origin == CatalogIndex::Origin::Create) out["name"] = ix.name;
    indexes.push_back(std::move(out));
  }
  return {{"checks", json::array()}, {"columns", std::move(columns)},
          {"id", table.name},        {"indexes", std::move(indexes)},
          {"name", table.name},      {"schema", nullptr}};
}

// A key that names no target columns refers to the target's whole primary
// key, which must have as many columns as the key.
void add_refs(sqlite::Catalog& catalog, sqlite::CatalogTable& table, json& refs) {
  for (auto& key : table.foreign_keys) {
    // The key's target list is moved out, so each key is read only once.
    std::vector<std::optional<std::string>> to = std::move(key.to);
    bool missing = false;
    // One unnamed target column is enough to replace the whole list with the target table's
    // primary key.
    for (const auto& t : to) missing = missing || !t;
    if (missing) {
      to.clear();
      for (auto& column : catalog.primary_key(key.table)) to.emplace_back(std::move(column));
    }
    if (to.size() != key.from.size())
      throw ddl::DdlError("Cannot resolve referenced primary key for " + table.name + " -> " + key.table);
    json to_columns = json::array();
    // Every entry holds a value here: either none was missing, or all came from the primary key.
    for (auto& t : to) to_columns.push_back(std::move(*t));
    // Inline only where nothing is lost: the printer writes an inline
    // reference on one column and without its actions.
    bool is_inline = key.from.size() == 1 && key.on_delete == "no action" && key.on_update == "no action";
    refs.push_back({{"cardinality", "n-1"},
                    {"from", {{"columns", key.from}, {"table", table.name}}},
                    {"id", table.name + "_fk_" + std::to_string(key.id)},
                    {"inline", is_inline},
                    {"onDelete", key.on_delete},
                    {"onUpdate", key.on_update},
                    {"to", {{"columns", std::move(to_columns)}, {"table", key.table}}}});
  }
}

}  // namespace

json sqlite_ddl_to_schema(std::string_view sql) {
  ddl::Sandbox sandbox(sql);
  json tables = json::array();
  json refs = json::array();
  std::vector<NotCarried> not_carried;
  try {
    sqlite::Catalog catalog(sandbox.db());
    std::vector<sqlite::CatalogTable> read;
    // Each name and CREATE text is moved into its CatalogTable.
    for (auto& [name, create] : catalog.tables())
      read.push_back(catalog.table(std::move(name), std::move(create)));
    for (auto& table : read) tables.push_back(table_json(table, not_carried));
    // Runs after every table is built, so the refs come after all tables.
    for (auto& table : read) add_refs(catalog, table, refs);
  } catch (const engines::sqlite::SqliteFailure& f) {
    // Engine failures get the read-back message; other Errors keep their message as a DdlError.
    throw ddl::read_back_failure(f);
  } catch (const Error& e) {
    throw ddl::DdlError(e.message());
  }
  json result = {{"enums", json::array()},
                 {"groups", json::array()},
                 {"project", {{"dialect", "sqlite"}}},
                 {"refs", std::move(refs)},
                 {"tables", std::move(tables)}};
  // The notCarried key appears only when something was left out.
  if (!not_carried.empty()) {
    json list = json::array();
    for (NotCarried& n : not_carried)
      list.push_back({{"kind", std::move(n.kind)},
                      {"name", std::move(n.name)},
                      {"table", std::move(n.table)},
                      {"what", std::move(n.what)}});
    result["notCarried"] = std::move(list);
  }
  return result;
}

json column_type(std::string_view declared) {
  json args = json::array();
  std::string base;
  // Only the first '(' splits the type: "DECIMAL(10, 2)" gives base DECIMAL and args "10" and "2".
  std::size_t open = declared.find('(');
  if (open == std::string_view::npos) {
    // Without parentheses the base is the declared text untrimmed.
    base = std::string(declared);
  } else {
    base = std::string(trim_ascii_space(declared.substr(0, open)));
    std::string_view rest = declared.substr(open + 1);
    while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    for (;;) {
      std::size_t comma = rest.find(',');
      args.push_back(std::string(trim_ascii_space(rest.substr(0, comma))));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return {
      {"args", std::move(args)}, {"array", false}, {"base", std::move(base)}, {"raw", std::string(declared)}};
}

json default_value(std::string_view stored) {
  DefaultValue d = sqlite::default_value(stored);
  return {{"kind", default_kind_name(d.kind)}, {"value", std::move(d.value)}};
}

void register_commands(CommandTable& table) {
  table.add({"sqlite_ddl_to_schema", Executor::Task, [](const Args& args, App&) -> json {
               // The script comes from the command's "sql" argument.
               std::string sql = args.string("sql");
               try {
                 return sqlite_ddl_to_schema(sql);
               } catch (const ddl::DdlError& e) {
                 // Same two keys as an Error of kind Db.
                 throw Error::db(e.what());
               }
             }});
}

}  // namespace quarvel::introspect::sqlite_ddl
