#pragma once
// What sets one engine's SQL apart, one table per engine (sql/mysql.cpp,
// sql/sqlite.cpp, sql/postgres.cpp): its lexer and the query grammar it adds
// to the one the statement parser knows for every engine. The tokenizer and
// the parser ask these tables instead of naming the engine, so a rule of an
// engine is written once, beside the engine's other rules.
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sql/dialect.hpp"
#include "sql/tokens.hpp"

namespace quarvel::sql {

using Words = std::set<std::string, std::less<>>;

// An engine's part of the query grammar: its word lists, and a flag for
// each form that only some engines take. Words are keywords in upper case.
struct QueryGrammar {
  // The first words of statements that are not queries; the parser knows
  // them by these alone.
  Words other_statements{};
  // Words joining two queries (UNION, EXCEPT, INTERSECT, MINUS).
  Words set_operators{};
  // Words between SELECT and its first item (DISTINCT, SQL_NO_CACHE), and how
  // many of them may stand there.
  Words select_modifiers{};
  std::size_t most_select_modifiers = 1;
  // Infix words between two values (DIV, MOD) and operators beyond the
  // arithmetic, bit and string ones (:=).
  Words binary_words{};
  Words binary_operators{};
  // Prefix words before a value (BINARY).
  Words unary_words{};

  bool table_statement = false;      // TABLE t, a query of its own
  bool values_row = false;           // VALUES ROW(…), ROW(…)
  bool cte_materialized = false;     // WITH c AS [NOT] MATERIALIZED (…)
  bool group_rollup = false;         // GROUP BY … WITH ROLLUP
  bool lateral = false;              // FROM LATERAL (query) alias
  bool partition_select = false;     // FROM t PARTITION (p0)
  bool system_time = false;          // FROM t FOR SYSTEM_TIME AS OF …
  bool index_hints = false;          // FROM t USE / IGNORE / FORCE INDEX (…)
  bool indexed_by = false;           // FROM t INDEXED BY i, NOT INDEXED
  bool in_table = false;             // a IN t, a IN f(…)
  bool rows_examined = false;        // LIMIT n ROWS EXAMINED m
  bool offset_fetch = false;         // OFFSET n ROWS FETCH FIRST n ROWS ONLY
  bool locking = false;              // FOR UPDATE, FOR SHARE, LOCK IN SHARE MODE
  bool pipes_or = false;             // a IS NULL || b: "||" also joins conditions
  bool bang_not = false;             // !a
  bool is_any_value = false;         // a IS b for any two values
  bool postfix_null = false;         // a ISNULL, a NOTNULL, a NOT NULL
  bool sounds_like = false;          // a SOUNDS LIKE b
  bool member_of = false;            // a MEMBER OF (json)
  bool adjacent_strings = false;     // 'a' 'b', one literal
  bool variables = false;            // @v, @@v, @@session.v
  bool interval = false;             // INTERVAL expr unit
  bool match_against = false;        // MATCH (cols) AGAINST (…)
  bool charset_introducers = false;  // _utf8mb4'text'
  bool spaced_call_stored = false;   // name (…): a stored routine's call
};

struct Grammar {
  // The text's tokens without their positions. Throws detail::LexFailure
  // where the server's lexer would refuse the text, or an Error of its own.
  std::vector<Token> (*tokens)(std::string_view sql, LexMode mode) = nullptr;
  // Null where the server's own parser reads queries (PostgreSQL).
  const QueryGrammar* queries = nullptr;
};

const Grammar& grammar(Dialect dialect);

namespace postgres {
const Grammar& grammar();
}
namespace mysql {
const Grammar& grammar();
}
namespace sqlite {
const Grammar& grammar();
}

}  // namespace quarvel::sql
