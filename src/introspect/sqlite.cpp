#include "introspect/sqlite.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "dialects/sqlite.hpp"
#include "engines/sqlite/schema_objects.h"
#include "engines/sqlite/statement.hpp"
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

// The indexes' CREATE texts, read in one pass over the catalog when the first
// expression key asks for one: most schemas have none, and copying every
// index's text into a map cost more than the rest of the index reading.
class IndexTexts {
 public:
  explicit IndexTexts(sqlite3* db) : db_(db) {}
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
  IndexTexts index_texts;
  std::optional<SqliteStatement> primary_key;
  PragmaColumns pragmas;
  // Triggers by their table's or view's name in lower case (SQLite matches
  // names so), and the views by name, read with the tables, or in one
  // statement of their own when asked for first.
  std::optional<std::unordered_map<std::string, std::vector<CatalogTrigger>>> triggers;
  std::vector<CatalogTrigger> views;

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
};

Catalog::Catalog(sqlite3* db, Source source) : reading_(std::make_unique<Reading>(db, source)) {}

Catalog::~Catalog() = default;

std::vector<std::pair<std::string, std::string>> Catalog::tables() {
  Reading& reading = *reading_;
  std::vector<std::pair<std::string, std::string>> tables;
  const bool triggers_unread = !reading.triggers;
  if (triggers_unread) reading.triggers.emplace();
  SqliteStatement st(reading.db, kTablesSql);
  // The kinds told by their lengths: table 5, view 4, trigger 7.
  while (st.step()) {
    const std::int64_t kind = st.integer(0);
    if (kind == 5)
      tables.emplace_back(st.text(1), st.text(2));
    else if (!triggers_unread)
      continue;
    else if (kind == 4)
      reading.views.push_back({st.text(1), st.text(2)});
    else
      (*reading.triggers)[ascii_lower(st.text(3))].push_back({st.text(1), st.text(2)});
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
  auto& st = reading_->primary_key;
  if (!st) st.emplace(reading_->db, kPrimaryKeySql);
  st->reset();
  st->bind(1, table);
  std::vector<std::string> columns;
  while (st->step()) columns.push_back(st->text(0));
  return columns;
}

CatalogTable Catalog::table(std::string name, std::string sql) {
  Reading& reading = *reading_;
  CatalogTable table;
  table.name = std::move(name);
  table.sql = std::move(sql);

  TableRows rows;
  if (reading.source == Source::Pragmas || !held_rows(reading.db, table.name, rows))
    pragma_rows(reading.db, reading.pragmas, table.name, rows);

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
      if (const auto* text = reading.index_texts.find(ix.name); text && *text)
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
        if (const auto* text = reading.index_texts.find(ix.name); text && *text)
          items = index_expressions(**text);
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

// Reads the main database's tables in order, handing `listed` their names
// and CREATE texts first, then `take` each one, then `views` the views.
template <class Listed, class Take, class Views>
void each_table(sqlite3* db, Listed&& listed, Take&& take, Views&& views) {
  // One read transaction, unless the caller has one open: the read sees one
  // state of the file and takes the file lock once, not once per query.
  const bool own_transaction = engines::sqlite::autocommit(db);
  try {
    if (own_transaction) SqliteStatement(db, "BEGIN").step();
    {
      Catalog catalog(db);
      auto tables = catalog.tables();
      listed(tables);
      for (auto& [name, sql] : tables) take(catalog, catalog.table(std::move(name), std::move(sql)));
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

// Room for the answer, guessed from the CREATE TABLE texts: each column or
// constraint is one comma-separated item and writes well under 200 bytes.
// Growing a text of megabytes would copy it into fresh memory, which costs
// more than the read itself.
std::size_t answer_room(const std::vector<std::pair<std::string, std::string>>& tables) {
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

}  // namespace

Schema read(sqlite3* db, const std::vector<std::string>& schemas) {
  Schema schema;
  if (!reads_main(schemas)) return schema;
  each_table(
      db, [](const auto&) {},
      [&](Catalog& catalog, CatalogTable&& source) { read_table(catalog, schema, std::move(source)); },
      [&](std::vector<NotCarried>&& views) {
        for (NotCarried& v : views) schema.not_carried.push_back(std::move(v));
      });
  return schema;
}

std::string read_json(sqlite3* db, const std::vector<std::string>& schemas) {
  if (!reads_main(schemas)) return schema_json(Schema{});
  std::string out, refs, not_carried;
  Schema one;  // the table being written, its references and what it leaves out
  each_table(
      db,
      [&](const std::vector<std::pair<std::string, std::string>>& tables) {
        out.reserve(answer_room(tables));
        out += "{\"tables\":[";
      },
      [&](Catalog& catalog, CatalogTable&& source) {
        read_table(catalog, one, std::move(source));
        if (out.back() != '[') out += ',';
        write_json(out, one.tables.front());
        for (const Ref& r : one.refs) {
          if (!refs.empty()) refs += ',';
          write_json(refs, r);
        }
        for (const NotCarried& n : one.not_carried) {
          if (!not_carried.empty()) not_carried += ',';
          write_json(not_carried, n);
        }
        one.tables.clear();
        one.refs.clear();
        one.not_carried.clear();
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
