#pragma once
// The allow-lists of the read-only queries and the migrations: the code a
// database may run on their behalf, judged by what runs and not by the name
// or the volatility its catalog declares. Everything not admitted here is
// refused.
#include <string>
#include <string_view>

namespace quarvel::sql {

// What a statement may cause on top of reading.
enum class Purpose {
  Read,       // a read-only query: nothing at all
  Migration,  // a migration statement: also advance sequences (nextval the statement names)
};

// How a PostgreSQL routine runs, from its catalog row. Languages other than
// internal, C and SQL are known by their call handler.
struct PgRoutine {
  std::string_view language;  // "internal", "c", "sql", or the handler "<probin>:<prosrc>"
  std::string_view symbol;    // prosrc of an internal or C routine
  std::string_view library;   // probin of a C routine
};

enum class Verdict {
  Admitted,     // built-in code known to be free of effects
  ReadSql,      // a LANGUAGE sql body: admitted when its own reach passes
  ReadPlpgsql,  // a PL/pgSQL body: the same
  Refused,
};

Verdict judge(const PgRoutine& routine, Purpose purpose);

// The one sentence of a refused function, named as its engine shows it.
std::string function_refusal(std::string_view function);

// A function's own setting (proconfig "name=value") that may stay: only the
// search path, which many functions pin.
bool admitted_setting(std::string_view entry);

// MariaDB and MySQL built-in functions free of effects, by their name in any
// ASCII case; stored functions and loadable functions are never admitted.
bool mysql_function_admitted(std::string_view name);
// Type names that stand before a parenthesis in CAST and CONVERT: admitted
// as words, but a stored function of the same name would be called instead.
bool mysql_type_word(std::string_view name);
// Reserved words of MariaDB's and MySQL's expression syntax (AND, NOT, IN…)
// that a parenthesis may follow: no function of such a name can be called.
bool mysql_operator_word(std::string_view name);
// Storage engines whose tables are read from the server's own files.
bool mysql_engine_admitted(std::string_view engine);

}  // namespace quarvel::sql
