#pragma once
// PostgreSQL functions known by what they do beyond answering: those whose
// effect no transaction holds back, and those that run SQL handed to them as
// text. The data tab's read-only check and the migration checker both refuse
// by these lists.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::sql {

// A function (its own name, lower case, schema left off) whose effect
// outlives or escapes the transaction that calls it: another connection
// (dblink, foreign-data connections), replication slots and origins, WAL and
// backup control, signals to other backends, configuration, statistics
// resets, notifications, server files and large objects.
bool acts_outside_transaction(std::string_view name);

// How a function that runs SQL text takes it.
enum class SqlText {
  None,      // not such a function
  Argument,  // the text is the argument at `index`
  Relation,  // reads the relation named by the argument at `index` (a regclass)
  Unknown,   // runs SQL that the call does not show (a cursor, a whole schema)
};

struct SqlTextUse {
  SqlText kind = SqlText::None;
  std::size_t index = 0;
};

// For a function name (lower case, schema left off) called with `arguments`
// arguments.
SqlTextUse sql_text_use(std::string_view name, std::size_t arguments);

// The parts of a qualified name written as PostgreSQL reads a regclass
// literal ('s.t', '"My Schema".t'): unquoted parts folded to lower case,
// quoted ones kept with doubled quotes undone. None when it does not read.
std::optional<std::vector<std::string>> regclass_parts(std::string_view text);

}  // namespace quarvel::sql
