#include "introspect/sqlite.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "engines/sqlite/statement.hpp"
#include "error.hpp"
#include "sql/like.hpp"
#include "utf8.hpp"

namespace quarvel::introspect::sqlite {

namespace {

using engines::sqlite::SqliteFailure;
using engines::sqlite::SqliteStatement;

const std::string kTablesSql = "SELECT name,sql FROM sqlite_schema WHERE type='table' AND " +
                               sql::not_like_prefix("name", "sqlite_") + " ORDER BY name";
// The pragmas are run as PRAGMA statements, one per table or index, rather
// than through their table-valued functions with a bound name: such a
// function prepares this same PRAGMA statement inside on every call and then
// copies each of its values across a virtual table, a fifth of the read.
// Their rows come without ORDER BY and are put in order here.
constexpr std::string_view kColumnsPragma = "table_xinfo";
constexpr std::string_view kIndexListPragma = "index_list";
constexpr std::string_view kIndexKeysPragma = "index_xinfo";
constexpr std::string_view kForeignKeysPragma = "foreign_key_list";
// One pass over the catalog's index texts instead of a scan of it per index.
constexpr std::string_view kIndexTextsSql = "SELECT name,sql FROM sqlite_schema WHERE type='index'";
constexpr std::string_view kPrimaryKeyColumnSql = "SELECT name FROM pragma_table_xinfo(?) WHERE pk=?";

// `PRAGMA name='argument'`, the argument a string literal with its quotes
// doubled, as SQLite writes it for the table-valued functions.
std::string pragma_sql(std::string_view pragma, std::string_view argument) {
  std::string sql;
  sql.reserve(12 + pragma.size() + argument.size());
  sql += "PRAGMA ";
  sql += pragma;
  sql += "='";
  for (char c : argument) {
    if (c == '\'') sql += '\'';
    sql += c;
  }
  sql += '\'';
  return sql;
}

// Sorts only when the rows are not in order already, as the pragmas give them.
template <class Row, class Less>
void put_in_order(std::vector<Row>& rows, Less less) {
  if (!std::is_sorted(rows.begin(), rows.end(), less)) std::stable_sort(rows.begin(), rows.end(), less);
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool word_byte(unsigned char c) {
  return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Words are maximal runs of letters, digits and underscores; bytes of
// non-ASCII characters count as letters. `word` is upper-case letters only,
// found in any case. The text is searched for the word first and only its
// boundaries are looked at: this runs over whole CREATE TABLE texts.
bool has_word(std::string_view text, std::string_view word) {
  if (word.empty() || text.size() < word.size()) return false;
  const auto lower = [](unsigned char c) { return static_cast<unsigned char>(c | 0x20); };
  const unsigned char first = lower(static_cast<unsigned char>(word[0]));
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (lower(static_cast<unsigned char>(text[at])) != first) continue;
    std::size_t k = 1;
    while (k < word.size() &&
           lower(static_cast<unsigned char>(text[at + k])) == lower(static_cast<unsigned char>(word[k])))
      ++k;
    if (k < word.size()) continue;
    const bool starts = at == 0 || !word_byte(static_cast<unsigned char>(text[at - 1]));
    const bool ends =
        at + word.size() == text.size() || !word_byte(static_cast<unsigned char>(text[at + word.size()]));
    if (starts && ends) return true;
  }
  return false;
}

// One row expected; none is a failure, as for any missing row.
SqliteStatement& single_row(SqliteStatement& st) {
  if (!st.step()) throw SqliteFailure("no row where one was expected");
  return st;
}

using IndexTexts = std::unordered_map<std::string, std::optional<std::string>>;

// The one statement that takes its arguments as bindings, prepared on first
// need: only a foreign key that names no target columns asks for it.
class PrimaryKeyColumn {
 public:
  explicit PrimaryKeyColumn(sqlite3* db) : db_(db) {}
  SqliteStatement& statement() {
    if (!statement_) statement_.emplace(db_, kPrimaryKeyColumnSql);
    statement_->reset();
    return *statement_;
  }

 private:
  sqlite3* db_;
  std::optional<SqliteStatement> statement_;
};

void read_table(sqlite3* db, PrimaryKeyColumn& primary_key_column, Schema& schema, const std::string& name,
                const std::string& create_sql, const IndexTexts& index_texts) {
  Table table = Table::create(std::nullopt, name, std::nullopt);
  std::vector<std::pair<std::int64_t, std::string>> primary_key;

  {
    std::vector<std::pair<std::int64_t, Column>> columns;
    SqliteStatement st(db, pragma_sql(kColumnsPragma, name));
    while (st.step()) {
      if (st.integer("hidden") == 1) continue;  // hidden columns of virtual tables
      Column c;
      c.name = st.text("name");
      std::int64_t pk = st.integer("pk");
      if (pk > 0) primary_key.emplace_back(pk, c.name);
      c.type = column_type(st.text("type"));
      c.not_null = st.integer("notnull") != 0;
      if (auto d = st.optional_text("dflt_value"))
        c.default_value = DefaultValue{DefaultKind::Expression, std::move(*d)};
      columns.emplace_back(st.integer("cid"), std::move(c));
    }
    put_in_order(columns, [](const auto& a, const auto& b) { return a.first < b.first; });
    table.columns.reserve(columns.size());
    for (auto& [cid, c] : columns) table.columns.push_back(std::move(c));
  }

  struct Listed {
    std::string name;
    bool unique;
    bool pk;
  };
  std::vector<Listed> listed;
  {
    SqliteStatement st(db, pragma_sql(kIndexListPragma, name));
    while (st.step())
      listed.push_back({st.text("name"), st.integer("unique") != 0, st.text("origin") == "pk"});
  }
  put_in_order(listed, [](const Listed& a, const Listed& b) { return a.name < b.name; });
  table.indexes.reserve(listed.size() + 1);
  for (Listed& l : listed) {
    struct Key {
      std::int64_t seqno;
      std::optional<std::string> column;
    };
    std::vector<Key> keys;
    SqliteStatement st(db, pragma_sql(kIndexKeysPragma, l.name));
    while (st.step())
      if (st.integer("key") == 1) keys.push_back({st.integer("seqno"), st.optional_text("name")});
    put_in_order(keys, [](const Key& a, const Key& b) { return a.seqno < b.seqno; });

    Index ix;
    ix.unique = l.unique;
    ix.pk = l.pk;
    ix.parts.reserve(keys.size());
    // Expressions are taken from the index's text, parsed only when a key is
    // one: the automatic indexes have no text, and the primary key of a
    // WITHOUT ROWID table is the table itself with no catalog row at all.
    std::optional<std::vector<std::string>> items;
    for (Key& k : keys) {
      if (k.column) {
        ix.parts.push_back(IndexPart::column(std::move(*k.column)));
        continue;
      }
      if (!items) {
        items.emplace();
        if (auto it = index_texts.find(l.name); it != index_texts.end() && it->second)
          items = index_expressions(*it->second);
      }
      if (k.seqno < 0 || std::size_t(k.seqno) >= items->size())
        throw Error::db("Cannot read index expression");
      ix.parts.push_back(IndexPart::expression((*items)[std::size_t(k.seqno)]));
    }
    ix.name = std::move(l.name);
    table.indexes.push_back(std::move(ix));
  }

  std::sort(primary_key.begin(), primary_key.end());
  bool has_pk_index =
      std::any_of(table.indexes.begin(), table.indexes.end(), [](const Index& i) { return i.pk; });
  if (!primary_key.empty() && !has_pk_index) {
    // A rowid table keyed on one INTEGER column has no index of its own.
    if (primary_key.size() == 1) {
      for (Column& c : table.columns) {
        if (c.name != primary_key[0].second) continue;
        if (ascii_lower(c.type.raw) == "integer") {
          c.not_null = true;
          c.increment = has_word(create_sql, "AUTOINCREMENT");
        }
        break;
      }
    }
    Index ix;
    for (auto& [position, column] : primary_key) ix.parts.push_back(IndexPart::column(std::move(column)));
    ix.unique = true;
    ix.pk = true;
    table.indexes.push_back(std::move(ix));
  }
  apply_single_column_index_rule(table);

  struct ForeignKey {
    std::int64_t id;
    std::int64_t seq;
    std::string table;
    std::string from;
    std::optional<std::string> to;
    std::string on_update;
    std::string on_delete;
  };
  std::vector<ForeignKey> keys;
  {
    SqliteStatement st(db, pragma_sql(kForeignKeysPragma, name));
    while (st.step())
      keys.push_back({st.integer("id"), st.integer("seq"), st.text("table"), st.text("from"),
                      st.optional_text("to"), st.text("on_update"), st.text("on_delete")});
  }
  put_in_order(keys, [](const ForeignKey& a, const ForeignKey& b) {
    return a.id != b.id ? a.id < b.id : a.seq < b.seq;
  });
  for (ForeignKey& k : keys) {
    std::string id = table.id + ".fk_" + std::to_string(k.id);
    if (schema.refs.empty() || schema.refs.back().id != id) {
      Ref r;
      r.id = std::move(id);
      r.from.table = table.id;
      r.to.table = std::move(k.table);
      r.on_delete = ascii_lower(std::move(k.on_delete));
      r.on_update = ascii_lower(std::move(k.on_update));
      r.cardinality = Cardinality::ManyToOne;
      r.is_inline = false;
      schema.refs.push_back(std::move(r));
    }
    Ref& r = schema.refs.back();
    r.from.columns.push_back(std::move(k.from));
    if (k.to) {
      r.to.columns.push_back(std::move(*k.to));
    } else {
      // No target columns named: the target's primary key, position by position.
      SqliteStatement& pk = primary_key_column.statement();
      pk.bind(1, r.to.table).bind(2, k.seq + 1);
      r.to.columns.push_back(single_row(pk).text("name"));
      if (pk.step()) throw SqliteFailure("more than one row where one was expected");
    }
  }
  schema.tables.push_back(std::move(table));
}

}  // namespace

std::vector<std::string> index_expressions(std::string_view text) {
  std::vector<std::string> items;
  int depth = 0;
  std::size_t start = 0;
  char closing = 0;  // inside a quoted run
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (closing) {
      if (c == closing) {
        if (closing != ']' && i + 1 < text.size() && text[i + 1] == closing) {
          ++i;  // a doubled closing character stands for itself
        } else {
          closing = 0;
        }
      }
      continue;
    }
    switch (c) {
      case '\'':
      case '"':
      case '`':
        closing = c;
        break;
      case '[':
        closing = ']';
        break;
      case '(':
        if (depth == 0) start = i + 1;
        ++depth;
        break;
      case ',':
        if (depth == 1) {
          items.push_back(std::string(trim_ascii_space(text.substr(start, i - start))));
          start = i + 1;
        }
        break;
      case ')':
        if (depth == 1) {
          items.push_back(std::string(trim_ascii_space(text.substr(start, i - start))));
          return items;
        }
        --depth;
        break;
      default:
        break;
    }
  }
  throw Error::db("Cannot parse SQLite index definition");
}

Schema read(sqlite3* db, const std::vector<std::string>& schemas) {
  Schema schema;
  if (std::find(schemas.begin(), schemas.end(), "main") == schemas.end()) return schema;
  // One read transaction, unless the caller has one open: the read sees one
  // state of the file and takes the file lock once, not once per query.
  const bool own_transaction = engines::sqlite::autocommit(db);
  try {
    if (own_transaction) SqliteStatement(db, "BEGIN").step();
    std::vector<std::pair<std::string, std::string>> tables;
    {
      SqliteStatement st(db, kTablesSql);
      while (st.step()) tables.emplace_back(st.text("name"), st.text("sql"));
    }
    IndexTexts index_texts;
    {
      SqliteStatement st(db, kIndexTextsSql);
      while (st.step()) index_texts[st.text("name")] = st.optional_text("sql");
    }
    {
      PrimaryKeyColumn primary_key_column(db);
      for (const auto& [name, sql] : tables)
        read_table(db, primary_key_column, schema, name, sql, index_texts);
    }
    if (own_transaction) SqliteStatement(db, "COMMIT").step();
  } catch (const SqliteFailure&) {
    if (own_transaction && !engines::sqlite::autocommit(db)) engines::sqlite::rollback_quietly(db);
    throw Error::from_sqlstate("");
  } catch (...) {
    if (own_transaction && !engines::sqlite::autocommit(db)) engines::sqlite::rollback_quietly(db);
    throw;
  }
  return schema;
}

}  // namespace quarvel::introspect::sqlite
