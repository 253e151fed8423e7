#include "engines/postgres/values.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace quarvel::engines::postgres {

namespace {

struct BuiltinType {
  unsigned oid;
  const char* name;
};

constexpr BuiltinType kPgTypes[] = {
#include "engines/postgres/types.inc"
};

}  // namespace

std::string_view builtin_type_name(unsigned oid) {
  auto it = std::lower_bound(std::begin(kPgTypes), std::end(kPgTypes), oid,
                             [](const BuiltinType& t, unsigned o) { return t.oid < o; });
  if (it == std::end(kPgTypes) || it->oid != oid) return {};
  return it->name;
}

void append_value(std::string& out, const PGresult* result, int row, int column, ValueRule rule, bool bytea) {
  const char* text = PQgetvalue(result, row, column);
  auto length = static_cast<std::size_t>(PQgetlength(result, row, column));
  // A NULL reads as an empty text, so only an empty cell is asked whether it
  // is one: a call less for nearly every cell.
  if (length == 0 && PQgetisnull(result, row, column)) {
    out += "null";
    return;
  }
  std::string_view cell(text, length);
  if (bytea) {
    // The hex form, \x followed by two digits a byte; only the bytes shown
    // are decoded.
    if (cell.starts_with("\\x")) {
      if ((cell.size() - 2) % 2 != 0) driver_failure();
      std::size_t n = std::min((cell.size() - 2) / 2, kHexBytes);
      std::string bytes(n, '\0');
      for (std::size_t i = 0; i < n; ++i) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(cell.data() + 2 + 2 * i, cell.data() + 4 + 2 * i, value, 16);
        if (ec != std::errc() || end != cell.data() + 4 + 2 * i) driver_failure();
        bytes[i] = static_cast<char>(value);
      }
      append_hex(out, bytes);
      return;
    }
    // The older escape form.
    std::size_t n = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> bytes(
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n), PQfreemem);
    if (!bytes) driver_failure();
    append_hex(out, std::string_view(reinterpret_cast<const char*>(bytes.get()), n));
    return;
  }
  if (!append_utf8_text_value(out, cell, rule)) throw Error::db("Cannot decode result value");
}

}  // namespace quarvel::engines::postgres
