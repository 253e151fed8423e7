#pragma once
// Table preview and column statistics: a table name as the document knows it,
// resolved against the live catalog, and statements built from the catalog's
// exact names.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/frame.hpp"

namespace quarvel::query {

struct QueryTable {
  std::string schema;
  std::string table;
  std::vector<std::pair<std::string, std::string>> columns;  // name, type text
};

std::string quote(const std::string& name, bool backticks);
std::string table_name(const QueryTable& table, bool backticks, bool sqlite);
// Resolves a table name as the document gives it against the live catalog.
QueryTable verified_table(Session& session, const std::string& name, const Bound& bound);

struct ColumnStats {
  std::string column;
  std::uint64_t row_count = 0;
  std::uint64_t null_count = 0;
  std::uint64_t distinct_count = 0;
  std::optional<std::uint64_t> max_length;
};

bool text_like(const std::string& type);
// The statements the statistics send: one per 100 columns.
std::vector<std::string> stats_statements(const QueryTable& table, Kind kind, std::uint64_t sample);
std::vector<ColumnStats> stats(Session& session, const std::string& table, std::uint64_t sample,
                               Cancellation& cancellation, const Bound& bound);
// The answer: an array of {column, rowCount, nullCount, distinctCount,
// maxLength}, keys in that order.
std::string stats_json_text(const std::vector<ColumnStats>& stats);

}  // namespace quarvel::query
