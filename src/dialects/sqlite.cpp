#include "dialects/sqlite.hpp"

#include <array>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "dialects/text_tokens.hpp"
#include "sql/tokens.hpp"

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
  bool says(Form form) const override {
    switch (form) {
      case Form::Transaction:
      case Form::RebuildCopy:
      case Form::RenameTo:
      case Form::PragmaForeignKeys:
      case Form::RebuildDependents:
      case Form::ColumnKeys:
        return true;
      default:
        // ALTER TABLE adds, drops and renames columns only; a change beyond
        // them rebuilds the table.
        return false;
    }
  }
  TypeSyntax type_syntax() const override { return TypeSyntax::Words; }
  std::string_view auto_increment() const override { return "AUTOINCREMENT"; }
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

namespace {

// One column definition or table constraint, tokens [begin, end).
void read_part(const TextTokens& t, std::size_t begin, std::size_t end, TableText& out) {
  static constexpr std::string_view kConstraintStarts[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK",
                                                           "FOREIGN"};
  bool column = true;
  for (auto k : kConstraintStarts)
    if (t.is(begin, k)) column = false;
  const std::string_view kind = column ? "column" : "table";
  // The column's name, made only for what is listed: most parts list nothing.
  const auto owner = [&] { return column ? t.name(begin) : std::string(); };
  std::optional<std::string> constraint;
  for (std::size_t i = column ? begin + 1 : begin; i < end; ++i) {
    // Every clause below starts at a group or at a keyword of one of these
    // lengths; most of a definition's words are neither, and asking each for
    // every keyword in turn was most of this walk.
    const sql::Token& token = t.list[i];
    if (token.kind == sql::TokenKind::Word) {
      const std::size_t n = token.end - token.begin;
      if (token.quoted || !(n == 2 || n == 5 || n == 7 || n == 9 || n == 10)) continue;
    } else if (token.kind != sql::TokenKind::Operator) {
      continue;
    }
    if (t.is(i, "CONSTRAINT") && i + 1 < end) {
      constraint = t.name(++i);
      continue;
    }
    if (t.is_op(i, "(")) {
      i = t.closing(i);
      continue;
    }
    if (t.is(i, "CHECK") && t.is_op(i + 1, "(")) {
      std::size_t close = t.closing(i + 1);
      if (close >= end) break;
      // The scripts would write the check under a name of their own: listed,
      // not carried, until a check without a name can stay without one.
      out.unheld.push_back({"check", constraint ? *constraint : owner(),
                            "CHECK (" + std::string(t.between(i + 1, close)) + ")"});
      constraint.reset();
      i = close;
      continue;
    }
    if (column && t.is(i, "COLLATE") && i + 1 < end) {
      out.unheld.push_back(
          {std::string(kind), owner(), "COLLATE " + std::string(sql::token_text(t.text, t.list[i + 1]))});
      ++i;
      continue;
    }
    if (column && (t.is(i, "AS") || t.is(i, "GENERATED"))) {
      std::size_t as = t.is(i, "GENERATED") ? i + 2 : i;
      if (!t.is(as, "AS") || !t.is_op(as + 1, "(")) continue;
      std::size_t close = t.closing(as + 1);
      if (close >= end) break;
      bool stored = t.is(close + 1, "STORED");
      out.unheld.push_back({std::string(kind), owner(),
                            "GENERATED ALWAYS AS (" + std::string(t.between(as + 1, close)) +
                                (stored ? ") STORED" : ") VIRTUAL")});
      i = close;
      continue;
    }
    if (t.is(i, "ON") && t.is(i + 1, "CONFLICT") && i + 2 < end) {
      out.unheld.push_back({std::string(kind), owner(), std::string(t.span(i, i + 2))});
      i += 2;
      continue;
    }
    // Only a deferred key behaves otherwise than an immediate one.
    if (t.is(i, "DEFERRABLE") && !t.is(i - 1, "NOT") && t.is(i + 1, "INITIALLY") && t.is(i + 2, "DEFERRED")) {
      out.unheld.push_back({std::string(kind), owner(), std::string(t.span(i, i + 2))});
      i += 2;
    }
  }
}

// How the quick walk below takes each byte: SQLite's word bytes, blanks,
// the few operators it follows, the others that cannot open a quote or a
// comment alone, and everything else, which sends a text to the whole walk.
enum ByteClass : unsigned char { kOther, kWord, kBlank, kOpen, kClose, kComma, kOperator, kMaybeMore };
constexpr auto kByteClass = [] {
  std::array<ByteClass, 256> table{};
  for (int c = 0; c < 256; ++c)
    if (c >= 0x80 || c == '_' || c == '$' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
        (c >= 'a' && c <= 'z'))
      table[std::size_t(c)] = kWord;
  for (unsigned char c : std::string_view(" \t\n\r\f")) table[c] = kBlank;
  for (unsigned char c : std::string_view(".;+*%<>=&|~")) table[c] = kOperator;
  // "--" and "/*" open comments, "!" stands only before "=".
  for (unsigned char c : std::string_view("-/!")) table[c] = kMaybeMore;
  table['('] = kOpen;
  table[')'] = kClose;
  table[','] = kComma;
  return table;
}();

// Whether the run of word bytes is, in any case, a word the walk lists a
// clause of a column or a table constraint by (Part), or of the table alone
// (Table).
enum class ListedWord { None, Part, Table };
ListedWord listed_word(std::string_view run) {
  const auto is = [&](std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k)
      if ((static_cast<unsigned char>(run[k]) & ~0x20u) != static_cast<unsigned char>(word[k])) return false;
    return true;
  };
  switch (run.size()) {
    case 2:
      return is("AS") ? ListedWord::Part : ListedWord::None;
    case 5:
      return is("CHECK") ? ListedWord::Part : is("USING") ? ListedWord::Table : ListedWord::None;
    case 6:
      return is("STRICT") ? ListedWord::Table : ListedWord::None;
    case 7:
      return is("COLLATE") ? ListedWord::Part : is("WITHOUT") ? ListedWord::Table : ListedWord::None;
    case 8:
      return is("CONFLICT") || is("DEFERRED") ? ListedWord::Part : ListedWord::None;
    default:
      return ListedWord::None;
  }
}

// The walk of table_text over a text without quotes, comments or
// parameters, where every parenthesis and comma is a token: the parts are
// found byte by byte, and only a part holding one of the words the walk
// lists by is tokenized, on its own. Most texts have few such parts or none,
// and tokenizing whole texts was a fifth of an SQLite read. Nothing where
// the text needs the whole walk: any other byte, a word of the table's own
// clauses, a part the tokenizer refuses.
std::optional<TableText> quick_table_text(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  TableText out;
  bool opened = false, closed = false, listed = false, high = false;
  int depth = 0;
  std::size_t start = 0;
  const auto read = [&](std::size_t end) {
    if (!listed) return true;
    listed = false;
    try {
      TextTokens part(text.substr(start, end - start), Dialect::Sqlite);
      read_part(part, 0, part.size(), out);
      return true;
    } catch (const Error&) {
      return false;
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    switch (kByteClass[c]) {
      case kWord: {
        std::size_t end = i + 1;
        unsigned char bytes = c;
        while (end < n && kByteClass[p[end]] == kWord) bytes |= p[end++];
        high = high || bytes >= 0x80;
        const ListedWord word = listed_word(text.substr(i, end - i));
        if (word == ListedWord::Table || (word == ListedWord::Part && depth == 0)) return std::nullopt;
        if (word == ListedWord::Part) listed = true;
        i = end - 1;
        break;
      }
      case kBlank:
      case kOperator:
        break;
      case kMaybeMore: {
        const unsigned char next = i + 1 < n ? p[i + 1] : 0;
        if ((c == '-' && next == '-') || (c == '/' && next == '*') || (c == '!' && next != '='))
          return std::nullopt;
        break;
      }
      case kOpen:
        if (closed) return std::nullopt;
        if (depth++ == 0) {
          opened = true;
          start = i + 1;
        }
        break;
      case kClose:
        if (depth == 0) return std::nullopt;
        if (--depth == 0) {
          if (!read(i)) return std::nullopt;
          closed = true;
        }
        break;
      case kComma:
        if (depth != 1) break;
        if (!read(i)) return std::nullopt;
        start = i + 1;
        break;
      case kOther:
        return std::nullopt;
    }
  }
  // A byte-order mark stands for a blank where a token starts.
  if (!opened || !closed ||
      (high && (!is_valid_utf8(text) || text.find("\xEF\xBB\xBF") != std::string_view::npos)))
    return std::nullopt;
  return out;
}

}  // namespace

TableText table_text(std::string_view create_table) {
  if (auto quick = quick_table_text(create_table)) return std::move(*quick);
  return table_text_walked(create_table);
}

TableText table_text_walked(std::string_view create_table) {
  TableText out;
  try {
    TextTokens t(create_table, Dialect::Sqlite);
    std::size_t open = 0;
    while (open < t.size() && !t.is_op(open, "(")) ++open;
    for (std::size_t i = 0; i < open; ++i) {
      if (t.is(i, "USING")) {
        out.unheld.push_back({"table", "", std::string(create_table.substr(t.list[i].begin))});
        return out;
      }
    }
    std::size_t close = t.closing(open);
    if (close >= t.size()) return out;
    for (auto [begin, end] : t.parts(open)) read_part(t, begin, end, out);
    for (std::size_t i = close + 1; i < t.size(); ++i) {
      if (t.is(i, "WITHOUT") && t.is(i + 1, "ROWID")) out.unheld.push_back({"table", "", "WITHOUT ROWID"});
      if (t.is(i, "STRICT")) out.unheld.push_back({"table", "", "STRICT"});
    }
  } catch (const Error&) {
    out = {{{"table", "", std::string(create_table)}}};
  }
  return out;
}

std::optional<std::string> index_where(std::string_view create_index) {
  try {
    TextTokens t(create_index, Dialect::Sqlite);
    std::size_t open = 0;
    while (open < t.size() && !t.is_op(open, "(")) ++open;
    std::size_t close = t.closing(open);
    if (close + 1 >= t.size() || !t.is(close + 1, "WHERE")) return std::nullopt;
    return std::string(trim_ascii_space(create_index.substr(t.list[close + 1].begin)));
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace quarvel::dialects::sqlite
