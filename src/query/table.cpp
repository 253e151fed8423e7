/*
 * Turns a table name given by the user into the exact schema, table and columns from the live
 * catalog of PostgreSQL, MySQL or SQLite, and computes column statistics from those exact names.
 * stats calls prepare first and, on SQLite, opens a transaction. It then calls verified_table,
 * checks on PostgreSQL and MySQL that the statements' references are allowed, and runs the
 * statements from stats_statements one after another. Each one-row result is read in the same
 * column order the statements were built in, and stats_json_text serializes the result.
 */
#include "query/table.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "query/execute.hpp"
#include "query/reach.hpp"
#include "sql/like.hpp"

namespace quarvel::query {

namespace {

constexpr const char* kDbFailed = "Database operation failed";
// Chunking caps each SELECT at 301 expressions: the total plus three per column.
constexpr std::size_t kStatsChunk = 100;  // columns per statistics statement

using Candidate = std::array<std::string, 4>;  // schema, table, column, type

// Every catalog row must have exactly four cells, and a NULL cell becomes an empty string.
std::vector<Candidate> candidates(const std::vector<connections::Row>& rows) {
  std::vector<Candidate> out;
  for (const auto& row : rows) {
    if (row.size() != 4) throw Error::db(kDbFailed);
    Candidate c;
    for (std::size_t i = 0; i < 4; ++i) c[i] = row[i].value_or(std::string());
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Doubles any embedded quote character. For example, a"b becomes "a""b", and with backticks x`y
// becomes `x``y`.
std::string quote(const std::string& name, bool backticks) {
  char q = backticks ? '`' : '"';
  std::string out(1, q);
  for (char c : name) {
    out += c;
    if (c == q) out += q;
  }
  out += q;
  return out;
}

// SQLite always uses the schema main, whatever table.schema holds.
std::string table_name(const QueryTable& table, bool backticks, bool sqlite) {
  return quote(sqlite ? std::string("main") : table.schema, backticks) + "." + quote(table.table, backticks);
}

QueryTable verified_table(Session& session, const std::string& name, const Bound& bound) {
  auto& db = session.db();
  std::vector<Candidate> rows;
  std::string default_schema;
  if (auto* pg = db.as_pg()) {
    default_schema = "public";
    // Matches either the bare table name or "schema.table". Only ordinary and partitioned tables
    // are considered, schemas filtered by the pg_ prefix and information_schema are left out, and
    // dropped and system columns are skipped. Rows come in column order.
    static const std::string kLookup =
        "SELECT n.nspname::text, t.relname::text, a.attname::text, "
        "pg_catalog.format_type(a.atttypid,a.atttypmod) "
        "FROM pg_catalog.pg_class t JOIN pg_catalog.pg_namespace n ON n.oid=t.relnamespace JOIN "
        "pg_catalog.pg_attribute a ON a.attrelid=t.oid WHERE t.relkind IN ('r','p') AND " +
        sql::not_like_prefix("n.nspname", "pg_") +
        " AND n.nspname <> 'information_schema' AND (t.relname=$1 OR n.nspname || '.' || t.relname=$1) AND "
        "a.attnum>0 AND NOT a.attisdropped ORDER BY n.nspname,t.relname,a.attnum";
    rows = candidates(pg->query_params(kLookup, {name}, bound));
  } else if (auto* my = db.as_mysql()) {
    // A connection with no current database cannot resolve a bare name, so it fails with the
    // generic Db error.
    auto current = my->query("SELECT DATABASE()", bound);
    if (current.empty() || current[0].empty() || !current[0][0]) throw Error::db(kDbFailed);
    default_schema = *current[0][0];
    // The BINARY comparisons make the match exact in case on top of the collation-based equality.
    // The name is first tried as a table in the current database. Only when that finds nothing and
    // the name has a dot is it split at the first dot, so "sales.orders" is then tried as table
    // orders in schema sales.
    static constexpr const char* kLookup =
        "SELECT TABLE_SCHEMA,TABLE_NAME,COLUMN_NAME,DATA_TYPE FROM information_schema.COLUMNS WHERE "
        "TABLE_SCHEMA=? AND TABLE_NAME=? AND BINARY TABLE_SCHEMA=BINARY ? AND BINARY TABLE_NAME=BINARY ? "
        "ORDER BY ORDINAL_POSITION";
    rows = candidates(my->query_params(kLookup, {default_schema, name, default_schema, name}, bound));
    auto dot = name.find('.');
    if (rows.empty() && dot != std::string::npos) {
      std::string schema = name.substr(0, dot), table = name.substr(dot + 1);
      rows = candidates(my->query_params(kLookup, {schema, table, schema, table}, bound));
    }
  } else {
    default_schema = "main";
    // Columns whose hidden flag is 1 are left out, and tables filtered by the sqlite_ prefix are
    // excluded.
    static const std::string kLookup =
        "SELECT 'main',t.name,c.name,c.type FROM main.sqlite_schema t JOIN pragma_table_xinfo(t.name) c "
        "WHERE t.type='table' AND " +
        sql::not_like_prefix("t.name", "sqlite_") +
        " AND (t.name=? OR 'main.' || t.name=?) AND c.hidden<>1 ORDER BY t.name,c.cid";
    rows = candidates(db.as_sqlite()->query(kLookup, {name, name}));
  }
  if (rows.empty()) throw Error::not_found("Table not found in database schema");

  // A row wins if it is the name in the default schema or an exact "schema.table" match. For
  // example, if PostgreSQL finds orders in both public and sales, public.orders is chosen. If only
  // sales.orders and archive.orders exist, the name is ambiguous and is refused.
  const Candidate* chosen = nullptr;
  for (const auto& row : rows) {
    if ((row[0] == default_schema && row[1] == name) || row[0] + "." + row[1] == name) {
      chosen = &row;
      break;
    }
  }
  if (!chosen) {
    bool one_table = std::all_of(rows.begin(), rows.end(), [&](const Candidate& r) {
      return r[0] == rows[0][0] && r[1] == rows[0][1];
    });
    if (!one_table) throw Error::db("Use a schema-qualified table name");
    chosen = &rows[0];
  }
  // Columns are collected from every row of the chosen table, keeping catalog order.
  QueryTable out{(*chosen)[0], (*chosen)[1], {}};
  for (const auto& row : rows)
    if (row[0] == out.schema && row[1] == out.table) out.columns.emplace_back(row[2], row[3]);
  return out;
}

// Drops any parameter list, trims whitespace on both ends, lowercases ASCII letters and compares
// the result with the text type names. For example, " VARCHAR(255)" becomes "varchar" and is text,
// while "integer" is not.
bool text_like(const std::string& type) {
  std::string base = type.substr(0, type.find('('));
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!base.empty() && blank(base.back())) base.pop_back();
  std::size_t start = 0;
  while (start < base.size() && blank(base[start])) ++start;
  base = base.substr(start);
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::string_view kinds[] = {
      "char", "nchar",    "varchar",    "nvarchar", "character", "character varying",
      "text", "tinytext", "mediumtext", "longtext"};
  return std::find(std::begin(kinds), std::end(kinds), base) != std::end(kinds);
}

// Every statement reads from the same subquery limited to sample rows, and only the first one also
// counts all rows. The aliases restart at 0 in each chunk. For example, 150 columns give two
// statements: the first has total and n0..n99, d0..d99, m0..m99, and the second has n0..n49 and
// the matching d and m aliases. A non-text column gets NULL for its length.
std::vector<std::string> stats_statements(const QueryTable& table, Kind kind, std::uint64_t sample) {
  bool mysql = kind == Kind::Mysql;
  const char* length = kind == Kind::Sqlite ? "length" : "char_length";
  std::string from = " FROM (SELECT * FROM " + table_name(table, mysql, kind == Kind::Sqlite) + " LIMIT " +
                     std::to_string(sample) + ") AS sample";
  std::vector<std::string> out;
  for (std::size_t start = 0; start < table.columns.size(); start += kStatsChunk) {
    std::string list = start == 0 ? "COUNT(*) AS total" : "";
    std::size_t end = std::min(start + kStatsChunk, table.columns.size());
    for (std::size_t i = start; i < end; ++i) {
      std::string q = quote(table.columns[i].first, mysql);
      std::string n = std::to_string(i - start);
      std::string distinct = kind == Kind::Postgres ? "CAST(" + q + " AS TEXT)" : q;
      if (!list.empty()) list += ", ";
      list.append("COUNT(").append(q).append(") AS n").append(n);
      list.append(", COUNT(DISTINCT ").append(distinct).append(") AS d").append(n).append(", ");
      if (text_like(table.columns[i].second))
        list.append("MAX(").append(length).append("(").append(q).append(")) AS m").append(n);
      else
        list.append("NULL AS m").append(n);
    }
    out.push_back(std::string("SELECT ").append(list).append(from));
  }
  return out;
}

namespace {

// Accepts only non-negative integers; anything else is reported as an invalid result.
std::uint64_t count_cell(const json& value) {
  if (!value.is_number_integer()) throw Error::db("Invalid statistics result");
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  auto v = value.get<std::int64_t>();
  if (v < 0) throw Error::db("Invalid statistics result");
  return std::uint64_t(v);
}

}  // namespace

std::vector<ColumnStats> stats(Session& session, const std::string& name, std::uint64_t sample,
                               Cancellation& cancellation, const Bound& bound) {
  prepare(session, cancellation, bound);
  // One snapshot for every statement below.
  if (auto* lite = session.db().as_sqlite()) lite->execute("BEGIN");
  QueryTable table = verified_table(session, name, bound);
  // The statements read the table (a view, on MySQL), count, measure and cast its values to text.
  if (auto* pg = session.db().as_pg()) {
    sql::References reached;
    reached.relations.push_back({table.schema, table.table});
    reached.types.push_back({"pg_catalog", "text"});
    for (const char* f : {"count", "max", "char_length"}) reached.functions.push_back({"pg_catalog", f});
    // Lists what the statements reference: the table, the text type, and count, max and
    // char_length in pg_catalog.
    check_reach(pg->conn, reached, bound);
  }
  if (auto* my = session.db().as_mysql()) {
    sql::MysqlReferences reached;
    reached.tables.push_back({table.schema, table.table});
    check_reach(my->conn, reached, bound);
  }
  std::vector<ColumnStats> out;
  std::uint64_t total = 0;
  std::size_t column = 0;
  auto statements = stats_statements(table, session.kind(), sample);
  for (std::size_t chunk = 0; chunk < statements.size(); ++chunk) {
    QueryResult r = fetch_result(session, statements[chunk], 1, false, cancellation.early_stop, bound);
    if (r.row_count == 0) throw Error::db("Invalid statistics result");
    const json rows = r.rows_json();
    const json& row = rows[0];
    std::size_t cell = 0;
    // The first cell of the first chunk is the total row count, and every later chunk starts
    // directly with the column cells.
    if (chunk == 0) total = count_cell(row.at(cell++));
    std::size_t end = std::min(column + kStatsChunk, table.columns.size());
    for (; column < end; ++column) {
      if (cell + 3 > row.size()) throw Error::db("Invalid statistics result");
      ColumnStats s;
      s.column = table.columns[column].first;
      s.row_count = total;
      std::uint64_t non_null = count_cell(row[cell]);
      // More non-null values than rows is inconsistent, so the result is rejected.
      if (non_null > total) throw Error::db("Invalid statistics result");
      s.null_count = total - non_null;
      s.distinct_count = count_cell(row[cell + 1]);
      const json& m = row[cell + 2];
      // A NULL (a non-text column, or one that is all NULL in the sample) or a negative value
      // leaves max_length empty.
      if (m.is_number_integer() && (m.is_number_unsigned() || m.get<std::int64_t>() >= 0))
        s.max_length = m.get<std::uint64_t>();
      cell += 3;
      out.push_back(std::move(s));
    }
  }
  if (auto* lite = session.db().as_sqlite()) lite->execute("ROLLBACK");
  return out;
}

// ordered_json keeps the keys in insertion order, and an empty max_length is written as null.
std::string stats_json_text(const std::vector<ColumnStats>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& s : list) {
    nlohmann::ordered_json item;
    item["column"] = s.column;
    item["rowCount"] = s.row_count;
    item["nullCount"] = s.null_count;
    item["distinctCount"] = s.distinct_count;
    item["maxLength"] =
        s.max_length ? nlohmann::ordered_json(*s.max_length) : nlohmann::ordered_json(nullptr);
    out.push_back(std::move(item));
  }
  return out.dump();
}

}  // namespace quarvel::query
