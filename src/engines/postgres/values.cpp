#include "engines/postgres/values.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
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

namespace {

// A bytea cell's bytes as the answer shows them: the hex form, \x followed
// by two digits a byte, has only the bytes shown decoded; the older escape
// form is decoded by libpq.
char* write_bytea(char* to, std::string_view cell) {
  if (cell.starts_with("\\x")) {
    if ((cell.size() - 2) % 2 != 0) driver_failure();
    std::size_t n = std::min((cell.size() - 2) / 2, kHexBytes);
    char bytes[kHexBytes];
    for (std::size_t i = 0; i < n; ++i) {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(cell.data() + 2 + 2 * i, cell.data() + 4 + 2 * i, value, 16);
      if (ec != std::errc() || end != cell.data() + 4 + 2 * i) driver_failure();
      bytes[i] = static_cast<char>(value);
    }
    return write_hex(to, std::string_view(bytes, n));
  }
  std::size_t n = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> bytes(
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(cell.data()), &n), PQfreemem);
  if (!bytes) driver_failure();
  return write_hex(to, std::string_view(reinterpret_cast<const char*>(bytes.get()), n));
}

}  // namespace

void append_row(std::string& out, const PGresult* result, std::span<const ColumnRule> columns,
                std::vector<std::string_view>& cells, bool first) {
  // A NULL reads as an empty text, so only an empty cell is asked whether
  // it is one.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    int column = int(i);
    auto length = static_cast<std::size_t>(PQgetlength(result, 0, column));
    cells[i] = length == 0 && PQgetisnull(result, 0, column)
                   ? std::string_view()
                   : std::string_view(PQgetvalue(result, 0, column), length);
  }
  append_cells(out, cells, columns, first);
}

void append_cells(std::string& out, std::span<const std::string_view> cells,
                  std::span<const ColumnRule> columns, bool first) {
  // The whole row is given its room at once.
  std::size_t room = columns.size() + 3;  // the commas and brackets, and one spare
  for (std::size_t i = 0; i < columns.size(); ++i)
    room += !cells[i].data() ? 4 : columns[i].bytea ? kHexRoom : text_value_room(cells[i]);
  const std::size_t at = out.size();
  out.resize(at + room);
  char* to = out.data() + at;
  if (!first) *to++ = ',';
  *to++ = '[';
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) *to++ = ',';
    std::string_view cell = cells[i];
    if (!cell.data()) {
      constexpr std::string_view null = "null";
      std::memcpy(to, null.data(), null.size());
      to += null.size();
    } else if (columns[i].bytea) {
      to = write_bytea(to, cell);
    } else {
      // Most columns are texts: straight to the string writer.
      ValueRule rule = columns[i].rule;
      to = rule == ValueRule::Text ? write_utf8_json_string(to, cell) : write_utf8_text_value(to, cell, rule);
      if (!to) {
        out.resize(at);
        throw Error::db("Cannot decode result value");
      }
    }
  }
  *to++ = ']';
  out.resize(std::size_t(to - out.data()));
}

}  // namespace quarvel::engines::postgres
