// Value conversion, type names, error mapping and the statements that the
// statistics build: everything of the data tab's reads that needs no server.
#include <gtest/gtest.h>
#include <mysql.h>

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engines/mysql/values.hpp"
#include "engines/postgres/values.hpp"
#include "engines/sqlite/values.hpp"
#include "engines/values.hpp"
#include "framework/command_table.hpp"
#include "posix/wait.hpp"
#include "query/execute.hpp"
#include "query/frame.hpp"
#include "query/table.hpp"

using namespace quarvel;
using namespace quarvel::query;
using namespace quarvel::engines;
using nlohmann::json;

TEST(QueryValues, TextValueFollowsTheTypeName) {
  struct Case {
    std::string text;
    std::string type;
    json expected;
  };
  std::vector<Case> cases = {
      {"9007199254740991", "INT8", 9007199254740991LL},
      {"-9007199254740991", "BIGINT", -9007199254740991LL},
      {"9007199254740992", "INT8", "9007199254740992"},
      {"-9007199254740992", "INT8", "-9007199254740992"},
      {"18446744073709551615", "BIGINT UNSIGNED", "18446744073709551615"},
      {"99999999999999999999999", "INT8", "99999999999999999999999"},
      {"+42", "INT4", 42},
      {"007", "INTEGER", 7},
      {"-0", "INT2", 0},
      {"", "INT4", ""},
      {"-", "INT4", "-"},
      {"1.0", "INT", "1.0"},
      {"1e3", "INT", "1e3"},
      {" 1", "INT", " 1"},
      {"+-1", "INT", "+-1"},
      {"t", "BOOL", true},
      {"f", "BOOL", false},
      {"1", "BOOLEAN", true},
      {"0", "BOOLEAN", false},
      {"true", "BOOLEAN", true},
      {"TRUE", "BOOLEAN", false},
      {"1.5", "FLOAT8", 1.5},
      {"-2.5e-3", "DOUBLE", -0.0025},
      {"+1", "REAL", 1.0},
      {".5", "FLOAT4", 0.5},
      {"NaN", "FLOAT8", "NaN"},
      {"Infinity", "FLOAT8", "Infinity"},
      {"-Infinity", "FLOAT4", "-Infinity"},
      {"1e999", "DOUBLE", "1e999"},
      {"abc", "FLOAT", "abc"},
      {"--1", "FLOAT", "--1"},
      {"1.50", "NUMERIC", "1.50"},
      {"2024-01-02", "DATE", "2024-01-02"},
      {"42", "int4", "42"},  // names compare exactly
      {"42", "YEAR", "42"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_value(c.text, c.type), c.expected) << c.type << " " << c.text;
}

TEST(QueryValues, HexShowsAtMost64Bytes) {
  EXPECT_EQ(hex(std::string("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(hex(""), "");
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += char(i);
  std::string expected;
  for (int i = 0; i < 64; ++i)
    expected += (i < 16 ? "0" : "") + [&] {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%x", i);
      return std::string(buf);
    }();
  EXPECT_EQ(hex(hundred), expected);
  EXPECT_EQ(hex(hundred).get<std::string>().size(), 128u);
}

TEST(QueryValues, MysqlTypeNamesFromTheColumnDefinition) {
  struct Case {
    unsigned type;
    unsigned long length;
    unsigned flags;
    unsigned charset;
    std::string expected;
  };
  const unsigned bin = BINARY_FLAG, uns = UNSIGNED_FLAG;
  std::vector<Case> cases = {
      {MYSQL_TYPE_TINY, 1, 0, 63, "BOOLEAN"},
      {MYSQL_TYPE_TINY, 1, uns, 63, "BOOLEAN"},
      {MYSQL_TYPE_TINY, 4, 0, 63, "TINYINT"},
      {MYSQL_TYPE_TINY, 3, uns, 63, "TINYINT UNSIGNED"},
      {MYSQL_TYPE_SHORT, 6, 0, 63, "SMALLINT"},
      {MYSQL_TYPE_INT24, 8, uns, 63, "MEDIUMINT UNSIGNED"},
      {MYSQL_TYPE_LONG, 11, bin, 63, "INT"},
      {MYSQL_TYPE_LONGLONG, 20, uns | bin, 63, "BIGINT UNSIGNED"},
      {MYSQL_TYPE_FLOAT, 12, 0, 63, "FLOAT"},
      {MYSQL_TYPE_DOUBLE, 22, 0, 63, "DOUBLE"},
      {MYSQL_TYPE_NEWDECIMAL, 7, 0, 63, "DECIMAL"},
      {MYSQL_TYPE_DECIMAL, 7, 0, 63, "DECIMAL"},
      {MYSQL_TYPE_NULL, 0, bin, 63, "NULL"},
      {MYSQL_TYPE_TIMESTAMP, 19, bin, 63, "TIMESTAMP"},
      {MYSQL_TYPE_DATE, 10, bin, 63, "DATE"},
      {MYSQL_TYPE_TIME, 10, bin, 63, "TIME"},
      {MYSQL_TYPE_DATETIME, 19, bin, 63, "DATETIME"},
      {MYSQL_TYPE_YEAR, 4, uns, 63, "YEAR"},
      {MYSQL_TYPE_VAR_STRING, 40, 0, 45, "VARCHAR"},
      {MYSQL_TYPE_VAR_STRING, 10, bin, 63, "VARBINARY"},
      // A _bin collation sets the BINARY flag on text: it stays text.
      {MYSQL_TYPE_VAR_STRING, 40, bin, 45, "VARCHAR"},
      {MYSQL_TYPE_STRING, 12, 0, 45, "CHAR"},
      {MYSQL_TYPE_STRING, 3, bin, 63, "BINARY"},
      {MYSQL_TYPE_STRING, 4, ENUM_FLAG, 45, "ENUM"},
      {MYSQL_TYPE_STRING, 4, ENUM_FLAG | bin, 63, "BINARY"},
      {MYSQL_TYPE_BLOB, 65535, bin, 63, "BLOB"},
      {MYSQL_TYPE_BLOB, 262140, 0, 45, "TEXT"},
      // MariaDB's JSON: LONGTEXT with utf8mb4_bin.
      {MYSQL_TYPE_BLOB, 4294967295UL, bin, 45, "TEXT"},
      {MYSQL_TYPE_TINY_BLOB, 255, 0, 45, "TINYTEXT"},
      {MYSQL_TYPE_MEDIUM_BLOB, 1, bin, 63, "MEDIUMBLOB"},
      {MYSQL_TYPE_LONG_BLOB, 1, 0, 45, "LONGTEXT"},
      {MYSQL_TYPE_BIT, 3, uns, 63, "BIT"},
      {MYSQL_TYPE_JSON, 1, 0, 45, "JSON"},
      {MYSQL_TYPE_GEOMETRY, 1, bin, 63, "GEOMETRY"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mysql::type_name(c.type, c.length, c.flags, c.charset), c.expected) << c.type << "/" << c.flags;
}

TEST(QueryValues, SqliteDeclaredTypeClasses) {
  std::vector<std::pair<const char*, std::string>> cases = {
      {nullptr, "NULL"},         {"INTEGER", "INTEGER"},
      {"bigint", "INTEGER"},     {"VARCHAR(20)", "TEXT"},
      {"NVARCHAR (40)", "TEXT"}, {"clob", "TEXT"},
      {"BLOB", "BLOB"},          {"", "BLOB"},
      {"REAL", "REAL"},          {"double precision", "REAL"},
      {"FLOAT", "REAL"},         {"DECIMAL(10,2)", "NUMERIC"},
      {"BOOLEAN", "BOOLEAN"},    {"bool", "BOOLEAN"},
      {"DATE", "DATE"},          {"TIME", "TIME"},
      {"datetime", "DATETIME"},  {"TIMESTAMP", "DATETIME"},
  };
  for (const auto& [declared, expected] : cases)
    EXPECT_EQ(sqlite::declared_class(declared), expected) << (declared ? declared : "(none)");
}

TEST(QueryValues, StreamingErrorsReadLikeTheDeadline) {
  struct Case {
    DriverError error;
    ErrorKind kind;
    std::string message;
  };
  std::vector<Case> cases = {
      {{true, "57014", "canceling statement due to statement timeout", 0},
       ErrorKind::Timeout,
       "Query timed out after 10 seconds"},
      {{true, "HY000", "Query execution was interrupted, maximum statement execution time exceeded", 3024},
       ErrorKind::Timeout,
       "Query timed out after 10 seconds"},
      {{true, "70100", "Query execution was interrupted (max_statement_time exceeded)", 1969},
       ErrorKind::Timeout,
       "Query timed out after 10 seconds"},
      {{true, "HY000", "Maximum Statement Execution Time", 1105}, ErrorKind::Db, "Database operation failed"},
      {{true, "42501", "permission denied for table t", 0}, ErrorKind::Db, "Database operation failed"},
      {{true, "28P01", "password authentication failed", 0},
       ErrorKind::Auth,
       "Database authentication failed"},
      {{false, "", "server closed the connection unexpectedly", 0},
       ErrorKind::Db,
       "Database operation failed"},
      {{false, "57014", "client side", 0}, ErrorKind::Db, "Database operation failed"},
  };
  for (const auto& c : cases) {
    Error e = query_error(c.error);
    EXPECT_EQ(e.kind(), c.kind) << c.error.message;
    EXPECT_EQ(e.message(), c.message) << c.error.message;
  }
}

TEST(QueryValues, BuiltinPostgresTypeNames) {
  EXPECT_EQ(postgres::builtin_type_name(23), "INT4");
  EXPECT_EQ(postgres::builtin_type_name(1700), "NUMERIC");
  EXPECT_EQ(postgres::builtin_type_name(1007), "INT4[]");
  EXPECT_EQ(postgres::builtin_type_name(1184), "TIMESTAMPTZ");
  EXPECT_EQ(postgres::builtin_type_name(16384), "");
}

TEST(ColumnStatsStatements, OneStatementPerHundredColumns) {
  QueryTable users{"public", "users", {{"id", "integer"}, {"email", "character varying(255)"}}};
  EXPECT_EQ(stats_statements(users, Kind::Postgres, 10000),
            std::vector<std::string>{"SELECT COUNT(*) AS total, COUNT(\"id\") AS n0, COUNT(DISTINCT "
                                     "CAST(\"id\" AS TEXT)) AS d0, NULL AS m0, "
                                     "COUNT(\"email\") AS n1, COUNT(DISTINCT CAST(\"email\" AS TEXT)) AS d1, "
                                     "MAX(char_length(\"email\")) AS m1 "
                                     "FROM (SELECT * FROM \"public\".\"users\" LIMIT 10000) AS sample"});
  QueryTable mixed{"shop", "t`x", {{"a`b", "text"}, {"c", "blob"}}};
  EXPECT_EQ(
      stats_statements(mixed, Kind::Mysql, 1),
      std::vector<std::string>{"SELECT COUNT(*) AS total, COUNT(`a``b`) AS n0, COUNT(DISTINCT `a``b`) AS d0, "
                               "MAX(char_length(`a``b`)) AS m0, COUNT(`c`) AS n1, COUNT(DISTINCT `c`) AS d1, "
                               "NULL AS m1 FROM (SELECT * FROM `shop`.`t``x` LIMIT 1) AS sample"});
  QueryTable lite{"main", "t", {{"a", "NVARCHAR (40)"}}};
  EXPECT_EQ(
      stats_statements(lite, Kind::Sqlite, 5)[0],
      "SELECT COUNT(*) AS total, COUNT(\"a\") AS n0, COUNT(DISTINCT \"a\") AS d0, MAX(length(\"a\")) AS m0 "
      "FROM (SELECT * FROM \"main\".\"t\" LIMIT 5) AS sample");

  QueryTable wide{"public", "w", {}};
  for (int i = 0; i < 250; ++i) wide.columns.emplace_back("c" + std::to_string(i), "int");
  auto statements = stats_statements(wide, Kind::Postgres, 10);
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_TRUE(statements[0].starts_with("SELECT COUNT(*) AS total, COUNT(\"c0\") AS n0,"));
  EXPECT_TRUE(statements[1].starts_with("SELECT COUNT(\"c100\") AS n0,"));
  EXPECT_TRUE(statements[2].starts_with("SELECT COUNT(\"c200\") AS n0,"));
  EXPECT_NE(statements[2].find("NULL AS m49 FROM"), std::string::npos);
  EXPECT_EQ(statements[2].find("AS m50"), std::string::npos);
}

TEST(ColumnStatsStatements, TextLikeTypes) {
  for (const char* t : {"character varying(255)", "varchar", "NVARCHAR (40)", " Text ", "char(3)",
                        "character", "nchar", "tinytext", "mediumtext", "LONGTEXT"})
    EXPECT_TRUE(text_like(t)) << t;
  for (const char* t : {"text[]", "citext", "json", "enum", "clob", "", "varchar2", "blob"})
    EXPECT_FALSE(text_like(t)) << t;
}

TEST(QueryTables, QuotingDoublesTheQuoteCharacter) {
  EXPECT_EQ(quote("a\"b", false), "\"a\"\"b\"");
  EXPECT_EQ(quote("a`b", true), "`a``b`");
  EXPECT_EQ(quote("a\"b", true), "`a\"b`");
  EXPECT_EQ(quote("", false), "\"\"");
  EXPECT_EQ(table_name(QueryTable{"public", "a\"b", {}}, false, false), "\"public\".\"a\"\"b\"");
  EXPECT_EQ(table_name(QueryTable{"other", "t", {}}, false, true), "\"main\".\"t\"");
}

// The cancellation keeps one wake-up for a listener that comes later, and
// the deadline race answers in the specified order.
TEST(QueryFrame, WithinDeadlineAnswersInOrder) {
  using namespace std::chrono_literals;
  auto far = Clock::now() + 60s;
  {
    auto c = std::make_shared<Cancellation>();
    EXPECT_EQ(within_deadline(far, *c, [](const Bound&) { return json(7); }), 7);
    EXPECT_FALSE(c->cancelled());
  }
  {
    // A wake-up given before anyone listens stops the work from starting.
    auto c = std::make_shared<Cancellation>();
    c->raise();
    bool ran = false;
    try {
      within_deadline(far, *c, [&](const Bound&) {
        ran = true;
        return json(1);
      });
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Query cancelled");
    }
    EXPECT_FALSE(ran);
  }
  {
    // Work that ends just after its deadline answers the time-out and
    // raises the cancellation for the server-side cancel.
    auto c = std::make_shared<Cancellation>();
    try {
      within_deadline(Clock::now() + 20ms, *c, [](const Bound&) {
        std::this_thread::sleep_for(40ms);
        return json(1);
      });
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Timeout);
      EXPECT_EQ(e.message(), "Query timed out after 10 seconds");
    }
    EXPECT_TRUE(c->cancelled());
  }
  {
    // The work's own Timeout error keeps its kind and raises the cancellation.
    auto c = std::make_shared<Cancellation>();
    try {
      within_deadline(far, *c,
                      [](const Bound&) -> json { throw Error::timeout("Query timed out after 10 seconds"); });
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Timeout);
    }
    EXPECT_TRUE(c->cancelled());
  }
  {
    // Other errors pass through and leave the flags alone.
    auto c = std::make_shared<Cancellation>();
    try {
      within_deadline(far, *c, [](const Bound&) -> json { throw Error::db("Database operation failed"); });
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Database operation failed");
    }
    EXPECT_FALSE(c->cancelled());
  }
  {
    // A cancellation while the work waits ends the wait at once.
    auto c = std::make_shared<Cancellation>();
    std::thread canceller([c] {
      std::this_thread::sleep_for(50ms);
      c->raise();
    });
    auto start = Clock::now();
    try {
      within_deadline(far, *c, [](const Bound& b) -> json {
        posix::wait_fd(-1, 0, b);
        return json(1);
      });
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Query cancelled");
    }
    // Far short of the deadline, which is a minute away.
    EXPECT_LT(Clock::now() - start, 30s);
    canceller.join();
  }
}

TEST(QueryFrame, RegistrationRefusesARunningIdAndFreesItOnDrop) {
  {
    Registration first(std::string("q-1"));
    try {
      Registration second(std::string("q-1"));
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Db);
      EXPECT_EQ(e.message(), "Query ID is already running");
    }
    EXPECT_FALSE(first.cancellation()->cancelled());
    Registration unnamed(std::nullopt);
    Registration also_unnamed(std::nullopt);
    cancel("q-1");
    EXPECT_TRUE(first.cancellation()->cancelled());
    cancel("not-running");
  }
  Registration again(std::string("q-1"));
  EXPECT_FALSE(again.cancellation()->cancelled());
}

// A large answer goes to the page as the text it was written as.
TEST(RawAnswer, PassesTheTextOnUnchanged) {
  std::string text = R"({"columns":[],"rows":[[1,"a"]],"truncated":false,"elapsedMs":0})";
  json raw = raw_json(text);
  EXPECT_TRUE(is_raw_json(raw));
  EXPECT_EQ(answer_text(raw), text);
  EXPECT_FALSE(is_raw_json(json::binary({1, 2})));
  EXPECT_FALSE(is_raw_json(json{{"text", "x"}}));
  EXPECT_EQ(raw_text(json("x")), nullptr);
  // The text travels by move: the answer holds the very buffer written.
  std::string big(1 << 20, 'x');
  const char* buffer = big.data();
  json moved = raw_json(std::move(big));
  EXPECT_EQ(raw_text(moved)->data(), buffer);
  EXPECT_EQ(answer_text(json{{"b", 1}, {"a", "\xff"}}), "{\"a\":\"\xEF\xBF\xBD\",\"b\":1}");
}

TEST(QueryValues, JsonStringsEscapeWhatJsonRequires) {
  std::string text = "a\"b\\c\n\r\t\b\f\x01\x1f\x7f é 𝄞";
  text += '\0';
  std::string out;
  append_json_string(out, text);
  EXPECT_EQ(json::parse(out), text);
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f\x7f é 𝄞\\u0000\"");
}

// A name or text that is not UTF-8 (an SQLite column named "i\xFFd") still
// makes valid JSON: each byte that starts no well-formed sequence becomes
// U+FFFD, well-formed ones pass.
TEST(QueryValues, JsonStringsReplaceBytesThatAreNotUtf8) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"i\xFF"
            "d",
            "i\uFFFDd"},
           {"\xC3", "\uFFFD"},                      // cut short at the end
           {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
           {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
           {"\xF4\x90\x80\x80x", "\uFFFD\uFFFD\uFFFD\uFFFDx"},
           {"\xC3\xA9\x80\"", "\xC3\xA9\uFFFD\\\""},
       }) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(json::parse(out), json::parse("\"" + c.out + "\"")) << out;
  }
}

// A cell's text from a driver must be UTF-8; the check runs in the pass that
// writes it, and a text that fails it leaves nothing half written.
TEST(QueryValues, CellTextsMustBeUtf8UnderEveryRule) {
  struct Case {
    std::string text;
    ValueRule rule;
    std::optional<std::string> out;  // none: refused
  };
  const std::vector<Case> cases = {
      {"caf\xC3\xA9 \"x\"", ValueRule::Text, "\"caf\xC3\xA9 \\\"x\\\"\""},
      {"caf\xC3", ValueRule::Text, std::nullopt},
      {"a long plain text and then \xFF", ValueRule::Text, std::nullopt},
      {"-42", ValueRule::Integer, "-42"},
      {"9007199254740992", ValueRule::Integer, "\"9007199254740992\""},
      // Written as the number it reads as, whatever the text's own form.
      {"0", ValueRule::Integer, "0"},
      {"-0", ValueRule::Integer, "0"},
      {"+42", ValueRule::Integer, "42"},
      {"007", ValueRule::Integer, "7"},
      {"-007", ValueRule::Integer, "-7"},
      {"999999999999999", ValueRule::Integer, "999999999999999"},
      {"-9007199254740991", ValueRule::Integer, "-9007199254740991"},
      {"0009007199254740991", ValueRule::Integer, "9007199254740991"},
      {"4\xFF", ValueRule::Integer, std::nullopt},
      {"1.5e3", ValueRule::Float, "1500"},
      {"2e-308", ValueRule::Float, "2e-308"},
      {"1e21", ValueRule::Float, "1e+21"},
      {"-2.2250738585072014e-308", ValueRule::Float, "-2.2250738585072014e-308"},
      {"NaN", ValueRule::Float, "\"NaN\""},
      {"\xFF", ValueRule::Float, std::nullopt},
      {"t", ValueRule::Boolean, "true"},
      {"\xFF", ValueRule::Boolean, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string out = "[1,";
    const bool written = append_utf8_text_value(out, c.text, c.rule);
    EXPECT_EQ(written, c.out.has_value()) << c.text;
    EXPECT_EQ(out, "[1," + c.out.value_or("")) << c.text;
    // Written in place, within the room the row gives it (a guard byte past it).
    std::string buffer(text_value_room(c.text) + 1, '#');
    char* end = write_utf8_text_value(buffer.data(), c.text, c.rule);
    EXPECT_EQ(end != nullptr, c.out.has_value()) << c.text;
    if (end) {
      EXPECT_EQ(std::string(buffer.data(), end), *c.out) << c.text;
    }
    EXPECT_EQ(buffer.back(), '#') << c.text;
  }
}

// A double's cell is written as the shortest text that reads back as the same
// value, whether the server's own text is copied or read and written again.
TEST(QueryValues, DoublesAreWrittenAsTheirShortestText) {
  auto shortest = [](std::string_view t) {
    double v = 0;
    std::string_view body = t.substr(!t.empty() && t[0] == '-' ? 1 : 0);
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    EXPECT_TRUE(ec == std::errc() && end == body.data() + body.size()) << t;
    std::string out;
    append_double(out, t[0] == '-' ? -v : v);
    return out;
  };
  std::vector<std::string> texts = {"1.5",
                                    "-2.25",
                                    "3",
                                    "150000",
                                    "1000000",
                                    "100000000000000",
                                    "123456789012345",
                                    "-999999999999999",
                                    "1234567890123456",
                                    "12345678901234567",
                                    "1.00000000000001",
                                    "9.99999999999999",
                                    "9007199254740993",
                                    "12.0",
                                    "1.50",
                                    "0.5",
                                    "0.0001",
                                    "0.00001",
                                    "1e+20",
                                    "1.5e3",
                                    "1e-05",
                                    "0.30000000000000004",
                                    "1.7976931348623157e+308",
                                    "4.9e-324",
                                    "120.05",
                                    "1.000000000000001",
                                    "99999999999999.9",
                                    "1.",
                                    "-7."};
  // Texts as a server writes them for values of every size, and the same
  // digits with their point moved.
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 2000; ++i) {
    std::string digits = std::to_string(next() % 1000000000u) + std::to_string(next() % 10000000u);
    digits.resize(1 + next() % digits.size());
    if (digits[0] == '0') digits[0] = '7';
    std::size_t point = next() % (digits.size() + 1);
    std::string t = point == digits.size() ? digits : digits.substr(0, point) + "." + digits.substr(point);
    if (t[0] == '.') t = "0" + t;
    texts.push_back((i % 3 == 0 ? "-" : "") + t);
  }
  for (const auto& t : texts) {
    std::string out = "[";
    ASSERT_TRUE(append_utf8_text_value(out, t, ValueRule::Float)) << t;
    EXPECT_EQ(out, "[" + shortest(t)) << t;
  }
}
