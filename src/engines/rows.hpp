#pragma once
// Rows as every engine's session answers them: each cell as its text, SQL
// NULL as nullopt.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quarvel::engines {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// One statement with text parameters.
struct Request {
  std::string_view sql;
  std::vector<Cell> params;
};

// The first cell of the first row; no row, no cell or NULL fails as an
// unreadable answer does: Db "Database operation failed".
inline std::string single_text(const std::vector<Row>& rows) {
  if (rows.empty() || rows[0].empty() || !rows[0][0]) throw Error::db("Database operation failed");
  return *rows[0][0];
}

// A cell's text read as a whole number of type T; anything else fails as an
// unreadable answer does: Db "Database operation failed".
template <class T>
T parse_number(const std::string& text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) throw Error::db("Database operation failed");
  return value;
}

}  // namespace quarvel::engines
