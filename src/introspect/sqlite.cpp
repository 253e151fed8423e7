#include "introspect/sqlite.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "dialects/sqlite.hpp"
#include "engines/sqlite/schema_load.h"
#include "engines/sqlite/schema_objects.h"
#include "engines/sqlite/statement.hpp"
#include "platform/heap.hpp"
#include "sql/like.hpp"

namespace quarvel::introspect::sqlite {

namespace {

using engines::sqlite::SqliteFailure;
using engines::sqlite::SqliteStatement;

// The tables (SQLite's own left out) with the views and triggers, in one
// scan of the catalog: the views and triggers took a scan of their own.
const std::string kTablesSql =
    "SELECT length(type),name,sql,tbl_name FROM sqlite_schema WHERE type IN "
    "('view','trigger') OR (type='table' AND " +
    sql::not_like_prefix("name", "sqlite_") + ")";
// Where the pragmas are run, they are run as PRAGMA statements, one per table
// or index, rather than through their table-valued functions with a bound name: such a
// function prepares this same PRAGMA statement inside on every call and then
// copies each of its values across a virtual table, a fifth of the read.
// Their rows come without ORDER BY and are put in order here. An index's key
// columns come from index_xinfo: the rows it marks as keys, with their order
// and collation, without the rowid and the other columns the index carries
// along.
constexpr std::string_view kColumnsPragma = "table_xinfo";
constexpr std::string_view kIndexListPragma = "index_list";
constexpr std::string_view kIndexKeysPragma = "index_xinfo";
constexpr std::string_view kForeignKeysPragma = "foreign_key_list";
constexpr std::string_view kIndexTextsSql = "SELECT name,sql FROM sqlite_schema WHERE type='index'";
constexpr std::string_view kTriggersAndViewsSql =
    "SELECT type='view',lower(tbl_name),name,sql FROM sqlite_schema WHERE type IN ('trigger','view') "
    "ORDER BY name";
constexpr std::string_view kPrimaryKeySql = "SELECT name FROM pragma_table_xinfo(?) WHERE pk>0 ORDER BY pk";

// `PRAGMA name='argument'`, the argument a string literal with its quotes
// doubled, as SQLite writes it for the table-valued functions.
std::string pragma_sql(std::string_view pragma, std::string_view argument) {
  std::string sql;
  sql.reserve(12 + pragma.size() + argument.size());
  sql += "PRAGMA ";
  sql += pragma;
  sql += "='";
  if (argument.find('\'') == std::string_view::npos) {
    sql += argument;
  } else {
    for (char c : argument) {
      if (c == '\'') sql += '\'';
      sql += c;
    }
  }
  sql += '\'';
  return sql;
}

// Sorts only when the rows are not in order already, as the pragmas give them.
// A table's few indexes or keys are put in place one by one, in the same
// stable order: std::stable_sort takes a buffer from the heap for each call.
template <class Row, class Less>
void put_in_order(std::vector<Row>& rows, Less less) {
  if (std::is_sorted(rows.begin(), rows.end(), less)) return;
  if (rows.size() > 16) {
    std::stable_sort(rows.begin(), rows.end(), less);
    return;
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    Row row = std::move(rows[i]);
    std::size_t j = i;
    for (; j > 0 && less(row, rows[j - 1]); --j) rows[j] = std::move(rows[j - 1]);
    rows[j] = std::move(row);
  }
}

bool word_byte(unsigned char c) {
  return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Words are maximal runs of letters, digits and underscores; bytes of
// non-ASCII characters count as letters. `word` is upper-case letters only,
// found in any case. The text is searched for the word first and only its
// boundaries are looked at: this runs over whole CREATE TABLE texts, so the
// search skips ahead by the byte under the word's last letter (Horspool's
// rule, in either case) and most bytes are never compared.
bool has_word(std::string_view text, std::string_view word) {
  const std::size_t m = word.size();
  if (m == 0 || text.size() < m) return false;
  // `c | 0x20` equals a lower-case letter only when c is that letter in either case.
  const auto lower = [](char c) { return static_cast<unsigned char>(static_cast<unsigned char>(c) | 0x20); };
  std::array<std::size_t, 256> skip;
  skip.fill(m);
  for (std::size_t k = 0; k + 1 < m; ++k) {
    const unsigned char l = lower(word[k]);
    skip[l] = skip[l & ~0x20u] = m - 1 - k;
  }
  for (std::size_t at = 0; at + m <= text.size(); at += skip[static_cast<unsigned char>(text[at + m - 1])]) {
    std::size_t k = 0;
    while (k < m && lower(text[at + k]) == lower(word[k])) ++k;
    if (k < m) continue;
    const bool starts = at == 0 || !word_byte(static_cast<unsigned char>(text[at - 1]));
    const bool ends =
        at + word.size() == text.size() || !word_byte(static_cast<unsigned char>(text[at + word.size()]));
    if (starts && ends) return true;
  }
  return false;
}

// One row of sqlite_schema as it was read without SQLite's load of the schema.
struct CatalogRow {
  std::string type, name, table, root;
  std::optional<std::string> sql;
};

// SQLite's own tables, which the reading leaves out: named as `NOT LIKE
// 'sqlite!_%' ESCAPE '!'` finds them, ASCII letters in either case.
bool system_table(std::string_view name) {
  constexpr std::string_view prefix = "sqlite_";
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if ((prefix[i] == '_' ? name[i] : char(name[i] | 0x20)) != prefix[i]) return false;
  return true;
}

// The indexes' CREATE texts, read in one pass over the catalog when the first
// expression key asks for one: most schemas have none, and copying every
// index's text into a map cost more than the rest of the index reading.
class IndexTexts {
 public:
  explicit IndexTexts(sqlite3* db) : db_(db) {}
  // From the catalog's rows where they were read whole.
  void take(const std::vector<CatalogRow>& rows) {
    for (const CatalogRow& row : rows)
      if (row.type == "index") texts_[row.name] = row.sql;
    loaded_ = true;
  }
  const std::optional<std::string>* find(const std::string& index) {
    if (!loaded_) {
      SqliteStatement st(db_, kIndexTextsSql);
      const int name = st.column("name"), sql = st.column("sql");
      while (st.step()) texts_[st.text(name)] = st.optional_text(sql);
      loaded_ = true;
    }
    auto it = texts_.find(index);
    return it == texts_.end() ? nullptr : &it->second;
  }

 private:
  sqlite3* db_;
  bool loaded_ = false;
  std::unordered_map<std::string, std::optional<std::string>> texts_;
};

// Where a pragma's result columns sit, looked up on its first statement: a
// pragma gives the same columns for every table or index it runs for, and
// looking them up by name for each of thousands of statements showed.
template <std::size_t N>
class ColumnPositions {
 public:
  explicit ColumnPositions(std::array<std::string_view, N> names) : names_(names) {}
  const std::array<int, N>& in(const SqliteStatement& st) {
    if (!found_) {
      for (std::size_t i = 0; i < N; ++i) at_[i] = st.column(names_[i]);
      found_ = true;
    }
    return at_;
  }

 private:
  std::array<std::string_view, N> names_;
  std::array<int, N> at_{};
  bool found_ = false;
};

// What the pragmas list of one table, as they list it: rows in their order,
// which the reading puts in its own.
struct IndexKey {
  std::int64_t seqno;
  std::optional<std::string> column;
  bool descending;
  std::string collation;
};

struct ListedIndex {
  std::string name;
  bool unique = false;
  CatalogIndex::Origin origin = CatalogIndex::Origin::Create;
  bool partial = false;
  std::vector<IndexKey> keys;  // the key columns only
};

struct ForeignKeyRow {
  std::int64_t id;
  std::int64_t seq;
  std::string table;
  std::string from;
  std::optional<std::string> to;
  std::string on_update;
  std::string on_delete;
};

struct TableRows {
  std::vector<CatalogColumn> columns;   // without virtual tables' hidden ones
  std::vector<std::int64_t> positions;  // each column's cid
  std::vector<ListedIndex> indexes;
  std::vector<ForeignKeyRow> foreign_keys;
};

CatalogIndex::Origin index_origin(std::string_view origin) {
  return origin == "pk"  ? CatalogIndex::Origin::PrimaryKey
         : origin == "u" ? CatalogIndex::Origin::Unique
                         : CatalogIndex::Origin::Create;
}

std::optional<std::string> optional_text(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// The connection's mutex, with its in-memory schema, held for one table.
class HeldSchema {
 public:
  explicit HeldSchema(sqlite3* db) : db_(db), readable_(quarvel_sqlite_schema_hold(db) != 0) {}
  ~HeldSchema() { quarvel_sqlite_schema_release(db_); }
  HeldSchema(const HeldSchema&) = delete;
  HeldSchema& operator=(const HeldSchema&) = delete;
  bool readable() const { return readable_; }

 private:
  sqlite3* db_;
  bool readable_;
};

// The rows of the table's pragmas, read from the schema SQLite holds in
// memory; false, with nothing read, where only the pragmas can tell: a
// virtual table's columns come from its module. Runs no statement.
bool held_rows(sqlite3* db, const std::string& name, TableRows& rows) {
  HeldSchema held(db);
  if (!held.readable()) return false;
  const void* table = quarvel_sqlite_table(db, name.c_str());
  if (!table) return false;
  quarvel_sqlite_column c;
  const auto columns = std::size_t(quarvel_sqlite_column_count(table));
  rows.columns.reserve(columns);
  rows.positions.reserve(columns);
  for (int i = 0; quarvel_sqlite_read_column(table, i, &c); ++i) {
    if (c.hidden == 1) continue;
    CatalogColumn& column = rows.columns.emplace_back();
    column.name = c.name;
    column.pk = c.pk;
    column.type = c.type;
    column.not_null = c.not_null != 0;
    column.default_text = optional_text(c.default_text);
    rows.positions.push_back(c.cid);
  }
  // Room for a few indexes, keys and foreign key columns at once: grown from
  // one, each vector moved its strings twice over for most tables.
  if (quarvel_sqlite_next_index(table, nullptr)) rows.indexes.reserve(4);
  for (const void* index = quarvel_sqlite_next_index(table, nullptr); index;
       index = quarvel_sqlite_next_index(table, index)) {
    quarvel_sqlite_index info;
    quarvel_sqlite_read_index(index, &info);
    ListedIndex& listed = rows.indexes.emplace_back();
    listed.name = info.name;
    listed.unique = info.unique != 0;
    listed.origin = index_origin(info.origin);
    listed.partial = info.partial != 0;
    // The index the pragma finds by this name: looking each one up cost
    // more than reading it, where no TEMP index can hide it.
    const void* named = quarvel_sqlite_index_as_named(db, index);
    if (!named) continue;
    listed.keys.reserve(4);
    quarvel_sqlite_index_key k;
    for (int i = 0; quarvel_sqlite_read_index_key(named, i, &k); ++i) {
      if (!k.key) continue;
      listed.keys.push_back(
          {k.seqno, optional_text(k.name), k.descending != 0, k.collation ? k.collation : ""});
    }
  }
  std::int64_t id = 0;
  if (quarvel_sqlite_next_foreign_key(table, nullptr)) rows.foreign_keys.reserve(4);
  for (const void* key = quarvel_sqlite_next_foreign_key(table, nullptr); key;
       key = quarvel_sqlite_next_foreign_key(table, key), ++id) {
    quarvel_sqlite_foreign_key_column k;
    for (int j = 0; quarvel_sqlite_read_foreign_key_column(table, key, j, &k); ++j)
      rows.foreign_keys.push_back({id, j, k.table, k.from, optional_text(k.to), k.on_update, k.on_delete});
  }
  return true;
}

// Where each pragma's result columns sit.
struct PragmaColumns {
  ColumnPositions<7> columns{{"hidden", "cid", "name", "pk", "type", "notnull", "dflt_value"}};
  ColumnPositions<4> index_list{{"name", "unique", "origin", "partial"}};
  ColumnPositions<5> index_keys{{"seqno", "name", "desc", "coll", "key"}};
  ColumnPositions<7> foreign_keys{{"id", "seq", "table", "from", "to", "on_update", "on_delete"}};
};

// The same rows through the PRAGMA statements, one per table or index.
void pragma_rows(sqlite3* db, PragmaColumns& pragmas, const std::string& name, TableRows& rows) {
  {
    SqliteStatement st(db, pragma_sql(kColumnsPragma, name));
    const auto [hidden, cid, column_name, pk_position, type, not_null, default_value] =
        pragmas.columns.in(st);
    while (st.step()) {
      if (st.integer(hidden) == 1) continue;  // hidden columns of virtual tables
      CatalogColumn& c = rows.columns.emplace_back();
      c.name = st.text(column_name);
      c.pk = st.integer(pk_position);
      c.type = st.text(type);
      c.not_null = st.integer(not_null) != 0;
      c.default_text = st.optional_text(default_value);
      rows.positions.push_back(st.integer(cid));
    }
  }
  {
    SqliteStatement st(db, pragma_sql(kIndexListPragma, name));
    const auto [index_name, unique, origin, partial] = pragmas.index_list.in(st);
    while (st.step()) {
      ListedIndex& listed = rows.indexes.emplace_back();
      listed.name = st.text(index_name);
      listed.unique = st.integer(unique) != 0;
      listed.partial = st.integer(partial) != 0;
      listed.origin = index_origin(st.text(origin));
    }
  }
  for (ListedIndex& listed : rows.indexes) {
    SqliteStatement st(db, pragma_sql(kIndexKeysPragma, listed.name));
    const auto [seqno, column_name, desc, coll, key] = pragmas.index_keys.in(st);
    while (st.step()) {
      if (st.integer(key) == 0) continue;
      listed.keys.push_back({st.integer(seqno), st.optional_text(column_name), st.integer(desc) != 0,
                             st.optional_text(coll).value_or("")});
    }
  }
  {
    SqliteStatement st(db, pragma_sql(kForeignKeysPragma, name));
    const auto [id, seq, target, from, to, on_update, on_delete] = pragmas.foreign_keys.in(st);
    while (st.step())
      rows.foreign_keys.push_back({st.integer(id), st.integer(seq), st.text(target), st.text(from),
                                   st.optional_text(to), st.text(on_update), st.text(on_delete)});
  }
}

}  // namespace

// What one read keeps from table to table.
struct Catalog::Reading {
  Reading(sqlite3* db, Source source) : db(db), source(source), index_texts(db) {}
  sqlite3* db;
  Source source;
  // Tables may be read on several threads at once; the connection, the
  // schema SQLite holds and what is kept here from its statements are used
  // by one of them at a time, as a connection opened for one thread must be.
  std::mutex connection;
  IndexTexts index_texts;
  std::optional<SqliteStatement> primary_key;
  PragmaColumns pragmas;
  // The catalog's rows, where they were read without SQLite's load of the
  // schema, for its tables to be parsed apart (read_apart), with what the
  // parse takes from the file.
  std::vector<CatalogRow> rows;
  std::unordered_map<std::string, std::vector<std::size_t>> rows_of_table;  // by name in lower case
  quarvel_sqlite_schema_file file{};
  bool apart = false;

  const std::optional<std::string>* index_text(const std::string& index) {
    const std::lock_guard<std::mutex> lock(connection);
    return index_texts.find(index);
  }
  // Triggers by their table's or view's name in lower case (SQLite matches
  // names so), and the views by name, read with the tables, or in one
  // statement of their own when asked for first.
  std::optional<std::unordered_map<std::string, std::vector<CatalogTrigger>>> triggers;
  std::vector<CatalogTrigger> views;

  // Once tables() has read them, as it does before any table is read, only
  // read: the threads reading tables look them up without the connection.
  std::vector<CatalogTrigger> triggers_of(const std::string& table) {
    if (!triggers) {
      triggers.emplace();
      SqliteStatement st(db, kTriggersAndViewsSql);
      while (st.step()) {
        if (st.integer(0) != 0)
          views.push_back({st.text(2), st.text(3)});
        else
          (*triggers)[st.text(1)].push_back({st.text(2), st.text(3)});
      }
    }
    if (triggers->empty()) return {};
    auto it = triggers->find(ascii_lower(table));
    return it == triggers->end() ? std::vector<CatalogTrigger>{} : it->second;
  }

  // The rows of a table's pragmas, from the schema of `on`: the connection,
  // whose holder calls, or one the table was parsed into apart, where only
  // the schema in memory is asked.
  TableRows rows_of(const std::string& name, sqlite3* on) {
    TableRows rows;
    if (on != db) {
      if (!held_rows(on, name, rows)) throw NotApart();
    } else if (source == Source::Pragmas || !held_rows(db, name, rows)) {
      pragma_rows(db, pragmas, name, rows);
    }
    return rows;
  }

  CatalogTable table(std::string name, std::string sql, TableRows rows);
};

Catalog::Catalog(sqlite3* db, Source source) : reading_(std::make_unique<Reading>(db, source)) {}

namespace {

bool starts_with(const std::optional<std::string>& text, std::string_view prefix) {
  return text && std::string_view(*text).starts_with(prefix);
}

// The forms SQLite writes the texts of ordinary tables and their indexes in,
// and so the only ones parsed apart: a virtual table's columns come from its
// module, which reads the file.
bool parsed_apart(const CatalogRow& row) {
  if (row.type == "table") return system_table(row.name) || starts_with(row.sql, "CREATE TABLE ");
  if (row.type == "index")
    return !row.sql || starts_with(row.sql, "CREATE INDEX ") || starts_with(row.sql, "CREATE UNIQUE INDEX ");
  return row.sql.has_value();  // a view's or trigger's text, read as a text
}

}  // namespace

void Catalog::read_whole() { reading_->apart = false; }

bool Catalog::read_apart() {
  Reading& reading = *reading_;
  std::vector<CatalogRow> rows;
  const auto add = [](void* context, int, char** values, char**) -> int {
    try {
      static_cast<std::vector<CatalogRow>*>(context)->push_back(
          {values[0], values[1], values[2], values[3],
           values[4] ? std::optional<std::string>(values[4]) : std::nullopt});
      return 0;
    } catch (...) {
      return 1;  // nothing may be thrown through SQLite
    }
  };
  if (!quarvel_sqlite_schema_rows(reading.db, add, &rows, &reading.file)) return false;
  if (!std::all_of(rows.begin(), rows.end(), parsed_apart)) return false;
  reading.rows = std::move(rows);
  reading.index_texts.take(reading.rows);
  // Every row is parsed somewhere, so that a schema the load would refuse is
  // refused here too: each with the table or view it belongs to.
  for (std::size_t i = 0; i < reading.rows.size(); ++i)
    reading.rows_of_table[ascii_lower(reading.rows[i].table)].push_back(i);
  reading.apart = true;
  return true;
}

SchemaCopy::SchemaCopy() : db_(quarvel_sqlite_open_schema_copy()) {
  if (!db_) throw NotApart();
}

SchemaCopy::~SchemaCopy() { quarvel_sqlite_close_schema_copy(db_); }

namespace {

void add_row(std::vector<const char*>& values, const CatalogRow& row, const char* text) {
  values.insert(values.end(),
                {row.type.c_str(), row.name.c_str(), row.table.c_str(), row.root.c_str(), text});
}

void parse_rows(SchemaCopy& copy, const std::vector<const char*>& values,
                const quarvel_sqlite_schema_file& file) {
  if (!quarvel_sqlite_parse_schema_rows(copy.db(), values.data(), int(values.size() / 5), &file))
    throw NotApart();
}

}  // namespace

void Catalog::parse_apart(SchemaCopy& copy, std::span<const std::pair<std::string, std::string>> texts) {
  const Reading& reading = *reading_;
  std::vector<const char*> values;
  for (const auto& [name, sql] : texts) {
    const auto rows = reading.rows_of_table.find(ascii_lower(name));
    if (rows == reading.rows_of_table.end()) throw NotApart();
    for (std::size_t i : rows->second) {
      const CatalogRow& row = reading.rows[i];
      // A table's text has moved to the list of tables.
      add_row(values, row, row.type == "table" ? sql.c_str() : row.sql ? row.sql->c_str() : nullptr);
    }
  }
  parse_rows(copy, values, reading.file);
}

void Catalog::parse_rest_apart(std::span<const std::pair<std::string, std::string>> tables) {
  const Reading& reading = *reading_;
  std::unordered_set<std::string> listed;
  for (const auto& [name, sql] : tables) listed.insert(ascii_lower(name));
  std::vector<const char*> values;
  for (const auto& [table, rows] : reading.rows_of_table) {
    if (listed.contains(table)) continue;
    for (std::size_t i : rows) {
      const CatalogRow& row = reading.rows[i];
      add_row(values, row, row.sql ? row.sql->c_str() : nullptr);
    }
  }
  if (values.empty()) return;
  SchemaCopy copy;
  parse_rows(copy, values, reading.file);
}

Catalog::~Catalog() = default;

std::vector<std::pair<std::string, std::string>> Catalog::tables() {
  Reading& reading = *reading_;
  std::vector<std::pair<std::string, std::string>> tables;
  const bool triggers_unread = !reading.triggers;
  if (triggers_unread) reading.triggers.emplace();
  // The kinds told by their lengths: table 5, view 4, trigger 7.
  const auto take = [&](std::size_t kind, std::string name, std::string sql, std::string_view table) {
    if (kind == 5)
      tables.emplace_back(std::move(name), std::move(sql));
    else if (!triggers_unread)
      return;
    else if (kind == 4)
      reading.views.push_back({std::move(name), std::move(sql)});
    else
      (*reading.triggers)[ascii_lower(std::string(table))].push_back({std::move(name), std::move(sql)});
  };
  if (reading.apart) {
    // A table's text moves to the list, which its parse then reads it from.
    for (CatalogRow& row : reading.rows) {
      if (row.type == "table" ? !system_table(row.name) : row.type == "view" || row.type == "trigger")
        take(row.type.size(), row.name, row.type == "table" ? std::move(*row.sql) : *row.sql, row.table);
    }
  } else {
    SqliteStatement st(reading.db, kTablesSql);
    while (st.step()) take(std::size_t(st.integer(0)), st.text(1), st.text(2), st.text(3));
  }
  // In order by name, as ORDER BY name puts them (bytes compared, as
  // std::string compares them), without SQLite's sorter copying every row:
  // names are unique among tables, among views and among triggers.
  const auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::sort(tables.begin(), tables.end(), by_name);
  if (triggers_unread) {
    const auto trigger_name = [](const CatalogTrigger& a, const CatalogTrigger& b) {
      return a.name < b.name;
    };
    std::sort(reading.views.begin(), reading.views.end(), trigger_name);
    for (auto& [table, list] : *reading.triggers) std::sort(list.begin(), list.end(), trigger_name);
  }
  return tables;
}

std::vector<NotCarried> Catalog::views() {
  reading_->triggers_of({});  // reads the views with the triggers, where no table has asked
  std::vector<NotCarried> out;
  for (auto& [name, sql] : reading_->views) {
    out.push_back({name, "table", name, "VIEW " + name, std::move(sql)});
    for (CatalogTrigger& t : reading_->triggers_of(name))
      out.push_back({name, "table", name, "TRIGGER " + t.name, std::move(t.sql)});
  }
  return out;
}

std::vector<std::string> Catalog::primary_key(const std::string& table) {
  // Prepared on first need: only a foreign key that names no target columns
  // asks for it.
  const std::lock_guard<std::mutex> lock(reading_->connection);
  auto& st = reading_->primary_key;
  if (!st) st.emplace(reading_->db, kPrimaryKeySql);
  st->reset();
  st->bind(1, table);
  std::vector<std::string> columns;
  while (st->step()) columns.push_back(st->text(0));
  return columns;
}

CatalogTable Catalog::table(std::string name, std::string sql) {
  TableRows rows;
  {
    const std::lock_guard<std::mutex> lock(reading_->connection);
    rows = reading_->rows_of(name, reading_->db);
  }
  return reading_->table(std::move(name), std::move(sql), std::move(rows));
}

std::vector<CatalogTable> Catalog::tables(std::span<std::pair<std::string, std::string>> texts,
                                          SchemaCopy* copy) {
  sqlite3* on = copy ? copy->db() : reading_->db;
  std::vector<TableRows> rows(texts.size());
  {
    // A copy is this thread's own; the connection is held once for every
    // table's rows: taken table by table, the threads reading other runs kept
    // waking each other.
    std::unique_lock<std::mutex> lock(reading_->connection, std::defer_lock);
    if (!copy) lock.lock();
    for (std::size_t i = 0; i < texts.size(); ++i) rows[i] = reading_->rows_of(texts[i].first, on);
  }
  std::vector<CatalogTable> tables;
  tables.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    tables.push_back(
        reading_->table(std::move(texts[i].first), std::move(texts[i].second), std::move(rows[i])));
  return tables;
}

CatalogTable Catalog::Reading::table(std::string name, std::string sql, TableRows rows) {
  Reading& reading = *this;
  CatalogTable table;
  table.name = std::move(name);
  table.sql = std::move(sql);

  if (!std::is_sorted(rows.positions.begin(), rows.positions.end())) {
    std::vector<std::size_t> order(rows.positions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rows.positions[a] < rows.positions[b]; });
    std::vector<CatalogColumn> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows.columns[i]));
    rows.columns = std::move(sorted);
  }
  table.columns = std::move(rows.columns);

  put_in_order(rows.indexes, [](const ListedIndex& a, const ListedIndex& b) { return a.name < b.name; });
  table.indexes.reserve(rows.indexes.size());
  for (ListedIndex& listed : rows.indexes) {
    CatalogIndex& ix = table.indexes.emplace_back();
    ix.name = std::move(listed.name);
    ix.unique = listed.unique;
    ix.origin = listed.origin;
    if (listed.partial) {
      if (const auto* text = reading.index_text(ix.name); text && *text)
        ix.where = dialects::sqlite::index_where(**text);
    }
    std::vector<IndexKey>& keys = listed.keys;
    put_in_order(keys, [](const IndexKey& a, const IndexKey& b) { return a.seqno < b.seqno; });

    ix.parts.reserve(keys.size());
    // Expressions are taken from the index's text, split only when a key is
    // one: the automatic indexes have no text, and the primary key of a
    // WITHOUT ROWID table is the table itself with no catalog row at all.
    std::optional<std::vector<std::string>> items;
    for (IndexKey& k : keys) {
      if (k.column) {
        // The primary key's own columns stay columns: their collation is the
        // column's, listed as not carried.
        if (ix.origin != CatalogIndex::Origin::PrimaryKey &&
            (k.descending || !dialects::sqlite::default_collation(k.collation))) {
          ix.parts.push_back(
              IndexPart::expression(dialects::sqlite::key_text(*k.column, k.collation, k.descending)));
        } else {
          ix.parts.push_back(IndexPart::column(std::move(*k.column)));
        }
        continue;
      }
      if (!items) {
        items.emplace();
        if (const auto* text = reading.index_text(ix.name); text && *text) items = index_expressions(**text);
      }
      if (k.seqno < 0 || std::size_t(k.seqno) >= items->size())
        throw Error::db("Cannot read index expression");
      ix.parts.push_back(IndexPart::expression((*items)[std::size_t(k.seqno)]));
    }
  }

  std::vector<ForeignKeyRow>& fk_rows = rows.foreign_keys;
  put_in_order(fk_rows, [](const ForeignKeyRow& a, const ForeignKeyRow& b) {
    return a.id != b.id ? a.id < b.id : a.seq < b.seq;
  });
  table.text = dialects::sqlite::table_text(table.sql);
  table.triggers = reading.triggers_of(table.name);
  for (ForeignKeyRow& r : fk_rows) {
    if (table.foreign_keys.empty() || table.foreign_keys.back().id != r.id) {
      CatalogForeignKey& key = table.foreign_keys.emplace_back();
      key.id = r.id;
      key.table = std::move(r.table);
      key.on_delete = ascii_lower(std::move(r.on_delete));
      key.on_update = ascii_lower(std::move(r.on_update));
    }
    CatalogForeignKey& key = table.foreign_keys.back();
    key.from.push_back(std::move(r.from));
    key.to.push_back(std::move(r.to));
  }
  return table;
}

namespace {

void read_table(Catalog& catalog, Schema& schema, CatalogTable&& source) {
  list_unheld(source, schema.not_carried);
  Table table = Table::create(std::nullopt, std::move(source.name), std::nullopt);
  std::vector<std::pair<std::int64_t, std::string>> primary_key;
  table.columns.reserve(source.columns.size());
  for (CatalogColumn& s : source.columns) {
    Column& c = table.columns.emplace_back();
    c.name = std::move(s.name);
    if (s.pk > 0) primary_key.emplace_back(s.pk, c.name);
    c.type = column_type(s.type);
    c.not_null = s.not_null;
    if (s.default_text) c.default_value = default_value(*s.default_text);
  }

  table.indexes.reserve(source.indexes.size() + 1);
  for (CatalogIndex& s : source.indexes) {
    Index& ix = table.indexes.emplace_back();
    ix.unique = s.unique;
    ix.pk = s.origin == CatalogIndex::Origin::PrimaryKey;
    ix.parts = std::move(s.parts);
    ix.name = std::move(s.name);
  }

  std::sort(primary_key.begin(), primary_key.end());
  bool has_pk_index =
      std::any_of(table.indexes.begin(), table.indexes.end(), [](const Index& i) { return i.pk; });
  if (!primary_key.empty() && !has_pk_index) {
    // A rowid table keyed on one INTEGER column has no index of its own.
    if (primary_key.size() == 1) {
      for (Column& c : table.columns) {
        if (c.name != primary_key[0].second) continue;
        if (dialects::sqlite::rowid_type(c.type.raw)) {
          c.not_null = true;
          c.increment = has_word(source.sql, "AUTOINCREMENT");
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

  for (CatalogForeignKey& k : source.foreign_keys) {
    Ref& r = schema.refs.emplace_back();
    r.id = table.id + ".fk_" + std::to_string(k.id);
    r.from.table = table.id;
    r.from.columns = std::move(k.from);
    r.to.table = std::move(k.table);
    r.on_delete = std::move(k.on_delete);
    r.on_update = std::move(k.on_update);
    r.cardinality = Cardinality::ManyToOne;
    r.is_inline = false;
    // A key that names no target columns: the target's primary key, position
    // by position.
    std::optional<std::vector<std::string>> target_key;
    r.to.columns.reserve(k.to.size());
    for (std::size_t seq = 0; seq < k.to.size(); ++seq) {
      if (k.to[seq]) {
        r.to.columns.push_back(std::move(*k.to[seq]));
        continue;
      }
      if (!target_key) target_key = catalog.primary_key(r.to.table);
      if (seq >= target_key->size()) throw SqliteFailure("no row where one was expected");
      r.to.columns.push_back((*target_key)[seq]);
    }
  }
  schema.tables.push_back(std::move(table));
}

}  // namespace

void list_unheld(const CatalogTable& source, std::vector<NotCarried>& not_carried) {
  for (const auto& u : source.text.unheld)
    not_carried.push_back({source.name, u.kind, u.name.empty() ? source.name : u.name, u.what});
  for (const CatalogIndex& ix : source.indexes)
    if (ix.where) not_carried.push_back({source.name, "index", ix.name, *ix.where});
  for (const CatalogTrigger& trigger : source.triggers)
    not_carried.push_back({source.name, "table", source.name, "TRIGGER " + trigger.name, trigger.sql});
}

DefaultValue default_value(std::string_view stored) {
  dialects::sqlite::Default d = dialects::sqlite::default_value(stored);
  DefaultKind kind = DefaultKind::Expression;
  switch (d.kind) {
    case dialects::sqlite::DefaultKind::Number:
      kind = DefaultKind::Number;
      break;
    case dialects::sqlite::DefaultKind::String:
      kind = DefaultKind::String;
      break;
    case dialects::sqlite::DefaultKind::Boolean:
      kind = DefaultKind::Boolean;
      break;
    case dialects::sqlite::DefaultKind::Null:
      kind = DefaultKind::Null;
      break;
    case dialects::sqlite::DefaultKind::Expression:
      break;
  }
  return {kind, std::move(d.value)};
}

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
      case '-':
        // A comment may hold commas and parentheses of its own.
        if (i + 1 < text.size() && text[i + 1] == '-') i = std::min(text.find('\n', i), text.size());
        break;
      case '/':
        if (i + 1 < text.size() && text[i + 1] == '*') {
          const std::size_t end = text.find("*/", i + 2);
          i = end == std::string_view::npos ? text.size() : end + 1;
        }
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

namespace {

bool reads_main(const std::vector<std::string>& schemas) {
  return std::find(schemas.begin(), schemas.end(), "main") != schemas.end();
}

using TableTexts = std::vector<std::pair<std::string, std::string>>;

// Room for the answer, guessed from the CREATE TABLE texts: each column or
// constraint is one comma-separated item and writes well under 200 bytes.
// Growing a text of megabytes would copy it into fresh memory, which costs
// more than the read itself.
std::size_t answer_room(std::span<const std::pair<std::string, std::string>> tables) {
  std::size_t room = 128;
  for (const auto& [name, sql] : tables) {
    room += 256 + 2 * name.size() + sql.size();
    // memchr skips the text between commas many bytes at a time.
    const char* end = sql.data() + sql.size();
    for (const char* p = sql.data();
         (p = static_cast<const char*>(std::memchr(p, ',', std::size_t(end - p)))); ++p)
      room += 192;
  }
  return room;
}

// A run's part of the answer: its tables, references and what it leaves out,
// each a comma-separated list of JSON values.
struct JsonPart {
  std::string tables, refs, not_carried;
  Schema one;  // the table being written, its references and what it leaves out
};

// Room for what a run reads, made once: grown step by step, a part copied
// itself several times over.
void prepare_part(Schema& part, std::span<const std::pair<std::string, std::string>> texts) {
  part.tables.reserve(texts.size());
}

void prepare_part(JsonPart& part, std::span<const std::pair<std::string, std::string>> texts) {
  part.tables.reserve(answer_room(texts));
}

// A large schema's tables are read in runs of neighbours, several runs at
// once, each run into a part of its own: the parts, put together in order,
// are what one thread reading every table in turn would have made. Where the
// catalog was read apart, each thread parses its runs' tables into a
// connection of its own and reads them from there; where not, the tables come
// from the connection's schema, one thread at a time, and the threads share
// only the work past it.
constexpr unsigned kMostThreads = 8;
constexpr std::size_t kLongestRun = 64;

unsigned threads_for(const Spread& spread) {
  if (spread.threads > 0) return spread.threads;
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
}

// The parts of the runs in order; none where a run could not be read apart,
// and the tables are then to be read again from the connection.
template <class Part, class Take>
std::optional<std::vector<Part>> read_runs(Catalog& catalog, TableTexts& tables, Take& take, unsigned threads,
                                           bool apart) {
  // Four runs for each thread at least, for the threads to end together.
  const std::size_t length = std::clamp<std::size_t>(tables.size() / (4 * threads), 1, kLongestRun);
  const std::size_t runs = (tables.size() + length - 1) / length;
  std::vector<Part> parts(runs);
  std::vector<std::exception_ptr> failures(runs);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false}, not_apart{false};
  const auto work = [&] {
    std::optional<SchemaCopy> copy;
    for (std::size_t run = 0; !failed.load(std::memory_order_relaxed) && (run = next.fetch_add(1)) < runs;) {
      try {
        const auto texts =
            std::span(tables).subspan(run * length, std::min(tables.size() - run * length, length));
        if (apart) {
          if (!copy) copy.emplace();
          catalog.parse_apart(*copy, texts);
        }
        prepare_part(parts[run], texts);
        for (CatalogTable& table : catalog.tables(texts, copy ? &*copy : nullptr))
          take(catalog, parts[run], std::move(table));
      } catch (const NotApart&) {
        not_apart.store(true, std::memory_order_relaxed);
        failed.store(true, std::memory_order_relaxed);
      } catch (...) {
        // Runs are taken in order and every run already taken is finished,
        // so the first failure in order is the one a reading in turn meets.
        failures[run] = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  if (apart) {
    // The views, their triggers and SQLite's own tables, parsed only to
    // fail where the load would; before the runs move the tables' names.
    try {
      catalog.parse_rest_apart(tables);
    } catch (const NotApart&) {
      return std::nullopt;
    }
  }
  std::vector<std::thread> others;
  if (threads > 1) platform::allow_heaps_for_threads(threads - 1);
  for (unsigned t = 1; t < std::min<std::size_t>(threads, runs); ++t) {
    try {
      others.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads there are read the rest
    }
  }
  work();
  for (std::thread& other : others) other.join();
  // Read again from the connection, whose own errors are the ones to give.
  if (not_apart) return std::nullopt;
  for (std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return parts;
}

// Reads the main database's tables in order, handing `listed` their names
// and CREATE texts first (again, where the reading starts over); `take` reads
// each table into the part of its run, the parts come to `gather` in order,
// then `views` the views.
template <class Part, class Listed, class Take, class Gather, class Views>
void each_table(sqlite3* db, const Spread& spread, Listed&& listed, Take&& take, Gather&& gather,
                Views&& views) {
  // One read transaction, unless the caller has one open: the read sees one
  // state of the file and takes the file lock once, not once per query.
  const bool own_transaction = engines::sqlite::autocommit(db);
  try {
    if (own_transaction) SqliteStatement(db, "BEGIN").step();
    {
      Catalog catalog(db);
      const unsigned threads = threads_for(spread);
      bool apart = (threads > 1 || spread.apart_from == 0) && catalog.read_apart();
      auto tables = catalog.tables();
      apart = apart && tables.size() >= spread.apart_from;
      listed(tables);
      auto parts = read_runs<Part>(catalog, tables, take, threads, apart);
      if (!parts) {
        catalog.read_whole();
        tables = catalog.tables();
        listed(tables);
        parts = read_runs<Part>(catalog, tables, take, threads, false);
      }
      for (Part& part : *parts) gather(part);
      views(catalog.views());
    }
    if (own_transaction) SqliteStatement(db, "COMMIT").step();
  } catch (const SqliteFailure&) {
    if (own_transaction && !engines::sqlite::autocommit(db)) engines::sqlite::rollback_quietly(db);
    throw Error::from_sqlstate("");
  } catch (...) {
    if (own_transaction && !engines::sqlite::autocommit(db)) engines::sqlite::rollback_quietly(db);
    throw;
  }
}

}  // namespace

Schema read(sqlite3* db, const std::vector<std::string>& schemas, const Spread& spread) {
  Schema schema;
  if (!reads_main(schemas)) return schema;
  const auto move_into = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  each_table<Schema>(
      db, spread, [](const TableTexts&) {},
      [](Catalog& catalog, Schema& part, CatalogTable&& source) {
        read_table(catalog, part, std::move(source));
      },
      [&](Schema& part) {
        move_into(schema.tables, part.tables);
        move_into(schema.refs, part.refs);
        move_into(schema.not_carried, part.not_carried);
      },
      [&](std::vector<NotCarried>&& views) {
        for (NotCarried& v : views) schema.not_carried.push_back(std::move(v));
      });
  return schema;
}

namespace {

void append_item(std::string& list, const std::string& item) {
  if (item.empty()) return;
  if (!list.empty()) list += ',';
  list += item;
}

}  // namespace

std::string read_json(sqlite3* db, const std::vector<std::string>& schemas, const Spread& spread) {
  if (!reads_main(schemas)) return schema_json(Schema{});
  std::string out, refs, not_carried;
  each_table<JsonPart>(
      db, spread,
      [&](const TableTexts& tables) {
        out.clear();
        out.reserve(answer_room(tables));
        out += "{\"tables\":[";
      },
      [](Catalog& catalog, JsonPart& part, CatalogTable&& source) {
        Schema& one = part.one;
        read_table(catalog, one, std::move(source));
        if (!part.tables.empty()) part.tables += ',';
        write_json(part.tables, one.tables.front());
        for (const Ref& r : one.refs) {
          if (!part.refs.empty()) part.refs += ',';
          write_json(part.refs, r);
        }
        for (const NotCarried& n : one.not_carried) {
          if (!part.not_carried.empty()) part.not_carried += ',';
          write_json(part.not_carried, n);
        }
        one.tables.clear();
        one.refs.clear();
        one.not_carried.clear();
      },
      [&](JsonPart& part) {
        // The tables go straight into the answer, which has room for them.
        if (!part.tables.empty() && out.back() != '[') out += ',';
        out += part.tables;
        append_item(refs, part.refs);
        append_item(not_carried, part.not_carried);
        part = JsonPart{};
      },
      [&](std::vector<NotCarried>&& views) {
        for (const NotCarried& n : views) {
          if (!not_carried.empty()) not_carried += ',';
          write_json(not_carried, n);
        }
      });
  out += "],\"refs\":[";
  out += refs;
  out += "],\"enums\":[],\"groups\":[]";
  if (!not_carried.empty()) {
    out += ",\"notCarried\":[";
    out += not_carried;
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace quarvel::introspect::sqlite
