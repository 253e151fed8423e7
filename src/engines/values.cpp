#include "query_values.hpp"

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "utf8.hpp"

namespace quarvel::query {

namespace {

[[noreturn]] void driver_failure() { throw Error::db("Database operation failed"); }

struct BuiltinType {
  unsigned oid;
  const char* name;
};

constexpr BuiltinType kPgTypes[] = {
#include "pg_types.inc"
};

}  // namespace

ValueRule value_rule(std::string_view n) {
  static constexpr std::string_view integers[] = {"INT",
                                                  "INT2",
                                                  "INT4",
                                                  "INT8",
                                                  "INTEGER",
                                                  "TINYINT",
                                                  "SMALLINT",
                                                  "MEDIUMINT",
                                                  "BIGINT",
                                                  "INT UNSIGNED",
                                                  "TINYINT UNSIGNED",
                                                  "SMALLINT UNSIGNED",
                                                  "MEDIUMINT UNSIGNED",
                                                  "BIGINT UNSIGNED"};
  for (auto name : integers)
    if (n == name) return ValueRule::Integer;
  if (n == "BOOL" || n == "BOOLEAN") return ValueRule::Boolean;
  if (n == "REAL" || n == "FLOAT" || n == "FLOAT4" || n == "FLOAT8" || n == "DOUBLE") return ValueRule::Float;
  return ValueRule::Text;
}

void append_json_string(std::string& out, std::string_view t) {
  static constexpr char digits[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c >= 0x80) {
      // Names and texts from a database need not be UTF-8 (an SQLite file
      // can hold any bytes); the answer must stay valid JSON.
      std::size_t n = utf8_sequence_length(t, i);
      if (n) {
        i += n - 1;
        continue;
      }
      out.append(t.data() + plain, i - plain);
      plain = i + 1;
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(t.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += digits[c >> 4];
        out += digits[c & 15];
    }
  }
  out.append(t.data() + plain, t.size() - plain);
  out += '"';
}

namespace {

void append_integer(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Shortest text that reads back as the same double; finite values only.
void append_double(std::string& out, double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace

void append_text_value(std::string& out, std::string_view t, ValueRule rule) {
  switch (rule) {
    case ValueRule::Integer: {
      // A sign and digits, nothing else; std::from_chars takes no "+".
      std::string_view digits = t;
      bool negative = false;
      if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
      }
      if (digits.empty() ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        break;
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (ec != std::errc() || end != digits.data() + digits.size() ||
          magnitude > std::uint64_t(kMaxSafeInteger))
        break;
      auto value = static_cast<std::int64_t>(magnitude);
      append_integer(out, negative ? -value : value);
      return;
    }
    case ValueRule::Boolean:
      out += (t == "t" || t == "1" || t == "true") ? "true" : "false";
      return;
    case ValueRule::Float: {
      std::string_view body = t;
      bool negative = false;
      if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
      }
      double value = 0;
      auto [end, ec] =
          std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
      if (body.empty() || body[0] == '+' || body[0] == '-' || ec != std::errc() ||
          end != body.data() + body.size() || !std::isfinite(value))
        break;
      append_double(out, negative ? -value : value);
      return;
    }
    case ValueRule::Text:
      break;
  }
  append_json_string(out, t);
}

void append_hex(std::string& out, std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::size_t n = std::min(bytes.size(), kHexBytes);
  out += '"';
  for (std::size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  out += '"';
}

namespace {

// The value-returning conversions are the appending ones read back.
template <class F>
json parsed(F&& append) {
  std::string text;
  append(text);
  return json::parse(text);
}

}  // namespace

json text_value(std::string_view text, std::string_view type_name) {
  return text_value(text, value_rule(type_name));
}

json text_value(std::string_view t, ValueRule rule) {
  return parsed([&](std::string& out) { append_text_value(out, t, rule); });
}

json hex(std::string_view bytes) {
  return parsed([&](std::string& out) { append_hex(out, bytes); });
}

std::string_view pg_builtin_type_name(unsigned oid) {
  auto it = std::lower_bound(std::begin(kPgTypes), std::end(kPgTypes), oid,
                             [](const BuiltinType& t, unsigned o) { return t.oid < o; });
  if (it == std::end(kPgTypes) || it->oid != oid) return {};
  return it->name;
}

std::string mysql_type_name(unsigned type, unsigned long length, unsigned flags, unsigned charsetnr) {
  bool is_unsigned = flags & UNSIGNED_FLAG;
  bool binary = (flags & BINARY_FLAG) && charsetnr == 63;
  auto integer = [&](const char* name) { return std::string(name) + (is_unsigned ? " UNSIGNED" : ""); };
  switch (type) {
    case MYSQL_TYPE_TINY:
      return length == 1 ? "BOOLEAN" : integer("TINYINT");
    case MYSQL_TYPE_SHORT:
      return integer("SMALLINT");
    case MYSQL_TYPE_INT24:
      return integer("MEDIUMINT");
    case MYSQL_TYPE_LONG:
      return integer("INT");
    case MYSQL_TYPE_LONGLONG:
      return integer("BIGINT");
    case MYSQL_TYPE_FLOAT:
      return "FLOAT";
    case MYSQL_TYPE_DOUBLE:
      return "DOUBLE";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return "DECIMAL";
    case MYSQL_TYPE_NULL:
      return "NULL";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return "TIMESTAMP";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return "DATE";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      return "TIME";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
      return "DATETIME";
    case MYSQL_TYPE_YEAR:
      return "YEAR";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
      return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      if (binary) return "BINARY";
      if (flags & ENUM_FLAG) return "ENUM";
      if (flags & SET_FLAG) return "SET";
      return "CHAR";
    case MYSQL_TYPE_TINY_BLOB:
      return binary ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_MEDIUM_BLOB:
      return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB:
      return binary ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_BLOB:
      return binary ? "BLOB" : "TEXT";
    case MYSQL_TYPE_BIT:
      return "BIT";
    case MYSQL_TYPE_JSON:
      return "JSON";
    case MYSQL_TYPE_ENUM:
      return "ENUM";
    case MYSQL_TYPE_SET:
      return "SET";
    case MYSQL_TYPE_GEOMETRY:
      return "GEOMETRY";
    default:
      return "UNKNOWN";
  }
}

bool mysql_binary_type(std::string_view n) {
  return n == "BIT" || n == "BLOB" || n == "BINARY" || n == "TINYBLOB" || n == "MEDIUMBLOB" ||
         n == "LONGBLOB" || n == "VARBINARY" || n == "GEOMETRY";
}

std::string sqlite_declared_class(const char* declared) {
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

void append_pg_value(std::string& out, const PGresult* result, int row, int column, ValueRule rule,
                     bool bytea) {
  if (PQgetisnull(result, row, column)) {
    out += "null";
    return;
  }
  const char* text = PQgetvalue(result, row, column);
  auto length = static_cast<std::size_t>(PQgetlength(result, row, column));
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
  if (!is_valid_utf8(cell)) throw Error::db("Cannot decode result value");
  append_text_value(out, cell, rule);
}

void append_mysql_value(std::string& out, const char* data, unsigned long length, bool binary,
                        ValueRule rule) {
  if (!data) {
    out += "null";
    return;
  }
  std::string_view cell(data, length);
  if (binary) return append_hex(out, cell);
  if (!is_valid_utf8(cell)) driver_failure();
  append_text_value(out, cell, rule);
}

void append_sqlite_value(std::string& out, sqlite3_stmt* stmt, int column) {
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
      if (!is_valid_utf8(cell)) driver_failure();
      append_json_string(out, cell);
    }
  }
}

json pg_value(const PGresult* result, int row, int column, ValueRule rule, bool bytea) {
  return parsed([&](std::string& out) { append_pg_value(out, result, row, column, rule, bytea); });
}

json mysql_value(const char* data, unsigned long length, std::string_view type_name, ValueRule rule) {
  return parsed(
      [&](std::string& out) { append_mysql_value(out, data, length, mysql_binary_type(type_name), rule); });
}

json sqlite_value(sqlite3_stmt* stmt, int column) {
  return parsed([&](std::string& out) { append_sqlite_value(out, stmt, column); });
}

Error query_error(const DriverError& e) {
  if (e.server) {
    if (e.sqlstate == "57014") return Error::timeout(std::string(kQueryTimedOut));
    if (e.sqlstate == "HY000" && e.message.find("maximum statement execution time") != std::string::npos)
      return Error::timeout(std::string(kQueryTimedOut));
    if (e.code == kMariadbStatementTimeout) return Error::timeout(std::string(kQueryTimedOut));
    return Error::from_sqlstate(e.sqlstate);
  }
  return Error::db("Database operation failed");
}

}  // namespace quarvel::query
