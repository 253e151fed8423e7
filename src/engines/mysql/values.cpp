#include "engines/mysql/values.hpp"

#include <mysql.h>

namespace quarvel::engines::mysql {

std::string type_name(unsigned type, unsigned long length, unsigned flags, unsigned charsetnr) {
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

bool binary_type(std::string_view n) {
  return n == "BIT" || n == "BLOB" || n == "BINARY" || n == "TINYBLOB" || n == "MEDIUMBLOB" ||
         n == "LONGBLOB" || n == "VARBINARY" || n == "GEOMETRY";
}

void append_value(std::string& out, const char* data, unsigned long length, bool binary, ValueRule rule) {
  if (!data) {
    out += "null";
    return;
  }
  std::string_view cell(data, length);
  if (binary) return append_hex(out, cell);
  if (!append_utf8_text_value(out, cell, rule)) driver_failure();
}

}  // namespace quarvel::engines::mysql
