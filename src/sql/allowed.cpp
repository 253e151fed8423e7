/*
 * Holds the allow-lists for database code. PostgreSQL routines are judged by their language and
 * their implementing symbol against two newline-separated lists compiled in from .inc files. Each
 * list is split once into a set of string_views pointing into its constant. MySQL functions, type
 * words, operator words and engines are looked up by their ASCII-uppercased name in fixed sets.
 */
#include "sql/allowed.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace quarvel::sql {

namespace {

constexpr std::string_view kInternal =
#include "sql/allowed_postgres.inc"
    ;

// The entries here are "library:symbol" keys, in the same form as the key judge builds for C
// routines.
constexpr std::string_view kC =
#include "sql/allowed_postgres_c.inc"
    ;

// Advances sequences: what a migration's column default may do, with its
// sequence in a compared schema (the checker sees to that).
constexpr std::string_view kSequenceSymbol = "nextval_oid";

// PL/pgSQL is known by its call handler, not by the language's name, which a
// superuser may give to another handler.
constexpr std::string_view kPlpgsqlHandler = "$libdir/plpgsql:plpgsql_call_handler";

using Set = std::unordered_set<std::string_view>;

// Splits on newlines and skips empty lines; a trailing newline adds nothing. The views point into
// text, so text must outlive the set, which the static constants here do. For example, "a\n\nb"
// gives {"a", "b"}.
Set lines(std::string_view text) {
  Set out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty()) out.insert(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Built on the first call, and the language makes that one-time initialization thread-safe.
const Set& internal_symbols() {
  static const Set set = lines(kInternal);
  return set;
}

const Set& c_symbols() {
  static const Set set = lines(kC);
  return set;
}

// Changes ASCII letters only and leaves every other byte as it is.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// Internal routines pass if their symbol is on the list, or, for migrations only, if it is the
// sequence symbol. C routines pass if library and symbol joined by ':' are on the list. SQL and
// PL/pgSQL bodies are sent back for their own check, and any other language is refused. For
// example, a Read use of the sequence symbol is Refused.
Verdict judge(const PgRoutine& routine, Purpose purpose) {
  if (routine.language == "internal") {
    if (internal_symbols().count(routine.symbol) != 0) return Verdict::Admitted;
    if (purpose == Purpose::Migration && routine.symbol == kSequenceSymbol) return Verdict::Admitted;
    return Verdict::Refused;
  }
  if (routine.language == "c") {
    std::string key = std::string(routine.library) + ":" + std::string(routine.symbol);
    return c_symbols().count(key) != 0 ? Verdict::Admitted : Verdict::Refused;
  }
  if (routine.language == "sql") return Verdict::ReadSql;
  // The language is compared with the handler string, so the caller passes the handler in place of
  // a language name for anything other than internal, c and sql.
  if (routine.language == kPlpgsqlHandler) return Verdict::ReadPlpgsql;
  return Verdict::Refused;
}

std::string function_refusal(std::string_view function) {
  return "Function " + std::string(function) + " is not known to be read-only";
}

// Uppercases the text before the first '=' (the whole entry if there is none). For example,
// "search_path=public" is admitted and "work_mem=64MB" is not.
bool admitted_setting(std::string_view entry) {
  std::string name = upper(entry.substr(0, entry.find('=')));
  return name == "SEARCH_PATH";
}

bool mysql_function_admitted(std::string_view name) {
  // MariaDB 10.11's and MySQL 8's built-in functions that only compute or
  // read, left out: files (LOAD_FILE), locks that outlive the statement
  // (GET_LOCK and its kin), sequences, waits on replication, BENCHMARK,
  // LAST_INSERT_ID (which sets the value it is given), XPath
  // (EXTRACTVALUE, UPDATEXML) and cluster functions.
  static const std::unordered_set<std::string> names = {
      // strings
      "ASCII", "BIN", "BIT_LENGTH", "CHAR", "CHAR_LENGTH", "CHARACTER_LENGTH", "CHR", "CONCAT", "CONCAT_WS",
      "ELT", "EXPORT_SET", "FIELD", "FIND_IN_SET", "FORMAT", "FROM_BASE64", "HEX", "INSERT", "INSTR", "LCASE",
      "LEFT", "LENGTH", "LENGTHB", "LOCATE", "LOWER", "LPAD", "LTRIM", "MAKE_SET", "MID", "NATURAL_SORT_KEY",
      "OCT", "OCTET_LENGTH", "ORD", "POSITION", "QUOTE", "REPEAT", "REPLACE", "REVERSE", "RIGHT", "RPAD",
      "RTRIM", "SFORMAT", "SOUNDEX", "SPACE", "STRCMP", "SUBSTR", "SUBSTRING", "SUBSTRING_INDEX", "TO_BASE64",
      "TO_CHAR", "TRIM", "UCASE", "UNHEX", "UPPER", "WEIGHT_STRING", "REGEXP_INSTR", "REGEXP_REPLACE",
      "REGEXP_SUBSTR", "REGEXP_LIKE", "CHARSET", "COERCIBILITY", "COLLATION", "CONVERT", "CAST",
      // network addresses, identifiers, digests and ciphers
      "INET_ATON", "INET_NTOA", "INET6_ATON", "INET6_NTOA", "IS_IPV4", "IS_IPV4_COMPAT", "IS_IPV4_MAPPED",
      "IS_IPV6", "UUID", "UUID_SHORT", "SYS_GUID", "COMPRESS", "UNCOMPRESS", "UNCOMPRESSED_LENGTH", "MD5",
      "SHA", "SHA1", "SHA2", "CRC32", "CRC32C", "AES_ENCRYPT", "AES_DECRYPT", "DES_ENCRYPT", "DES_DECRYPT",
      "ENCRYPT", "PASSWORD", "OLD_PASSWORD", "KDF", "RANDOM_BYTES", "BIN_TO_UUID", "UUID_TO_BIN",
      // numbers
      "ABS", "ACOS", "ASIN", "ATAN", "ATAN2", "CEIL", "CEILING", "CONV", "COS", "COT", "DEGREES", "EXP",
      "FLOOR", "GREATEST", "LEAST", "LN", "LOG", "LOG10", "LOG2", "MOD", "PI", "POW", "POWER", "RADIANS",
      "RAND", "ROUND", "SIGN", "SIN", "SQRT", "TAN", "TRUNCATE", "BIT_COUNT", "FORMAT_BYTES",
      // dates and times
      "ADDDATE", "ADDTIME", "ADD_MONTHS", "CONVERT_TZ", "CURDATE", "CURRENT_DATE", "CURRENT_TIME",
      "CURRENT_TIMESTAMP", "CURTIME", "DATE", "DATE_ADD", "DATE_FORMAT", "DATE_SUB", "DATEDIFF", "DAY",
      "DAYNAME", "DAYOFMONTH", "DAYOFWEEK", "DAYOFYEAR", "EXTRACT", "FROM_DAYS", "FROM_UNIXTIME",
      "GET_FORMAT", "HOUR", "LAST_DAY", "LOCALTIME", "LOCALTIMESTAMP", "MAKEDATE", "MAKETIME", "MICROSECOND",
      "MINUTE", "MONTH", "MONTHNAME", "MONTHS_BETWEEN", "NOW", "PERIOD_ADD", "PERIOD_DIFF", "QUARTER",
      "SEC_TO_TIME", "SECOND", "STR_TO_DATE", "SUBDATE", "SUBTIME", "SYSDATE", "TIME", "TIME_FORMAT",
      "TIME_TO_SEC", "TIMEDIFF", "TIMESTAMP", "TIMESTAMPADD", "TIMESTAMPDIFF", "TO_DAYS", "TO_SECONDS",
      "UNIX_TIMESTAMP", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP", "WEEK", "WEEKDAY", "WEEKOFYEAR", "YEAR",
      "YEARWEEK", "SLEEP",
      // conditions
      "IF", "IFNULL", "NULLIF", "COALESCE", "ISNULL", "NVL", "NVL2", "INTERVAL", "DECODE_ORACLE",
      // aggregates and windows
      "AVG", "BIT_AND", "BIT_OR", "BIT_XOR", "COUNT", "GROUP_CONCAT", "JSON_ARRAYAGG", "JSON_OBJECTAGG",
      "MAX", "MIN", "STD", "STDDEV", "STDDEV_POP", "STDDEV_SAMP", "SUM", "VAR_POP", "VAR_SAMP", "VARIANCE",
      "CUME_DIST", "DENSE_RANK", "FIRST_VALUE", "LAG", "LAST_VALUE", "LEAD", "NTH_VALUE", "NTILE",
      "PERCENT_RANK", "RANK", "ROW_NUMBER", "PERCENTILE_CONT", "PERCENTILE_DISC", "MEDIAN",
      // JSON
      "JSON_ARRAY", "JSON_ARRAY_APPEND", "JSON_ARRAY_INSERT", "JSON_ARRAY_INTERSECT", "JSON_COMPACT",
      "JSON_CONTAINS", "JSON_CONTAINS_PATH", "JSON_DEPTH", "JSON_DETAILED", "JSON_EQUALS", "JSON_EXISTS",
      "JSON_EXTRACT", "JSON_INSERT", "JSON_KEYS", "JSON_KEY_VALUE", "JSON_LENGTH", "JSON_LOOSE", "JSON_MERGE",
      "JSON_MERGE_PATCH", "JSON_MERGE_PRESERVE", "JSON_NORMALIZE", "JSON_OBJECT", "JSON_OBJECT_FILTER_KEYS",
      "JSON_OBJECT_TO_ARRAY", "JSON_OVERLAPS", "JSON_PRETTY", "JSON_QUERY", "JSON_QUOTE", "JSON_REMOVE",
      "JSON_REPLACE", "JSON_SCHEMA_VALID", "JSON_SEARCH", "JSON_SET", "JSON_TABLE", "JSON_TYPE",
      "JSON_UNQUOTE", "JSON_VALID", "JSON_VALUE",
      // the session and the server
      "CONNECTION_ID", "CURRENT_ROLE", "CURRENT_USER", "DATABASE", "DEFAULT", "FOUND_ROWS", "ROW_COUNT",
      "SCHEMA", "SESSION_USER", "SYSTEM_USER", "USER", "VERSION",
      // dynamic columns
      "COLUMN_ADD", "COLUMN_CHECK", "COLUMN_CREATE", "COLUMN_DELETE", "COLUMN_EXISTS", "COLUMN_GET",
      "COLUMN_JSON", "COLUMN_LIST",
      // geometry
      "POINT", "LINESTRING", "POLYGON", "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION",
      "ST_ASTEXT", "ST_ASWKT", "ST_ASBINARY", "ST_ASWKB", "ST_ASGEOJSON", "ST_GEOMFROMTEXT", "ST_GEOMFROMWKB",
      "ST_GEOMFROMGEOJSON", "ST_POINTFROMTEXT", "ST_X", "ST_Y", "ST_SRID", "ST_DISTANCE",
      "ST_DISTANCE_SPHERE", "ST_CONTAINS", "ST_WITHIN", "ST_INTERSECTS", "ST_EQUALS", "ST_DISJOINT",
      "ST_TOUCHES", "ST_OVERLAPS", "ST_CROSSES", "ST_AREA", "ST_LENGTH", "ST_ENVELOPE", "ST_CENTROID",
      "ST_BUFFER", "ST_GEOMETRYTYPE", "ST_NUMPOINTS", "ST_ISEMPTY", "ST_ISVALID", "ASTEXT", "ASWKT",
      "ASBINARY", "GEOMFROMTEXT", "MBRCONTAINS", "MBRWITHIN", "MBRINTERSECTS", "MBREQUALS", "MBRDISJOINT",
      "MBROVERLAPS", "MBRTOUCHES"};
  // Uppercasing makes the lookup case-blind, so "concat" and "Concat" both match.
  return names.count(upper(name)) != 0;
}

bool mysql_type_word(std::string_view name) {
  static const std::unordered_set<std::string> names = {
      "BINARY",   "VARBINARY", "VARCHAR", "NCHAR",    "DATETIME", "DECIMAL", "DEC",
      "NUMERIC",  "FLOAT",     "DOUBLE",  "REAL",     "INTEGER",  "INT",     "SIGNED",
      "UNSIGNED", "JSON",      "BIGINT",  "SMALLINT", "TINYINT",  "YEAR",    "BIT"};
  // Looked up case-blind; BINARY appears both here and among the operator words.
  return names.count(upper(name)) != 0;
}

bool mysql_operator_word(std::string_view name) {
  static const std::unordered_set<std::string> names = {"AND",   "OR",     "XOR",     "NOT", "IN",    "LIKE",
                                                        "RLIKE", "REGEXP", "BETWEEN", "IS",  "CASE",  "WHEN",
                                                        "THEN",  "ELSE",   "DIV",     "MOD", "BINARY"};
  return names.count(upper(name)) != 0;
}

bool mysql_engine_admitted(std::string_view engine) {
  static const std::unordered_set<std::string> names = {
      "INNODB",  "MYISAM",  "ARIA",       "MEMORY",    "HEAP",
      "CSV",     "ARCHIVE", "MRG_MYISAM", "BLACKHOLE", "PERFORMANCE_SCHEMA",
      "SEQUENCE"};
  // Looked up case-blind, so "InnoDB" matches INNODB.
  return names.count(upper(engine)) != 0;
}

}  // namespace quarvel::sql
