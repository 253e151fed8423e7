#include "engines/values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace quarvel::engines {

void driver_failure() { throw Error::db("Database operation failed"); }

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

void append_integer(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void append_double(std::string& out, double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

namespace {

// Every integer of this many decimal digits is at most kMaxSafeInteger.
constexpr std::size_t kSafeIntegerDigits = 15;
// Two decimal texts of this many significant digits never read as one double.
constexpr std::size_t kShortestFloatDigits = 15;

// Whether `t` is -?[1-9][0-9]*(\.[0-9]*)? with at most 15 digits, ending in
// a digit other than 0. Such a text reads as a double exactly (two such texts
// never share one), and with every digit significant and the value at least
// 1, the fixed form is shorter than any exponent form, which is what the
// shortest writing picks.
bool plain_shortest_float(std::string_view t) {
  std::size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
  if (i == t.size() || t[i] < '1' || t[i] > '9') return false;
  std::size_t digits = 0;
  bool fraction = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !fraction) {
      fraction = true;
    } else {
      return false;
    }
  }
  // A trailing zero, in the fraction or the whole number (1000000 is
  // written 1e+06), or point leaves the shortest text to the formatter.
  return digits <= kShortestFloatDigits && t.back() >= '1' && t.back() <= '9';
}

char* copied(char* to, std::string_view t) {
  std::memcpy(to, t.data(), t.size());
  return to + t.size();
}

// Writes the number or boolean that `t` stands for under `rule` into `to`,
// which has room for kNonTextRoom bytes or t's own; null, with nothing
// written, where the rule keeps it as text.
char* write_non_text(char* to, std::string_view t, ValueRule rule) {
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
      // As servers write integers (no "+", no leading zero, no "-0"), and
      // short enough to be safe, the text is the number's own: copied, not
      // read and written again, since every integer cell of a result comes here.
      if (t[0] != '+' && digits.size() <= kSafeIntegerDigits &&
          (digits[0] != '0' || (digits.size() == 1 && !negative))) {
        return copied(to, t);
      }
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (ec != std::errc() || end != digits.data() + digits.size() ||
          magnitude > std::uint64_t(kMaxSafeInteger))
        break;
      auto value = static_cast<std::int64_t>(magnitude);
      return std::to_chars(to, to + kNonTextRoom, negative ? -value : value).ptr;
    }
    case ValueRule::Boolean:
      return copied(to, (t == "t" || t == "1" || t == "true") ? "true" : "false");
    case ValueRule::Float: {
      // A server's usual text of a double, digits from 1 up with an optional
      // fraction that ends in a nonzero digit, is already the shortest text of
      // its value when it has at most 15 digits: written as it came, not read
      // and formatted again.
      if (plain_shortest_float(t)) return copied(to, t);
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
      return std::to_chars(to, to + kNonTextRoom, negative ? -value : value).ptr;
    }
    case ValueRule::Text:
      break;
  }
  return nullptr;
}

// Gives `write` room for `room` bytes at the end of `out` and keeps what it
// wrote; nothing when it answers null.
template <class Write>
bool append_written(std::string& out, std::size_t room, Write&& write) {
  const std::size_t at = out.size();
  out.resize(at + room);
  char* end = write(out.data() + at);
  out.resize(end ? std::size_t(end - out.data()) : at);
  return end != nullptr;
}

}  // namespace

char* write_utf8_text_value(char* to, std::string_view t, ValueRule rule) {
  // A number read under its rule was signs, digits and such, plain ASCII;
  // the boolean rule takes any text, so that is checked first.
  if (rule == ValueRule::Boolean && !is_valid_utf8(t)) return nullptr;
  if (char* end = write_non_text(to, t, rule)) return end;
  return write_utf8_json_string(to, t);
}

char* write_hex(char* to, std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::size_t n = std::min(bytes.size(), kHexBytes);
  *to++ = '"';
  for (std::size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    *to++ = digits[b >> 4];
    *to++ = digits[b & 15];
  }
  *to++ = '"';
  return to;
}

void append_text_value(std::string& out, std::string_view t, ValueRule rule) {
  append_written(out, text_value_room(t), [&](char* to) {
    char* end = write_non_text(to, t, rule);
    return end ? end : write_json_string(to, t);
  });
}

bool append_utf8_text_value(std::string& out, std::string_view t, ValueRule rule) {
  return append_written(out, text_value_room(t),
                        [&](char* to) { return write_utf8_text_value(to, t, rule); });
}

void append_hex(std::string& out, std::string_view bytes) {
  append_written(out, kHexRoom, [&](char* to) { return write_hex(to, bytes); });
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

}  // namespace quarvel::engines
