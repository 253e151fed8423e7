/*
 * Turns catalog query rows, whose cells are optional strings, into typed values (text, integers,
 * PostgreSQL booleans, one-dimensional array text) and builds quoted array literals for
 * parameters. A bad column index, a null where a value is required, or malformed text all throw
 * through unreadable rather than yielding a default. one_by_one wraps a single-query function as a
 * Batch.
 */
#include "introspect/rows.hpp"

#include <charconv>

#include "base/error.hpp"

namespace quarvel::introspect {

namespace {

[[noreturn]] void unreadable() { throw Error::from_sqlstate(""); }

const Cell& cell(const Row& row, std::size_t column) {
  if (column >= row.size()) unreadable();
  return row[column];
}

}  // namespace

const std::string& text(const Row& row, std::size_t column) {
  const Cell& c = cell(row, column);
  if (!c) unreadable();
  return *c;
}

const Cell& optional_text(const Row& row, std::size_t column) { return cell(row, column); }

std::int64_t integer(const Row& row, std::size_t column) {
  const std::string& t = text(row, column);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The full-length check rejects trailing text such as "12a", and from_chars reports out-of-range
  // values through ec, so both throw.
  if (ec != std::errc() || end != t.data() + t.size()) unreadable();
  return value;
}

bool pg_boolean(const Row& row, std::size_t column) {
  auto v = pg_optional_boolean(row, column);
  if (!v) unreadable();
  return *v;
}

std::optional<bool> pg_optional_boolean(const Row& row, std::size_t column) {
  const Cell& c = cell(row, column);
  if (!c) return std::nullopt;
  if (*c == "t") return true;
  if (*c == "f") return false;
  unreadable();
}

std::vector<Cell> pg_array(std::string_view s) {
  std::vector<Cell> items;
  // Example: "{}" gives no items, while "{a,NULL,\"b,c\"}" gives a, null and "b,c".
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') unreadable();
  s = s.substr(1, s.size() - 2);
  if (s.empty()) return items;
  std::size_t i = 0;
  for (;;) {
    // In a quoted element a backslash keeps the next character as written, and a quoted "NULL"
    // stays text.
    if (i < s.size() && s[i] == '"') {
      std::string value;
      ++i;
      for (;;) {
        if (i >= s.size()) unreadable();
        char c = s[i++];
        if (c == '"') break;
        if (c == '\\') {
          if (i >= s.size()) unreadable();
          c = s[i++];
        }
        value += c;
      }
      items.emplace_back(std::move(value));
    } else {
      std::size_t end = s.find(',', i);
      std::string_view raw = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      // An empty piece means a doubled or trailing comma, as in "{a,}". Braces, quotes or
      // backslashes here are rejected, so nested arrays throw.
      if (raw.empty() || raw.find_first_of("{}\"\\") != std::string_view::npos) unreadable();
      if (raw == "NULL") {
        items.emplace_back(std::nullopt);
      } else {
        items.emplace_back(std::string(raw));
      }
      i += raw.size();
    }
    if (i == s.size()) return items;
    if (s[i] != ',') unreadable();
    ++i;
  }
}

// Every item is quoted and escaped, so pg_array reads it back unchanged.
std::string pg_array_literal(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

Batch one_by_one(const Query& query) {
  // Requests run in order and the first throw ends the whole batch.
  return [query](const std::vector<Request>& requests) {
    std::vector<std::vector<Row>> results;
    results.reserve(requests.size());
    for (const auto& r : requests) results.push_back(query(r.sql, r.params));
    return results;
  };
}

}  // namespace quarvel::introspect
