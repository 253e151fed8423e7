#include "dialects/dialect.hpp"

#include "base/utf8.hpp"
#include "dialects/mysql.hpp"
#include "dialects/postgres.hpp"
#include "dialects/sqlite.hpp"

namespace quarvel::dialects {

namespace {

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool Rules::fits(std::string_view name) const {
  NameLimit limit = name_limit();
  if (limit.max == 0) return true;
  return (limit.bytes ? name.size() : characters(name)) <= limit.max;
}

std::string Rules::folded(std::string_view name, bool) const { return std::string(name); }

const Rules& rules(Dialect dialect) {
  switch (dialect) {
    case Dialect::Postgres:
      return postgres::rules();
    case Dialect::Mysql:
      return mysql::rules();
    case Dialect::Sqlite:
      return sqlite::rules();
  }
  return sqlite::rules();
}

bool hex_string_literal(std::string_view token) {
  if (token.size() < 3 || (token[0] != 'X' && token[0] != 'x') || token[1] != '\'' || token.back() != '\'')
    return false;
  std::string_view digits = token.substr(2, token.size() - 3);
  if (digits.size() % 2 != 0) return false;
  for (char c : digits)
    if (!hex_digit(c)) return false;
  return true;
}

}  // namespace quarvel::dialects
