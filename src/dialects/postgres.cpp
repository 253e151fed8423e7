/*
 * Gives PostgreSQL's rules as one shared Rules object, and pulls the sequence name out of a
 * nextval default. The Postgres class answers the dialect questions: names are counted in bytes up
 * to kNameBytes, unquoted names fold to lower case, system schemas are recognised by name, and
 * some quoted forms are ones no scan follows. rules() hands out a single static instance.
 * nextval_sequence is a small scanner over the trimmed expression. It reads the call, any extra
 * opening parentheses and one quoted literal with doubled quotes undone, then accepts only casts
 * and closing parentheses up to the call's own.
 */
#include "dialects/postgres.hpp"

#include <cctype>

#include "base/utf8.hpp"

namespace quarvel::dialects::postgres {

namespace {

// Bytes that may sit in a dollar-quote tag between its two $ signs. Every byte of 0x80 or above
// counts, so a non-ASCII tag is taken whole.
bool identifier_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

class Postgres final : public Rules {
 public:
  Dialect dialect() const override { return Dialect::Postgres; }
  NameLimit name_limit() const override { return {kNameBytes, true}; }
  // Quoted names keep their case; unquoted ones fold ASCII letters only.
  std::string folded(std::string_view name, bool quoted) const override {
    return quoted ? std::string(name) : ascii_lower(name);
  }
  bool system_schema(std::string_view name) const override {
    std::string lower = ascii_lower(name);
    return lower == "information_schema" || lower.starts_with("pg_");
  }
  std::string_view quotes() const override { return "'\""; }
  bool backslash_escapes() const override { return false; }
  bool unfollowed_at(std::string_view s, std::size_t i) const override {
    // at() reads past the end as NUL, so each lookahead below stays in range without its own size
    // check.
    auto at = [&](std::size_t k) { return k < s.size() ? s[k] : '\0'; };
    char c = s[i];
    // E'…': escape strings.
    if ((c == 'E' || c == 'e') && at(i + 1) == '\'') return true;
    // U&'…', U&"…": Unicode escapes.
    if ((c == 'U' || c == 'u') && at(i + 1) == '&' && (at(i + 2) == '\'' || at(i + 2) == '"')) return true;
    // $$…$$ and $tag$…$tag$; $1 is a parameter.
    if (c == '$') {
      // A run of tag bytes closed by another $ opens dollar quoting. "$$" and "$tag$" give true,
      // while "$1 " ends the run at the blank and gives false.
      std::size_t j = i + 1;
      while (j < s.size() && identifier_byte(static_cast<unsigned char>(s[j]))) ++j;
      return j < s.size() && s[j] == '$';
    }
    return false;
  }
  bool binary_literal(std::string_view) const override {
    // X'…' is a bit string here; bytes are written '\x…'::bytea.
    return false;
  }
  bool says(Form form) const override {
    switch (form) {
      case Form::Transaction:
      case Form::EnumType:
      case Form::IndexMethodAfterOn:
      case Form::AddConstraint:
      case Form::AlterColumn:
      case Form::DropConstraint:
      case Form::RenameTo:
      case Form::SetSchema:
      case Form::RenameConstraint:
      case Form::AlterIndexRename:
      case Form::DefaultSequence:
      case Form::ColumnKeys:
      case Form::IdentityColumn:
      case Form::DefaultExpression:
        return true;
      default:
        // An index lives in its table's schema and is named alone; one ALTER
        // TABLE clause at a time, so that the parser can judge each.
        return false;
    }
  }
  TypeSyntax type_syntax() const override { return TypeSyntax::Parsed; }
  std::string_view auto_increment() const override { return {}; }
};

}  // namespace

const Rules& rules() {
  // One instance is built on first use, its initialization made thread-safe by the language, and
  // every caller shares the reference.
  static const Postgres instance;
  return instance;
}

std::optional<std::string> nextval_sequence(std::string_view e) {
  e = trim_ascii_space(e);
  if (!e.starts_with("nextval(")) return std::nullopt;
  // 8 is the length of "nextval(", so i starts just past the call's own parenthesis, which depth
  // already counts as 1.
  std::size_t i = 8;
  // Each further opening parenthesis before the literal raises depth, so ('s'::text)::regclass
  // needs two closings after the literal.
  int depth = 1;
  while (i < e.size() && e[i] == '(') ++depth, ++i;
  if (i >= e.size() || e[i] != '\'') return std::nullopt;
  std::string name;
  // Copies the literal, with a doubled quote standing for one. Running off the end without a
  // closing quote fails.
  for (++i;; ++i) {
    if (i >= e.size()) return std::nullopt;
    if (e[i] != '\'') {
      name += e[i];
    } else if (i + 1 < e.size() && e[i + 1] == '\'') {
      name += '\'';
      ++i;
    } else {
      break;
    }
  }
  // After the literal only casts and closing parentheses, up to the call's own.
  for (++i; i < e.size();) {
    if (e[i] == ')') {
      // The call's own closing parenthesis must end the text. In "nextval('s'::regclass)" depth
      // drops from 1 to 0 at the last byte, giving s, while "nextval('s') + 1" gives nullopt.
      if (--depth == 0) return i + 1 == e.size() ? std::optional(name) : std::nullopt;
      ++i;
    } else if (e.substr(i, 2) == "::") {
      // A cast is "::" followed by a run of letters, digits and _. Any other byte after that run,
      // a dot or a blank, reaches the final else and fails the read.
      i += 2;
      while (i < e.size() && (std::isalnum(static_cast<unsigned char>(e[i])) || e[i] == '_')) ++i;
    } else {
      return std::nullopt;
    }
  }
  // The text ended before the call's closing parenthesis was reached.
  return std::nullopt;
}

}  // namespace quarvel::dialects::postgres
