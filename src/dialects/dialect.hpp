#pragma once
// Each engine's own rules, one home per engine: how its SQL text quotes and
// escapes, how long a name may be, which literals a migration may write. The
// migration checker asks them through `rules` instead of branching on the
// engine; the readers use their engine's header (postgres.hpp, mysql.hpp,
// sqlite.hpp) for the key texts they write and the defaults they report.
// What each engine's CREATE TABLE, CREATE INDEX and ALTER TABLE can say, and
// whether a read carries it or reports it, is the table beside them
// (forms/<engine>.json).
#include <cstddef>
#include <string>
#include <string_view>

#include "sql/dialect.hpp"

namespace quarvel::dialects {

using sql::Dialect;

// How long a name may be: `max` bytes, or characters (Unicode scalar
// values); 0 for no limit.
struct NameLimit {
  std::size_t max = 0;
  bool bytes = true;
};

class Rules {
 public:
  virtual ~Rules() = default;

  virtual Dialect dialect() const = 0;

  // ---- names ----
  virtual NameLimit name_limit() const = 0;
  // Whether a name (unquoted, as stored) fits the limit.
  bool fits(std::string_view name) const;
  // A name as the engine compares it: PostgreSQL folds an unquoted one to
  // lower case; the others keep it.
  virtual std::string folded(std::string_view name, bool quoted) const;
  // The schemas of the server's own catalog, never a migration's target;
  // `name` unquoted.
  virtual bool system_schema(std::string_view name) const = 0;

  // ---- quoting ----
  // The bytes that open a quoted run; each closes with itself, "[" with "]".
  virtual std::string_view quotes() const = 0;
  // Whether a backslash inside a quoted run is an escape (MySQL), which no
  // scan of ours follows; elsewhere it stands for itself.
  virtual bool backslash_escapes() const = 0;
  // Whether, outside quoted runs and comments, the text at `i` starts a
  // lexical form that no scan of ours follows (PostgreSQL's escape strings,
  // Unicode escapes and dollar quoting; MySQL's # comments).
  virtual bool unfollowed_at(std::string_view text, std::size_t i) const = 0;

  // ---- literals ----
  // Whether the text of a string token is a binary literal the engine reads
  // as bytes: X'…' with an even number of hexadecimal digits (MySQL, SQLite).
  virtual bool binary_literal(std::string_view token) const = 0;
};

const Rules& rules(Dialect dialect);

// X'…' with an even number of hexadecimal digits, X or x.
bool hex_string_literal(std::string_view token);

}  // namespace quarvel::dialects
