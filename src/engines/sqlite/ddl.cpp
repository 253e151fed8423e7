#include "engines/sqlite/ddl.hpp"

#include <sqlite3.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "engines/sqlite/statement.hpp"

namespace quarvel::engines::sqlite::ddl {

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

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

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

}  // namespace

nlohmann::json DdlError::to_json() const { return Error::db(what()).to_json(); }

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

struct Sandbox::State {
  sqlite3* db = nullptr;
  Phase phase = Phase::Script;
  Clock::time_point deadline;
  ~State() { sqlite3_close_v2(db); }
};

Sandbox::Sandbox(std::string_view sql) : state_(std::make_unique<State>()) {
  vet(sql);
  // SQLite reads a script up to its first NUL byte; the rest would be dropped
  // without a word, so such input is refused.
  if (sql.find('\0') != std::string_view::npos) throw DdlError("SQL input contains a NUL character");
  int rc = sqlite3_open_v2(":memory:", &state_->db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY |
                               SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = state_->db ? sqlite3_errmsg(state_->db) : sqlite3_errstr(rc);
    throw DdlError(msg);
  }
  sqlite3* db = state_->db;
  state_->deadline = Clock::now() + kEvaluationDeadline;
  configure(db);
  sqlite3_progress_handler(db, kProgressSteps, past_deadline, &state_->deadline);
  exec(db, "PRAGMA max_page_count = " + std::to_string(kMaxPages));
  exec(db, "PRAGMA foreign_keys = OFF");
  sqlite3_set_authorizer(db, authorize, &state_->phase);

  exec(db, std::string(sql));
  state_->phase = Phase::ReadBack;
}

Sandbox::Sandbox(Sandbox&&) noexcept = default;
Sandbox::~Sandbox() = default;

sqlite3* Sandbox::db() const { return state_->db; }

DdlError read_back_failure(const SqliteFailure& failure) {
  if (!failure.from_engine()) return DdlError(failure.what());
  return DdlError("error returned from database: (code: " + std::to_string(failure.code()) + ") " +
                  failure.what());
}

}  // namespace quarvel::engines::sqlite::ddl
