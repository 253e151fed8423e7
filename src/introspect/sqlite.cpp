#include "introspect/sqlite.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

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
constexpr std::string_view kColumnsSql =
    "SELECT name,type,\"notnull\",dflt_value,pk,hidden FROM pragma_table_xinfo(?) ORDER BY cid";
constexpr std::string_view kIndexListSql =
    "SELECT name,\"unique\",origin FROM pragma_index_list(?) ORDER BY name";
// One pass over the catalog's index texts instead of a scan of it per index.
constexpr std::string_view kIndexTextsSql = "SELECT name,sql FROM sqlite_schema WHERE type='index'";
constexpr std::string_view kIndexKeysSql =
    "SELECT seqno,cid,name FROM pragma_index_xinfo(?) WHERE key=1 ORDER BY seqno";
constexpr std::string_view kForeignKeysSql =
    "SELECT id,seq,\"table\",\"from\",\"to\",on_update,on_delete FROM pragma_foreign_key_list(?) ORDER BY "
    "id,seq";
constexpr std::string_view kPrimaryKeyColumnSql = "SELECT name FROM pragma_table_xinfo(?) WHERE pk=?";

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Words are maximal runs of letters, digits and underscores; bytes of
// non-ASCII characters count as letters.
bool has_word(std::string_view text, std::string_view word) {
  auto word_byte = [](unsigned char c) {
    return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!word_byte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && word_byte(static_cast<unsigned char>(text[i]))) ++i;
    if (i - start == word.size() && ascii_upper(std::string(text.substr(start, i - start))) == word)
      return true;
  }
  return false;
}

// One row expected; none is a failure, as for any missing row.
SqliteStatement& single_row(SqliteStatement& st) {
  if (!st.step()) throw SqliteFailure("no row where one was expected");
  return st;
}

using IndexTexts = std::map<std::string, std::optional<std::string>>;

// The same few statements run for every table and index: each is prepared
// once per read and reset between uses.
class Statements {
 public:
  explicit Statements(sqlite3* db) : db_(db) {}
  SqliteStatement& get(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end())
      it = cache_.emplace(std::string(sql), std::make_unique<SqliteStatement>(db_, sql)).first;
    it->second->reset();
    return *it->second;
  }
  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_;
  std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> cache_;
};

void read_table(Statements& statements, Schema& schema, const std::string& name,
                const std::string& create_sql, const IndexTexts& index_texts) {
  Table table = Table::create(std::nullopt, name, std::nullopt);
  std::vector<std::pair<std::int64_t, std::string>> primary_key;

  {
    SqliteStatement& st = statements.get(kColumnsSql);
    st.bind(1, name);
    while (st.step()) {
      if (st.integer("hidden") == 1) continue;  // hidden columns of virtual tables
      Column c;
      c.name = st.text("name");
      std::int64_t pk = st.integer("pk");
      if (pk > 0) primary_key.emplace_back(pk, c.name);
      c.type = column_type(st.text("type"));
      c.not_null = st.integer("notnull") != 0;
      if (auto d = st.optional_text("dflt_value"))
        c.default_value = DefaultValue{DefaultKind::Expression, *d};
      table.columns.push_back(std::move(c));
    }
  }

  struct Listed {
    std::string name;
    bool unique;
    bool pk;
  };
  std::vector<Listed> listed;
  {
    SqliteStatement& st = statements.get(kIndexListSql);
    st.bind(1, name);
    while (st.step())
      listed.push_back({st.text("name"), st.integer("unique") != 0, st.text("origin") == "pk"});
  }
  for (const Listed& l : listed) {
    // The automatic indexes have no text; the primary key of a WITHOUT ROWID
    // table is the table itself and has no catalog row at all.
    std::vector<std::string> items;
    if (auto it = index_texts.find(l.name); it != index_texts.end() && it->second)
      items = index_expressions(*it->second);
    Index ix;
    ix.name = l.name;
    ix.unique = l.unique;
    ix.pk = l.pk;
    SqliteStatement& st = statements.get(kIndexKeysSql);
    st.bind(1, l.name);
    while (st.step()) {
      if (auto column = st.optional_text("name")) {
        ix.parts.push_back(IndexPart::column(*column));
        continue;
      }
      std::int64_t seqno = st.integer("seqno");
      if (seqno < 0 || std::size_t(seqno) >= items.size()) throw Error::db("Cannot read index expression");
      ix.parts.push_back(IndexPart::expression(items[std::size_t(seqno)]));
    }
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
    for (const auto& [position, column] : primary_key) ix.parts.push_back(IndexPart::column(column));
    ix.unique = true;
    ix.pk = true;
    table.indexes.push_back(std::move(ix));
  }
  apply_single_column_index_rule(table);

  SqliteStatement& st = statements.get(kForeignKeysSql);
  st.bind(1, name);
  while (st.step()) {
    std::string id = table.id + ".fk_" + std::to_string(st.integer("id"));
    if (schema.refs.empty() || schema.refs.back().id != id) {
      Ref r;
      r.id = id;
      r.from.table = table.id;
      r.to.table = st.text("table");
      r.on_delete = ascii_lower(st.text("on_delete"));
      r.on_update = ascii_lower(st.text("on_update"));
      r.cardinality = Cardinality::ManyToOne;
      r.is_inline = false;
      schema.refs.push_back(std::move(r));
    }
    Ref& r = schema.refs.back();
    r.from.columns.push_back(st.text("from"));
    if (auto to = st.optional_text("to")) {
      r.to.columns.push_back(*to);
    } else {
      // No target columns named: the target's primary key, position by position.
      SqliteStatement& pk = statements.get(kPrimaryKeyColumnSql);
      pk.bind(1, r.to.table).bind(2, st.integer("seq") + 1);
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
      Statements statements(db);
      for (const auto& [name, sql] : tables) read_table(statements, schema, name, sql, index_texts);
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
