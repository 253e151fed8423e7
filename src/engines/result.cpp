#include "engines/result.hpp"

#include <nlohmann/json.hpp>

#include "engines/values.hpp"

namespace quarvel::engines {

namespace {

// Room for the rows to come is guessed from the first one: growing a large
// result by doubling would copy it again and again.
constexpr std::size_t kReserveCap = std::size_t(64) << 20;

}  // namespace

void QueryResult::start_rows() {
  text = "{\"columns\":[";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) text += ',';
    text += "{\"name\":";
    append_json_string(text, columns[i].name);
    text += ",\"type\":";
    append_json_string(text, columns[i].type);
    text += '}';
  }
  text += "],\"rows\":[";
  rows_begin = text.size();
}

void QueryResult::begin_row() {
  if (row_count) text += ',';
  text += '[';
}

void QueryResult::end_row(std::uint64_t limit) {
  text += ']';
  row_written(limit);
}

void QueryResult::row_written(std::uint64_t limit) {
  if (++row_count != 1 || limit < 2) return;
  // A quarter more than the first row's size, since later values tend to
  // be longer (growing ids, say).
  std::size_t per_row = (text.size() - rows_begin + 1) * 5 / 4;
  std::size_t rows = limit > kReserveCap / per_row ? kReserveCap / per_row : std::size_t(limit);
  text.reserve(text.size() + per_row * rows);
}

std::string QueryResult::take_json_text() && {
  std::string out = std::move(text);
  out += "],\"truncated\":";
  out += truncated ? "true" : "false";
  out += ",\"elapsedMs\":" + std::to_string(elapsed_ms) + "}";
  return out;
}

nlohmann::json QueryResult::rows_json() const {
  return nlohmann::json::parse("[" + text.substr(rows_begin) + "]");
}

}  // namespace quarvel::engines
