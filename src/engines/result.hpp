#pragma once
// A query's answer as JSON text, built while the rows arrive: a large result
// never becomes a tree of JSON values.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace quarvel::engines {

struct ResultColumn {
  std::string name;
  std::string type;
};

struct QueryResult {
  std::vector<ResultColumn> columns;
  // The answer's JSON text so far: the columns, then the rows as they
  // arrive, each converted straight into text.
  std::string text;
  std::size_t rows_begin = 0;  // where the first row starts in `text`
  std::uint64_t row_count = 0;
  bool truncated = false;
  std::uint64_t elapsed_ms = 0;

  // Writes the columns; rows follow.
  void start_rows();
  // Opens a row; its cells follow, separated by commas.
  void begin_row();
  // Closes a row. After the first one, room for the rest up to `limit` is
  // reserved at once.
  void end_row(std::uint64_t limit);
  // The same for a row its engine wrote whole, brackets and the comma
  // before it included.
  void row_written(std::uint64_t limit);
  // The whole answer, keys in the order columns, rows, truncated, elapsedMs.
  std::string take_json_text() &&;
  nlohmann::json rows_json() const;
};

}  // namespace quarvel::engines
