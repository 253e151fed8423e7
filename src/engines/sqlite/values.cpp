#include "engines/sqlite/values.hpp"

#include <sqlite3.h>

#include <cmath>

#include "base/utf8.hpp"

namespace quarvel::engines::sqlite {

std::string declared_class(const char* declared) {
  if (!declared) return "NULL";
  std::string d(declared);
  for (char& c : d)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string base = d.substr(0, d.find('('));
  while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.pop_back();
  if (base == "BOOLEAN" || base == "BOOL") return "BOOLEAN";
  if (base == "DATE") return "DATE";
  if (base == "TIME") return "TIME";
  if (base == "DATETIME" || base == "TIMESTAMP") return "DATETIME";
  // SQLite's own affinity rules, in their order.
  if (d.find("INT") != std::string::npos) return "INTEGER";
  if (d.find("CHAR") != std::string::npos || d.find("CLOB") != std::string::npos ||
      d.find("TEXT") != std::string::npos)
    return "TEXT";
  if (d.find("BLOB") != std::string::npos || base.empty()) return "BLOB";
  if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
      d.find("DOUB") != std::string::npos)
    return "REAL";
  return "NUMERIC";
}

void append_value(std::string& out, sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      out += "null";
      return;
    case SQLITE_INTEGER: {
      sqlite3_int64 v = sqlite3_column_int64(stmt, column);
      if (v >= -kMaxSafeInteger && v <= kMaxSafeInteger) {
        append_integer(out, v);
      } else {
        out += '"';
        append_integer(out, v);
        out += '"';
      }
      return;
    }
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(stmt, column);
      if (std::isnan(v)) {
        out += "\"NaN\"";
      } else if (std::isinf(v)) {
        out += v > 0 ? "\"inf\"" : "\"-inf\"";
      } else {
        append_double(out, v);
      }
      return;
    }
    case SQLITE_BLOB: {
      const void* data = sqlite3_column_blob(stmt, column);
      int n = sqlite3_column_bytes(stmt, column);
      append_hex(out,
                 std::string_view(static_cast<const char*>(data), data ? static_cast<std::size_t>(n) : 0));
      return;
    }
    default: {
      const unsigned char* text = sqlite3_column_text(stmt, column);
      int n = sqlite3_column_bytes(stmt, column);
      if (!text && n > 0) driver_failure();
      std::string_view cell(reinterpret_cast<const char*>(text), text ? static_cast<std::size_t>(n) : 0);
      if (!append_utf8_json_string(out, cell)) driver_failure();
    }
  }
}

}  // namespace quarvel::engines::sqlite
