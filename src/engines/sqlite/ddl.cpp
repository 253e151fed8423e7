#include "engines/sqlite/ddl.hpp"

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <optional>

#include "command_table.hpp"
#include "engines/sqlite/statement.hpp"
#include "error.hpp"
#include "utf8.hpp"

namespace quarvel::engines::sqlite::ddl {

using json = nlohmann::json;

namespace {

constexpr std::size_t kMaxInputBytes = 5'242'880;
constexpr std::size_t kMaxStatements = 10'000;
// The whole evaluation and read-back, enforced from SQLite's progress handler.
constexpr auto kEvaluationDeadline = std::chrono::seconds(10);
constexpr int kProgressSteps = 1'000;

// Sandbox limits. The input is at most 5 MiB and can insert no rows, so these
// leave room for any real schema while bounding what one statement may ask.
constexpr int kLimitLength = 8 << 20;
constexpr int kLimitSqlLength = 6 << 20;
constexpr int kLimitExprDepth = 200;
constexpr int kLimitVdbeOps = 1'000'000;
constexpr int kLimitFunctionArgs = 32;
constexpr int kLimitVariables = 16;
constexpr int kMaxPages = 16'384;  // 64 MiB of 4 KiB pages

constexpr std::string_view kTablesSql =
    "SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND name NOT GLOB 'sqlite_*' ORDER BY name";
constexpr std::string_view kColumnsSql = "SELECT * FROM pragma_table_xinfo(?) ORDER BY cid";
constexpr std::string_view kIndexListSql = "SELECT * FROM pragma_index_list(?) ORDER BY name";
constexpr std::string_view kIndexTextSql = "SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ?";
constexpr std::string_view kIndexKeysSql = "SELECT * FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno";
constexpr std::string_view kForeignKeysSql = "SELECT * FROM pragma_foreign_key_list(?) ORDER BY id, seq";
constexpr std::string_view kPrimaryKeySql = "SELECT name FROM pragma_table_xinfo(?) WHERE pk > 0 ORDER BY pk";

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- vetting ----

bool forbidden(const std::string& upper, const std::string* previous_upper, int depth,
               const std::vector<std::string>& lead) {
  static const char* const always[] = {"WITH",   "VIEW",   "LOAD_EXTENSION", "REPLACE", "TRIGGER", "SELECT",
                                       "VALUES", "ATTACH", "DETACH",         "PRAGMA",  "VACUUM",  "INSERT"};
  for (const char* w : always)
    if (upper == w) return true;
  if (upper == "DELETE" || upper == "UPDATE") return !(previous_upper && *previous_upper == "ON");
  if (upper == "AS") return depth == 0 && lead.size() >= 2 && lead[0] == "CREATE" && lead[1] == "TABLE";
  return false;
}

bool accepted_start(const std::vector<std::string>& lead) {
  if (lead.size() < 2) return false;
  if (lead[0] == "ALTER" && lead[1] == "TABLE") return true;
  if (lead[0] == "CREATE" && (lead[1] == "TABLE" || lead[1] == "INDEX")) return true;
  return lead.size() >= 3 && lead[0] == "CREATE" && lead[1] == "UNIQUE" && lead[2] == "INDEX";
}

void vet_statement(const std::vector<std::string_view>& statement) {
  std::vector<std::string> lead;
  for (std::size_t i = 0; i < statement.size() && i < 3; ++i) lead.push_back(ascii_upper(statement[i]));
  int depth = 0;
  std::string previous;
  for (std::size_t i = 0; i < statement.size(); ++i) {
    std::string upper = ascii_upper(statement[i]);
    if (forbidden(upper, i ? &previous : nullptr, depth, lead))
      throw DdlError("Forbidden DDL keyword: " + upper);
    if (statement[i] == "(") ++depth;
    if (statement[i] == ")") --depth;
    previous = std::move(upper);
  }
  if (!accepted_start(lead))
    throw DdlError("Only CREATE TABLE, CREATE INDEX and ALTER TABLE DDL is supported");
}

// ---- evaluation ----

DdlError engine_error(sqlite3* db, int rc) {
  int code = db ? sqlite3_extended_errcode(db) : rc;
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return DdlError("error returned from database: (code: " + std::to_string(code) + ") " + (msg ? msg : ""));
}

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

using Clock = std::chrono::steady_clock;

int past_deadline(void* arg) { return Clock::now() >= *static_cast<const Clock::time_point*>(arg) ? 1 : 0; }

enum class Phase { Script, ReadBack };

bool equals_nocase(const char* a, std::string_view b) {
  return a && sqlite3_stricmp(a, std::string(b).c_str()) == 0;
}

// The authorizer admits what CREATE TABLE, CREATE INDEX and ALTER TABLE need
// on the main database (their own writes to the catalog included) and, for the
// read-back, the catalog's read-only pragma functions. Everything else (ATTACH,
// temporary objects, triggers, views, virtual tables, writable pragmas,
// extension loading, transactions) is refused, whatever the filter let through.
int authorize(void* arg, int action, const char* a1, const char* a2, const char* a3, const char*) {
  const Phase phase = *static_cast<const Phase*>(arg);
  auto catalog_table = [&] {
    return equals_nocase(a1, "sqlite_master") || equals_nocase(a1, "sqlite_temp_master") ||
           equals_nocase(a1, "sqlite_sequence");
  };
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return equals_nocase(a2, "load_extension") || equals_nocase(a2, "fts3_tokenizer") ? SQLITE_DENY
                                                                                        : SQLITE_OK;
    case SQLITE_PRAGMA:
      if (phase == Phase::ReadBack)
        return equals_nocase(a1, "table_xinfo") || equals_nocase(a1, "index_list") ||
                       equals_nocase(a1, "index_xinfo") || equals_nocase(a1, "foreign_key_list")
                   ? SQLITE_OK
                   : SQLITE_DENY;
      // ALTER TABLE ... ADD COLUMN checks the table with quick_check.
      return equals_nocase(a1, "quick_check") ? SQLITE_OK : SQLITE_DENY;
    default:
      break;
  }
  if (phase != Phase::Script) return SQLITE_DENY;
  switch (action) {
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
      return equals_nocase(a3, "main") ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_ALTER_TABLE:
      return equals_nocase(a1, "main") ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_REINDEX:
      return equals_nocase(a3, "main") ? SQLITE_OK : SQLITE_DENY;  // part of CREATE INDEX
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      return catalog_table() ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

void configure(sqlite3* db) {
  auto config = [&](int op, int value) {
    int applied = -1;
    if (sqlite3_db_config(db, op, value, &applied) != SQLITE_OK || applied != value)
      throw DdlError("Cannot configure the in-memory database");
  };
  config(SQLITE_DBCONFIG_DEFENSIVE, 1);
  config(SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
  config(SQLITE_DBCONFIG_ENABLE_TRIGGER, 0);
  config(SQLITE_DBCONFIG_ENABLE_VIEW, 0);
  config(SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
  config(SQLITE_DBCONFIG_ENABLE_FKEY, 0);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);  // no ATTACH, and so no VACUUM INTO either
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kLimitLength);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kLimitSqlLength);
  sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, kLimitExprDepth);
  sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 2);
  sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, kLimitVdbeOps);
  sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, kLimitFunctionArgs);
  sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, kLimitVariables);
  sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
  sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);
}

void exec(sqlite3* db, const std::string& sql) {
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw engine_error(db, rc);
}

// Index key items from a stored CREATE INDEX text: the tokens of each
// top-level item of the first parenthesised list, joined by single spaces.
std::vector<std::string> expression_items(std::string_view create_index) {
  std::vector<std::string_view> toks = tokens(create_index);
  std::vector<std::string> items;
  std::size_t i = 0;
  while (i < toks.size() && toks[i] != "(") ++i;
  if (i == toks.size()) return items;
  int depth = 0;
  std::string current;
  for (++i; i < toks.size(); ++i) {
    std::string_view t = toks[i];
    if (depth == 0 && (t == "," || t == ")")) {
      items.push_back(std::move(current));
      current.clear();
      if (t == ")") return items;
      continue;
    }
    if (t == "(") ++depth;
    if (t == ")") --depth;
    if (!current.empty()) current += ' ';
    current += t;
  }
  return items;  // an item still open is dropped
}

json read_table(sqlite3* db, const std::string& name, const std::string& create_sql) {
  bool autoincrement = false;
  for (std::string_view t : tokens(create_sql))
    if (t.size() == 13 && ascii_upper(t) == "AUTOINCREMENT") autoincrement = true;

  json columns = json::array();
  std::map<std::int64_t, std::string> primary_key;
  {
    SqliteStatement st(db, kColumnsSql);
    st.bind(1, name);
    while (st.step()) {
      std::string column = st.text("name");
      std::int64_t pk = st.integer("pk");
      json c = {{"name", column},  {"type", column_type(st.text("type"))},
                {"pk", false},     {"notNull", st.integer("notnull") != 0},
                {"unique", false}, {"increment", pk > 0 && autoincrement}};
      if (auto d = st.optional_text("dflt_value")) c["default"] = default_value(*d);
      if (pk > 0) primary_key[pk] = column;
      columns.push_back(std::move(c));
    }
  }
  auto column_named = [&](const std::string& n) -> json* {
    for (auto& c : columns)
      if (c["name"] == n) return &c;
    return nullptr;
  };

  json indexes = json::array();
  if (primary_key.size() == 1) {
    if (json* c = column_named(primary_key.begin()->second)) (*c)["pk"] = true;
  } else if (primary_key.size() > 1) {
    json parts = json::array();
    for (const auto& [position, column] : primary_key) parts.push_back({{"column", column}});
    indexes.push_back({{"parts", parts}, {"pk", true}, {"unique", true}});
  }

  struct Listed {
    std::string name, origin;
    bool unique;
  };
  std::vector<Listed> listed;
  {
    SqliteStatement st(db, kIndexListSql);
    st.bind(1, name);
    while (st.step()) listed.push_back({st.text("name"), st.text("origin"), st.integer("unique") != 0});
  }
  for (const Listed& l : listed) {
    if (l.origin == "pk") continue;
    std::vector<std::string> items;
    {
      SqliteStatement st(db, kIndexTextSql);
      st.bind(1, l.name);
      if (!st.step()) throw DdlError("Cannot read the stored definition of index " + l.name);
      if (auto text = st.optional_text("sql")) items = expression_items(*text);
    }
    json parts = json::array();
    bool single_column = true;
    {
      SqliteStatement st(db, kIndexKeysSql);
      st.bind(1, l.name);
      for (std::size_t k = 0; st.step(); ++k) {
        if (auto column = st.optional_text("name")) {
          parts.push_back({{"column", *column}});
          continue;
        }
        if (k >= items.size()) throw DdlError("Cannot read index expression");
        parts.push_back({{"expression", items[k]}});
        single_column = false;
      }
    }
    if (l.origin == "u" && parts.size() == 1 && single_column) {
      if (json* c = column_named(parts[0]["column"])) (*c)["unique"] = true;
      continue;
    }
    json ix = {{"parts", std::move(parts)}, {"pk", false}, {"unique", l.unique}};
    if (l.origin == "c") ix["name"] = l.name;
    indexes.push_back(std::move(ix));
  }
  return {{"checks", json::array()},
          {"columns", std::move(columns)},
          {"id", name},
          {"indexes", std::move(indexes)},
          {"name", name},
          {"schema", nullptr}};
}

json read_refs(sqlite3* db, const std::string& table) {
  struct Group {
    std::string target, on_delete, on_update;
    std::vector<std::string> from;
    std::vector<std::optional<std::string>> to;
  };
  std::map<std::int64_t, Group> groups;
  {
    SqliteStatement st(db, kForeignKeysSql);
    st.bind(1, table);
    while (st.step()) {
      std::int64_t id = st.integer("id");
      auto [it, fresh] = groups.try_emplace(id);
      Group& g = it->second;
      if (fresh) {
        g.target = st.text("table");
        g.on_delete = ascii_lower(st.text("on_delete"));
        g.on_update = ascii_lower(st.text("on_update"));
      }
      g.from.push_back(st.text("from"));
      g.to.push_back(st.optional_text("to"));
    }
  }
  json refs = json::array();
  for (auto& [id, g] : groups) {
    bool missing = false;
    for (const auto& t : g.to) missing = missing || !t;
    if (missing) {
      g.to.clear();
      SqliteStatement st(db, kPrimaryKeySql);
      st.bind(1, g.target);
      while (st.step()) g.to.push_back(st.text("name"));
    }
    bool resolved = g.to.size() == g.from.size();
    json to = json::array();
    for (const auto& t : g.to) {
      resolved = resolved && t.has_value();
      if (t) to.push_back(*t);
    }
    if (!resolved) throw DdlError("Cannot resolve referenced primary key for " + table + " -> " + g.target);
    // Inline only where nothing is lost: the printer writes an inline
    // reference on one column and without its actions.
    bool is_inline = g.from.size() == 1 && g.on_delete == "no action" && g.on_update == "no action";
    refs.push_back({{"cardinality", "n-1"},
                    {"from", {{"columns", g.from}, {"table", table}}},
                    {"id", table + "_fk_" + std::to_string(id)},
                    {"inline", is_inline},
                    {"onDelete", g.on_delete},
                    {"onUpdate", g.on_update},
                    {"to", {{"columns", std::move(to)}, {"table", g.target}}}});
  }
  return refs;
}

json evaluate(std::string_view sql) {
  // SQLite reads a script up to its first NUL byte; the rest would be dropped
  // without a word, so such input is refused.
  if (sql.find('\0') != std::string_view::npos) throw DdlError("SQL input contains a NUL character");
  Connection conn;
  int rc = sqlite3_open_v2(":memory:", &conn.db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY |
                               SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = conn.db ? sqlite3_errmsg(conn.db) : sqlite3_errstr(rc);
    throw DdlError(msg);
  }
  sqlite3* db = conn.db;
  const Clock::time_point deadline = Clock::now() + kEvaluationDeadline;
  Phase phase = Phase::Script;
  configure(db);
  sqlite3_progress_handler(db, kProgressSteps, past_deadline, const_cast<Clock::time_point*>(&deadline));
  exec(db, "PRAGMA max_page_count = " + std::to_string(kMaxPages));
  exec(db, "PRAGMA foreign_keys = OFF");
  sqlite3_set_authorizer(db, authorize, &phase);

  exec(db, std::string(sql));

  phase = Phase::ReadBack;
  json tables = json::array();
  json refs = json::array();
  try {
    std::vector<std::pair<std::string, std::string>> listed;
    {
      SqliteStatement st(db, kTablesSql);
      while (st.step()) listed.emplace_back(st.text("name"), st.text("sql"));
    }
    for (const auto& [name, create] : listed) tables.push_back(read_table(db, name, create));
    for (const auto& [name, create] : listed)
      for (auto& r : read_refs(db, name)) refs.push_back(std::move(r));
  } catch (const SqliteFailure& f) {
    if (!f.from_engine()) throw DdlError(f.what());
    throw DdlError("error returned from database: (code: " + std::to_string(f.code()) + ") " + f.what());
  }
  return {{"enums", json::array()},
          {"groups", json::array()},
          {"project", {{"dialect", "sqlite"}}},
          {"refs", std::move(refs)},
          {"tables", std::move(tables)}};
}

}  // namespace

json DdlError::to_json() const { return Error::db(what()).to_json(); }

std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto word_start = [](unsigned char c) { return is_ascii_alnum(c) || c == '_' || c >= 0x80; };
  auto word_part = [](unsigned char c) { return is_ascii_alnum(c) || c == '_' || c == '$' || c >= 0x80; };
  while (i < n) {
    char c = text[i];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      ++i;
      continue;
    }
    if (i + 1 < n && c == '-' && text[i + 1] == '-') {
      std::size_t lf = text.find('\n', i + 2);
      i = lf == std::string_view::npos ? n : lf;
      continue;
    }
    if (i + 1 < n && c == '/' && text[i + 1] == '*') {
      std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) throw DdlError("Unterminated comment");
      i = end + 2;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char closing = c == '[' ? ']' : c;
      std::size_t j = i + 1;
      for (;;) {
        if (j >= n) throw DdlError("Unterminated quote");
        if (text[j] == closing) {
          if (closing != ']' && j + 1 < n && text[j + 1] == closing) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      out.push_back(text.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    if (word_start(static_cast<unsigned char>(c))) {
      std::size_t j = i + 1;
      while (j < n && word_part(static_cast<unsigned char>(text[j]))) ++j;
      out.push_back(text.substr(i, j - i));
      i = j;
      continue;
    }
    out.push_back(text.substr(i, 1));
    ++i;
  }
  return out;
}

void vet(std::string_view sql) {
  if (sql.size() > kMaxInputBytes) throw DdlError("SQL input exceeds 5MB");
  std::vector<std::string_view> toks = tokens(sql);
  std::size_t count = 0;
  std::vector<std::string_view> statement;
  auto finish = [&] {
    if (statement.empty()) return;
    if (count == kMaxStatements) throw DdlError("SQL input exceeds 10000 statements");
    ++count;
    vet_statement(statement);
    statement.clear();
  };
  for (std::string_view t : toks) {
    if (t == ";") {
      finish();
    } else {
      statement.push_back(t);
    }
  }
  finish();
}

json sqlite_ddl_to_schema(std::string_view sql) {
  vet(sql);
  return evaluate(sql);
}

json column_type(std::string_view declared) {
  json args = json::array();
  std::string base;
  std::size_t open = declared.find('(');
  if (open == std::string_view::npos) {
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

namespace {

// Optional sign, then digits with an optional fraction and exponent, or
// inf, infinity or nan in any case.
bool is_float_literal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::string lower = ascii_lower(s);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == exp_start) return false;
  }
  return i == s.size();
}

}  // namespace

json default_value(std::string_view dflt) {
  std::string_view t = trim_ascii_space(dflt);
  auto make = [](const char* kind, std::string value) {
    return json{{"kind", kind}, {"value", std::move(value)}};
  };
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    std::string value;
    std::string_view body = t.substr(1, t.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
      value += body[i];
      if (body[i] == '\'' && i + 1 < body.size() && body[i + 1] == '\'') ++i;
    }
    return make("string", std::move(value));
  }
  std::string lower = ascii_lower(t);
  if (lower == "true" || lower == "false") return make("boolean", lower);
  if (lower == "null") return make("null", "null");
  if (is_float_literal(t)) return make("number", std::string(t));
  return make("expression", std::string(t));
}

void register_commands(CommandTable& table) {
  table.add({"sqlite_ddl_to_schema", Executor::Task, [](const Args& args, App&) -> json {
               std::string sql = args.string("sql");
               try {
                 return sqlite_ddl_to_schema(sql);
               } catch (const DdlError& e) {
                 // Same two keys as an Error of kind Db.
                 throw Error::db(e.what());
               }
             }});
}

}  // namespace quarvel::engines::sqlite::ddl
