#pragma once
// PostgreSQL result cells and type names for the data tab.
#include <string>
#include <string_view>

#include "engines/values.hpp"

typedef struct pg_result PGresult;

namespace quarvel::engines::postgres {

// The upper-case name of a built-in PostgreSQL type ("INT4", "TEXT[]"), or
// empty when the OID is not one of them.
std::string_view builtin_type_name(unsigned oid);

// The OID of bytea, whose cells are decoded and shown as hex.
inline constexpr unsigned kByteaOid = 17;

// One cell in text form; `bytea` decodes the binary text form.
void append_value(std::string& out, const PGresult* result, int row, int column, ValueRule rule, bool bytea);

}  // namespace quarvel::engines::postgres
