#include "dialects/mysql.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "dialects/text_tokens.hpp"

namespace quarvel::dialects::mysql {

namespace {

class Mysql final : public Rules {
 public:
  Dialect dialect() const override { return Dialect::Mysql; }
  NameLimit name_limit() const override { return {kNameCharacters, false}; }
  bool system_schema(std::string_view name) const override {
    std::string lower = ascii_lower(name);
    return lower == "mysql" || lower == "information_schema" || lower == "performance_schema" ||
           lower == "sys";
  }
  std::string_view quotes() const override { return "'\"`"; }
  bool backslash_escapes() const override { return true; }
  bool unfollowed_at(std::string_view s, std::size_t i) const override { return s[i] == '#'; }
  bool binary_literal(std::string_view token) const override { return hex_string_literal(token); }
  bool says(Form form) const override {
    switch (form) {
      case Form::DropIndexOnTable:
      case Form::RenameTable:
      case Form::IndexMethodBeforeOn:
      case Form::IndexKind:
      case Form::SeveralAlterClauses:
      case Form::AddConstraint:
      case Form::ModifyColumn:
      case Form::DropKeyByKind:
      case Form::RenameIndex:
      case Form::DropConstraint:  // a check on MariaDB, which has no DROP CHECK
      case Form::DefaultCall:
        return true;
      default:
        // DDL commits itself, so no transaction holds it; a table is
        // renamed by RENAME TABLE and keeps its database; a column's keys
        // and checks are written as the table's.
        return false;
    }
  }
  TypeSyntax type_syntax() const override { return TypeSyntax::Word; }
  std::string_view auto_increment() const override { return "AUTO_INCREMENT"; }
  std::span<const std::string_view> column_option_words() const override {
    static constexpr std::string_view words[] = {"KEY",     "ON",      "COMMENT",   "CHARACTER",
                                                 "CHARSET", "VISIBLE", "INVISIBLE", "COLUMN_FORMAT",
                                                 "STORAGE", "SERIAL",  "SRID"};
    return words;
  }
};

bool is_number_literal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::size_t i = 0, digits = 0;
  auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  while (digit(i)) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (digit(i)) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == s.size();
}

// b'0101', x'1F' and 0x1F: bit and hexadecimal literals.
bool is_bit_or_hex_literal(std::string_view s) {
  if (s.size() >= 3 && (s[0] == 'b' || s[0] == 'B' || s[0] == 'x' || s[0] == 'X') && s[1] == '\'' &&
      s.back() == '\'')
    return true;
  return s.size() >= 3 && s[0] == '0' && (s[1] == 'x' || s[1] == 'b');
}

}  // namespace

const Rules& rules() {
  static const Mysql instance;
  return instance;
}

std::string quoted(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::string key_text(std::string_view column, std::string_view prefix, bool descending) {
  std::string out = quoted(column);
  if (!prefix.empty()) {
    out += '(';
    out += prefix;
    out += ')';
  }
  if (descending) out += " DESC";
  return out;
}

std::string hex_literal(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "X'";
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  out += '\'';
  return out;
}

std::string unhex(std::string_view digits) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw Error::from_sqlstate("");
  };
  if (digits.size() % 2) throw Error::from_sqlstate("");
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out += char(value(digits[i]) << 4 | value(digits[i + 1]));
  return out;
}

std::string_view charset_of(std::string_view collation) { return collation.substr(0, collation.find('_')); }

std::string collation_clause(std::string_view collation, std::string_view container) {
  std::string out;
  if (charset_of(collation) != charset_of(container)) {
    out += "CHARACTER SET ";
    out += charset_of(collation);
    out += ' ';
  }
  out += "COLLATE ";
  out += collation;
  return out;
}

MariadbDefault mariadb_default(const std::optional<std::string>& reported) {
  if (!reported || *reported == "NULL") return {std::nullopt, false};
  const std::string& s = *reported;
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
    // Written as an SQL string literal: '' and backslash escapes.
    std::string value;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      char c = s[i];
      if (c == '\'' && i + 2 < s.size() && s[i + 1] == '\'') {
        value += '\'';
        ++i;
      } else if (c == '\\' && i + 2 < s.size()) {
        char e = s[++i];
        value += e == '0'   ? '\0'
                 : e == 'n' ? '\n'
                 : e == 'r' ? '\r'
                 : e == 't' ? '\t'
                 : e == 'b' ? '\b'
                 : e == 'Z' ? '\x1a'
                            : e;
      } else {
        value += c;
      }
    }
    return {std::move(value), false};
  }
  if (is_number_literal(s) || is_bit_or_hex_literal(s)) return {s, false};
  return {s, true};  // current_timestamp(), uuid(), (1 + 2)
}

CreateTableText create_table_text(std::string_view text) {
  CreateTableText out;
  // A binary default comes as its bytes, which the lexer takes for no text;
  // nothing is read from inside a default.
  std::string readable = lossy_utf8(text);
  std::replace(readable.begin(), readable.end(), '\0', ' ');
  try {
    TextTokens t(readable, Dialect::Mysql);
    std::size_t open = 0;
    while (open < t.size() && !t.is_op(open, "(")) ++open;
    for (auto [begin, end] : t.parts(open)) {
      const bool constraint = t.is(begin, "CONSTRAINT");
      if (!constraint && t.is(begin, "PERIOD") && t.is(begin + 1, "FOR") && !t.is(begin + 2, "SYSTEM_TIME") &&
          end > begin + 3) {
        out.periods[t.name(begin + 2)] = std::string(t.span(begin, end - 1));
        continue;
      }
      if (!constraint && !t.list[begin].quoted) continue;  // keys
      const std::string name = t.name(constraint ? begin + 1 : begin);
      for (std::size_t i = begin + 1; i < end; ++i) {
        std::size_t open_at = i + 1;
        bool check = t.is(i, "CHECK");
        if (!check && !(t.is(i, "GENERATED") && t.is(i + 1, "ALWAYS") && t.is(i + 2, "AS"))) continue;
        if (!check) open_at = i + 3;
        if (!t.is_op(open_at, "(")) continue;
        std::size_t close = t.closing(open_at);
        if (close >= end) break;
        (check ? out.checks : out.generated)[name] = std::string(t.between(open_at, close));
        i = close;
      }
    }
    for (std::size_t i = t.closing(open); i < t.size(); ++i) {
      if (!t.is(i, "PARTITION") || !t.is(i + 1, "BY")) continue;
      std::string_view rest = t.span(i, t.size() - 1);
      for (std::size_t k = 0; k < rest.size(); ++k) {
        if (rest[k] != '\n') {
          out.partitions += rest[k];
          continue;
        }
        while (!out.partitions.empty() && (out.partitions.back() == ' ' || out.partitions.back() == '\t'))
          out.partitions.pop_back();
        while (k + 1 < rest.size() && (rest[k + 1] == ' ' || rest[k + 1] == '\t' || rest[k + 1] == '\n')) ++k;
        out.partitions += ' ';
      }
      break;
    }
  } catch (const Error&) {
    return {};
  }
  return out;
}

}  // namespace quarvel::dialects::mysql
