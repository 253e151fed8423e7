#pragma once
// PostgreSQL's rules: names of at most 63 bytes (longer ones the server cuts
// short without a word), unquoted names folded to lower case, standard
// strings in which a backslash stands for itself (the apply's session sets
// standard_conforming_strings), and no escape strings, Unicode escapes or
// dollar quoting in what a migration may say. Keys beyond a plain column
// are written by the reader's catalog query (introspect/postgres.cpp):
// definition, COLLATE, operator class, DESC, NULLS.
#include <optional>
#include <string>
#include <string_view>

#include "dialects/dialect.hpp"

namespace quarvel::dialects::postgres {

inline constexpr std::size_t kNameBytes = 63;

const Rules& rules();

// The sequence a default draws its numbers from, when it is a call of
// nextval on a literal sequence name ('s', 's'::regclass, ('s'::text)::regclass):
// the name as written in the literal.
std::optional<std::string> nextval_sequence(std::string_view default_expression);

}  // namespace quarvel::dialects::postgres
