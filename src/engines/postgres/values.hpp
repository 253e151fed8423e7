#pragma once
// PostgreSQL result cells and type names for the data tab.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/values.hpp"

typedef struct pg_result PGresult;

namespace quarvel::engines::postgres {

// The upper-case name of a built-in PostgreSQL type ("INT4", "TEXT[]"), or
// empty when the OID is not one of them.
std::string_view builtin_type_name(unsigned oid);

// The OID of bytea, whose cells are decoded and shown as hex.
inline constexpr unsigned kByteaOid = 17;
// Types whose cells a stream may take in binary, which costs the server less
// to send than their text: read back into the text the server would send.
inline constexpr unsigned kFloat8Oid = 701;
inline constexpr unsigned kTimestampOid = 1114;
inline constexpr unsigned kNumericOid = 1700;

// A numeric's binary form as numeric_out writes it; false when the bytes
// are not one.
bool numeric_text(std::string_view bytes, std::string& out);
// A timestamp's binary form (microseconds from 2000-01-01) as timestamp_out
// writes it under DateStyle ISO; false when the bytes are not one.
bool timestamp_text(std::string_view bytes, std::string& out);

// How a column's cells are written, decided once per result.
struct ColumnRule {
  ValueRule rule = ValueRule::Text;
  bool bytea = false;  // the binary text form, decoded and shown as hex
  // A float8's binary form, which a stream takes where the session writes
  // the shortest digits that read back as the same double (from 12, with
  // extra_float_digits above 0): the answer's number is the double's
  // shortest writing, as the float rule writes that text, and NaN and the
  // infinities the server's words.
  bool float8 = false;
};

// The row of a single-row result as a JSON array, after a comma unless it is
// the `first`, in one stretch of `out`; `cells`, one a column, is room the
// caller keeps from row to row. A text that is not UTF-8 fails with Db
// "Cannot decode result value", `out` as it was.
void append_row(std::string& out, const PGresult* result, std::span<const ColumnRule> columns,
                std::vector<std::string_view>& cells, bool first);
// The same for a row's cells in hand, one a column, a NULL without data.
void append_cells(std::string& out, std::span<const std::string_view> cells,
                  std::span<const ColumnRule> columns, bool first);

}  // namespace quarvel::engines::postgres
