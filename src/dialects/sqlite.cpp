#include "dialects/sqlite.hpp"

#include "base/utf8.hpp"

namespace quarvel::dialects::sqlite {

namespace {

class Sqlite final : public Rules {
 public:
  Dialect dialect() const override { return Dialect::Sqlite; }
  NameLimit name_limit() const override { return {0, true}; }
  bool system_schema(std::string_view) const override { return false; }
  std::string_view quotes() const override { return "'\"`["; }
  bool backslash_escapes() const override { return false; }
  bool unfollowed_at(std::string_view, std::size_t) const override { return false; }
  bool binary_literal(std::string_view token) const override { return hex_string_literal(token); }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, then digits with an optional fraction and exponent, or
// inf, infinity or nan in any case.
bool is_float_literal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::string lower = ascii_lower(s);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == exp_start) return false;
  }
  return i == s.size();
}

}  // namespace

const Rules& rules() {
  static const Sqlite instance;
  return instance;
}

Default default_value(std::string_view stored) {
  std::string_view t = trim_ascii_space(stored);
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    std::string value;
    std::string_view body = t.substr(1, t.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
      value += body[i];
      if (body[i] == '\'' && i + 1 < body.size() && body[i + 1] == '\'') ++i;
    }
    return {DefaultKind::String, std::move(value)};
  }
  std::string lower = ascii_lower(t);
  if (lower == "true" || lower == "false") return {DefaultKind::Boolean, lower};
  if (lower == "null") return {DefaultKind::Null, "null"};
  if (is_float_literal(t)) return {DefaultKind::Number, std::string(t)};
  return {DefaultKind::Expression, std::string(t)};
}

bool rowid_type(std::string_view declared) { return ascii_lower(declared) == "integer"; }

bool default_collation(std::string_view collation) {
  return collation.empty() || ascii_lower(collation) == "binary";
}

std::string key_text(std::string_view column, std::string_view collation, bool descending) {
  std::string out = "\"";
  for (char c : column) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  if (!default_collation(collation)) {
    out += " COLLATE ";
    out += collation;
  }
  if (descending) out += " DESC";
  return out;
}

}  // namespace quarvel::dialects::sqlite
