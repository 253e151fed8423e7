#include "migrate/checker.hpp"

#include <pg_query.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "dialects/dialect.hpp"
#include "sql/allowed.hpp"
#include "sql/postgres_reach.hpp"
#include "sql/statements.hpp"

namespace quarvel::migrate {

namespace {

using dialects::Form;
using sql::TokenKind;

constexpr const char* kScanRefusal = "SQL contains unsupported quoting, comments or control characters";
constexpr const char* kShapeRefusal = "Only generated schema migration statements are supported";
constexpr const char* kNameRefusal = "Name longer than the engine allows: ";

[[noreturn]] void refuse(const char* message) { throw Error::db(message); }

unsigned char byte_at(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// ---- lexical scan ----

void check_control_characters(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = byte_at(s, i);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) refuse(kScanRefusal);
    // U+0080..U+009F are the two-byte sequences C2 80 .. C2 9F.
    if (c == 0xC2 && byte_at(s, i + 1) >= 0x80 && byte_at(s, i + 1) <= 0x9F) refuse(kScanRefusal);
  }
}

void scan_quoting(std::string_view s, const dialects::Rules& rules) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  char closer = 0;  // inside a quoted run while set
  while (i < n) {
    char c = s[i];
    if (closer) {
      if (c == '\\' && rules.backslash_escapes()) refuse(kScanRefusal);
      if (c == closer) {
        if (closer != ']' && i + 1 < n && s[i + 1] == closer) {
          i += 2;
          continue;
        }
        closer = 0;
      }
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      if (byte_at(s, i + 2) == '!' || byte_at(s, i + 2) == '+' || s.substr(i, 4) == "/*M!")
        refuse(kScanRefusal);
      std::size_t j = i + 2;
      for (;;) {
        if (j + 1 >= n) refuse(kScanRefusal);
        if (s[j] == '/' && s[j + 1] == '*') refuse(kScanRefusal);
        if (s[j] == '*' && s[j + 1] == '/') break;
        ++j;
      }
      i = j + 2;
      continue;
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      unsigned char f = byte_at(s, i + 2);
      if (i + 2 >= n || (f != ' ' && f != '\t' && f != '\n' && f != '\f' && f != '\r')) refuse(kScanRefusal);
      std::size_t j = i + 2;
      while (j < n && s[j] != '\n' && s[j] != '\r') ++j;
      i = j;
      continue;
    }
    if (rules.unfollowed_at(s, i)) refuse(kScanRefusal);
    if (rules.quotes().find(c) != std::string_view::npos) closer = c == '[' ? ']' : c;
    ++i;
  }
  if (closer) refuse(kScanRefusal);
}

// ---- tokens of one statement ----

struct Tok {
  TokenKind kind;
  bool quoted;
  std::size_t begin, end;  // byte offsets into the statement text
  std::string_view text;
};

using Run = std::span<const Tok>;

std::vector<Tok> tokens_of(std::string_view text, Kind engine, sql::LexMode mode) {
  std::vector<Tok> out;
  for (const sql::Token& t : sql::sql_tokens(text, engine, mode)) {
    if (sql::is_trivia(t.kind)) continue;
    out.push_back({t.kind, t.quoted, t.begin, t.end, sql::token_text(text, t)});
  }
  return out;
}

bool keyword(const Tok& t, std::string_view k) {
  return t.kind == TokenKind::Word && !t.quoted && ascii_iequals(t.text, k);
}

bool is_op(const Tok& t, std::string_view op) { return t.kind == TokenKind::Operator && t.text == op; }
bool is_word(const Tok& t) { return t.kind == TokenKind::Word; }
bool is_single_quoted(const Tok& t) { return t.kind == TokenKind::String && t.text.starts_with('\''); }

// A word's name: the text of an unquoted word, the inside of a quoted one
// with its doubled quotes undone.
std::string word_text(const Tok& t) {
  if (!t.quoted || t.text.size() < 2) return std::string(t.text);
  char open = t.text.front();
  char close = open == '[' ? ']' : open;
  std::string_view inner = t.text.substr(1, t.text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (open != '[' && inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close) ++i;
  }
  return out;
}

struct Cursor {
  Run toks;
  std::size_t p = 0;

  bool at_end() const { return p >= toks.size(); }
  std::size_t left() const { return at_end() ? 0 : toks.size() - p; }
  const Tok* peek(std::size_t k = 0) const { return p + k < toks.size() ? &toks[p + k] : nullptr; }
  bool is(std::string_view k, std::size_t off = 0) const { return peek(off) && keyword(*peek(off), k); }
  bool is_op_at(std::string_view op, std::size_t off = 0) const { return peek(off) && is_op(*peek(off), op); }
  Run rest() const { return at_end() ? Run() : toks.subspan(p); }

  // take_words: consumes one or two keywords when all match.
  bool take_words(std::string_view a, std::string_view b = {}) {
    if (!is(a)) return false;
    if (!b.empty() && !is(b, 1)) return false;
    p += b.empty() ? 1 : 2;
    return true;
  }

  bool take_word() {
    if (!peek() || !is_word(*peek())) return false;
    ++p;
    return true;
  }

  // take_group: a left parenthesis and its matching right one, counting
  // parenthesis tokens only; gives the inside.
  std::optional<Run> take_group() {
    if (!is_op_at("(")) return std::nullopt;
    int depth = 0;
    for (std::size_t j = p; j < toks.size(); ++j) {
      if (is_op(toks[j], "(")) ++depth;
      if (is_op(toks[j], ")") && --depth == 0) {
        Run inside = toks.subspan(p + 1, j - p - 1);
        p = j + 1;
        return inside;
      }
    }
    return std::nullopt;
  }
};

// comma_parts: the run cut at commas outside every parenthesis.
std::optional<std::vector<Run>> comma_parts(Run run) {
  std::vector<Run> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t j = 0; j < run.size(); ++j) {
    if (is_op(run[j], "(")) ++depth;
    if (is_op(run[j], ")") && --depth < 0) return std::nullopt;
    if (depth == 0 && is_op(run[j], ",")) {
      if (j == start) return std::nullopt;
      parts.push_back(run.subspan(start, j - start));
      start = j + 1;
    }
  }
  if (depth != 0 || start >= run.size()) return std::nullopt;
  parts.push_back(run.subspan(start));
  return parts;
}

// ---- the PostgreSQL parser's reading ----

std::optional<nlohmann::json> pg_tree(const std::string& text) {
  PgQueryParseResult result = pg_query_parse(text.c_str());
  std::unique_ptr<PgQueryParseResult, void (*)(PgQueryParseResult*)> guard(
      &result, [](PgQueryParseResult* r) { pg_query_free_parse_result(*r); });
  if (result.error || !result.parse_tree) return std::nullopt;
  auto tree = nlohmann::json::parse(result.parse_tree, nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  return tree;
}

// The single node {"Name": {...}} of a statement or list entry.
const nlohmann::json* only_node(const nlohmann::json& v, std::string_view name) {
  if (!v.is_object() || v.size() != 1) return nullptr;
  auto it = v.find(std::string(name));
  return it == v.end() || !it->is_object() ? nullptr : &*it;
}

const nlohmann::json* single_statement(const nlohmann::json& tree, std::string_view name) {
  auto stmts = tree.find("stmts");
  if (stmts == tree.end() || !stmts->is_array() || stmts->size() != 1) return nullptr;
  auto stmt = (*stmts)[0].find("stmt");
  if (stmt == (*stmts)[0].end()) return nullptr;
  return only_node(*stmt, name);
}

bool keys_within(const nlohmann::json& node, std::initializer_list<std::string_view> allowed) {
  for (const auto& item : node.items())
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) return false;
  return true;
}

bool plain_type_name(const nlohmann::json& type) {
  return type.is_object() && keys_within(type, {"names", "typmods", "typemod", "arrayBounds", "location"});
}

// ---- the shapes ----

enum class Option { NotNull, Default, PrimaryKey, Unique, Check, Identity, AutoIncrement };

struct SeenOption {
  Option kind;
  bool named;
};

// A single-quoted literal's value, doubled quotes undone.
std::string literal_value(const Tok& t) {
  std::string_view inner = t.text.size() >= 2 ? t.text.substr(1, t.text.size() - 2) : std::string_view();
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
  }
  return out;
}

class ShapeCheck {
 public:
  ShapeCheck(std::string_view stmt, Kind engine, std::vector<std::vector<std::string>>& created,
             std::vector<std::string>& dropped, const Scope& scope)
      : stmt_(stmt),
        engine_(engine),
        rules_(dialects::rules(engine)),
        created_(created),
        dropped_(dropped),
        scope_(scope) {}

  bool admits(Run toks) {
    Cursor c{toks};
    if (c.take_words("CREATE")) {
      if (c.take_words("TABLE")) return create_table(c);
      if (c.take_words("VIEW")) return says(Form::RebuildDependents) && create_view(c);
      if (c.take_words("TRIGGER")) return says(Form::RebuildDependents) && create_trigger(c);
      if (c.is("UNIQUE") || c.is("INDEX") || c.is("FULLTEXT") || c.is("SPATIAL")) return create_index(c);
      if (c.take_words("TYPE")) return says(Form::EnumType) && create_enum(c);
      // The sequence a default draws from, made where the target lacks it,
      // with the server's settings: no options, no owner.
      if (c.take_words("SEQUENCE"))
        return says(Form::DefaultSequence) && c.take_words("IF", "NOT") && c.take_words("EXISTS") &&
               take_name(c) && c.at_end();
      return false;
    }
    if (c.take_words("DROP")) {
      if (c.take_words("TABLE")) return dropping("table", c) && c.at_end();
      if (c.take_words("INDEX")) {
        if (says(Form::DropIndexOnTable))
          return take_name(c, true) && c.take_words("ON") && take_name(c) && c.at_end();
        return take_name(c) && c.at_end();
      }
      if (c.take_words("TYPE")) return says(Form::EnumType) && take_name(c) && c.at_end();
      if (c.take_words("VIEW")) return says(Form::RebuildDependents) && dropping("view", c) && c.at_end();
      if (c.take_words("TRIGGER"))
        return says(Form::RebuildDependents) && dropping("trigger", c) && c.at_end();
      return false;
    }
    if (c.take_words("ALTER")) {
      if (c.take_words("TABLE")) return alter_table(c);
      if (c.take_words("TYPE")) return says(Form::EnumType) && alter_type(c);
      // A key the script named after its table or column follows their rename.
      if (c.take_words("INDEX"))
        return says(Form::AlterIndexRename) && take_name(c) && c.take_words("RENAME", "TO") &&
               c.take_word() && c.at_end();
      return false;
    }
    if (c.take_words("RENAME", "TABLE"))
      return says(Form::RenameTable) && take_name(c) && c.take_words("TO") && take_name(c) && c.at_end();
    if (c.take_words("INSERT", "INTO")) return says(Form::RebuildCopy) && table_copy(c);
    return false;
  }

 private:
  bool says(Form form) const { return rules_.says(form); }
  bool pg() const { return engine_ == Kind::Postgres; }

  std::string_view slice(Run r) const {
    if (r.empty()) return {};
    return stmt_.substr(r.front().begin, r.back().end - r.front().begin);
  }

  // An expression the statement carries: non-empty, through the page's
  // screen, and reaching no schema outside the scope.
  bool safe(Run r) const { return !r.empty() && is_safe_expression(slice(r), engine_) && stays_in_scope(r); }

  // The same for the inside of a group (or the list between SELECT and FROM):
  // everything between the two tokens around it, comments included.
  bool safe_inner(Run r) const {
    return !r.empty() && is_safe_expression(slice_inner(r), engine_) && stays_in_scope(r);
  }

  // An index's or a key's list of keys. MySQL writes a prefix length right
  // after a key's column, `a`(10), which reads like a call: a key that is a
  // name, "(" a number ")" and perhaps ASC or DESC calls nothing.
  bool safe_keys(Run r) const {
    if (engine_ != Kind::Mysql) return safe_inner(r);
    if (r.empty() || !is_safe_expression(slice_inner(r), engine_)) return false;
    auto parts = comma_parts(r);
    if (!parts) return false;
    for (Run part : *parts) {
      bool prefixed =
          part.size() >= 4 && is_word(part[0]) && is_op(part[1], "(") && part[2].kind == TokenKind::Number &&
          is_op(part[3], ")") &&
          (part.size() == 4 || (part.size() == 5 && (keyword(part[4], "ASC") || keyword(part[4], "DESC"))));
      if (!prefixed && !stays_in_scope(part)) return false;
    }
    return true;
  }

  std::string_view slice_inner(Run r) const {
    const Tok& before = *(r.data() - 1);
    const Tok& after = *(r.data() + r.size());
    return stmt_.substr(before.end, after.begin - before.end);
  }

  // A name as the engine compares it: PostgreSQL folds an unquoted one to
  // lower case.
  std::string folded(const Tok& t) const { return rules_.folded(word_text(t), t.quoted); }

  bool in_scope(const std::string& schema) const {
    return engine_ == Kind::Sqlite ||
           std::find(scope_.schemas.begin(), scope_.schemas.end(), schema) != scope_.schemas.end();
  }

  // Unqualified names fall into the connection's default schema.
  bool default_in_scope() const { return engine_ == Kind::Sqlite || in_scope(scope_.default_schema); }

  // The qualifier of a function called or a type named: a compared schema,
  // or the server's own catalog of built-in functions and types.
  bool qualifier_in_scope(const Tok& t) const {
    std::string name = folded(t);
    return (pg() && name == "pg_catalog") || in_scope(name);
  }

  // A relation named by a literal ('s.seq', 'seq'), as PostgreSQL reads it.
  bool relation_literal_in_scope(const Tok& t) const {
    auto parts = sql::regclass_parts(literal_value(t));
    if (!parts || parts->size() > 2) return false;
    return parts->size() == 1 ? default_in_scope() : in_scope(parts->front());
  }

  // The sequence of a sequence function, the argument starting at `i`:
  // PostgreSQL a literal, cast or not, in parentheses or not ('s',
  // 's'::regclass, ('s'::text)::regclass as the catalog writes 's'::text);
  // MySQL a name.
  bool sequence_in_scope(Run r, std::size_t i) const {
    if (i >= r.size()) return false;
    if (pg()) {
      std::size_t opens = 0;
      while (i < r.size() && is_op(r[i], "(")) ++opens, ++i;
      if (i >= r.size() || !is_single_quoted(r[i])) return false;
      std::size_t next = i + 1;
      for (;;) {
        if (next + 1 < r.size() && is_op(r[next], "::") && is_word(r[next + 1])) {
          next += 2;
        } else if (opens > 0 && next < r.size() && is_op(r[next], ")")) {
          --opens;
          ++next;
        } else {
          break;
        }
      }
      return opens == 0 && next < r.size() && (is_op(r[next], ",") || is_op(r[next], ")")) &&
             relation_literal_in_scope(r[i]);
    }
    if (!is_word(r[i])) return false;
    if (i + 2 < r.size() && is_op(r[i + 1], ".") && is_word(r[i + 2]))
      return !(i + 4 < r.size() && is_op(r[i + 3], ".")) && in_scope(folded(r[i]));
    return default_in_scope();
  }

  // Where an expression reaches: a function called or a type cast to in a
  // schema outside the scope, a sequence or relation literal outside it, a
  // function that acts outside any transaction or runs SQL text. Column
  // references (t.c) reach nothing.
  bool stays_in_scope(Run r) const {
    if (engine_ == Kind::Sqlite) return true;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const Tok& t = r[i];
      if (pg() && is_single_quoted(t)) {
        // '…'::regclass, '…'::pg_catalog.regclass, and through other casts
        // and parentheses on the way: ('…'::text)::regclass.
        for (std::size_t k = i + 1; k < r.size();) {
          if (is_op(r[k], ")")) {
            ++k;
            continue;
          }
          if (!is_op(r[k], "::") || k + 1 >= r.size()) break;
          std::size_t type = k + 1;
          if (type + 2 < r.size() && is_op(r[type + 1], ".")) type += 2;
          if (keyword(r[type], "regclass") && !relation_literal_in_scope(t)) return false;
          k = type + 1;
        }
        continue;
      }
      if (!is_word(t)) continue;
      std::size_t j = i;
      std::size_t parts = 1;
      while (j + 2 < r.size() && is_op(r[j + 1], ".") && is_word(r[j + 2])) {
        j += 2;
        ++parts;
      }
      // MySQL: AND (…), IN (…) and their kin are no calls.
      bool call = j + 1 < r.size() && is_op(r[j + 1], "(") &&
                  !(engine_ == Kind::Mysql && parts == 1 && !t.quoted && sql::mysql_operator_word(folded(t)));
      bool type = (i > 0 && (is_op(r[i - 1], "::") || keyword(r[i - 1], "AS"))) ||
                  (parts > 1 && j + 1 < r.size() && is_single_quoted(r[j + 1]));
      if (parts > 1 && (call || type) && (parts > 2 || !qualifier_in_scope(t))) return false;
      if (call) {
        std::string own = folded(r[j]);
        for (char& ch : own) ch = (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
        if ((own == "nextval" || own == "setval" || own == "currval" || own == "lastval") &&
            !(pg() && own == "lastval") && !sequence_in_scope(r, j + 2))
          return false;
        // MySQL: built-in functions of the allow-list only; a stored function
        // (quoted, qualified or of another name) may write anywhere. The
        // server takes a built-in's name as such only right before its "(":
        // `now ()` calls the database's stored function now; a type after AS
        // is no call at all.
        // PostgreSQL's calls are judged in the catalog before the apply runs.
        bool glued = r[j].end == r[j + 1].begin;
        bool builtin = (glued && (sql::mysql_function_admitted(own) || sql::mysql_type_word(own))) ||
                       (type && sql::mysql_type_word(own));
        if (engine_ == Kind::Mysql && !(own == "nextval" && parts == 1 && !r[j].quoted) &&
            (parts > 1 || r[j].quoted || !builtin))
          return false;
      }
      // MariaDB: NEXT VALUE FOR s, PREVIOUS VALUE FOR s.
      if (!pg() && (keyword(t, "NEXT") || keyword(t, "PREVIOUS")) && i + 2 < r.size() &&
          keyword(r[i + 1], "VALUE") && keyword(r[i + 2], "FOR") && !sequence_in_scope(r, i + 3))
        return false;
      i = j;
    }
    return true;
  }

  // A data type's qualified names: a type in a schema outside the scope
  // brings its checks (a domain's) into every converted row.
  bool type_in_scope(Run r) const {
    for (std::size_t i = 0; i + 2 < r.size(); ++i)
      if (is_word(r[i]) && is_op(r[i + 1], ".") && is_word(r[i + 2])) {
        if ((i + 4 < r.size() && is_op(r[i + 3], ".")) || !qualifier_in_scope(r[i])) return false;
        i += 2;
      }
    return true;
  }

  // A default value: a lone single-quoted literal is one token whatever it
  // holds; anything else goes through the screen and the scope.
  bool safe_default(Run r) const {
    return (r.size() == 1 && (is_single_quoted(r[0]) || rules_.binary_literal(r[0].text))) || safe(r);
  }

  // take_name: a word with at most one qualifier; the qualifier never names
  // the server's own catalog. An unqualified name is the default schema's,
  // unless `bare` (an index, which lives with its table).
  std::optional<Run> take_name(Cursor& c, bool bare = false) const {
    std::size_t start = c.p;
    if (!c.take_word()) return std::nullopt;
    if (c.is_op_at(".")) {
      ++c.p;
      if (!c.take_word()) return std::nullopt;
      if (rules_.system_schema(word_text(c.toks[start])) || !compared_schema(c.toks[start]))
        return std::nullopt;
      if (c.is_op_at(".")) return std::nullopt;
    } else if (!bare && !default_in_scope()) {
      return std::nullopt;
    }
    return c.toks.subspan(start, c.p - start);
  }

  std::vector<std::string> texts(Run r) const {
    std::vector<std::string> out;
    for (const Tok& t : r) out.emplace_back(t.text);
    return out;
  }

  // CREATE TABLE name ( parts ) end; on SQLite the options WITHOUT ROWID and
  // STRICT may follow, which a rebuild keeps from the table it replaces.
  bool create_table(Cursor& c) {
    auto name = take_name(c);
    if (!name) return false;
    auto inside = c.take_group();
    if (!inside) return false;
    if (engine_ == Kind::Sqlite && !c.at_end()) {
      do {
        if (!c.take_words("WITHOUT", "ROWID") && !c.take_words("STRICT")) return false;
      } while (c.is_op_at(",") && ++c.p);
    }
    if (!c.at_end()) return false;
    auto parts = comma_parts(*inside);
    if (!parts) return false;
    for (Run part : *parts)
      if (!table_constraint(part) && !column_definition(part)) return false;
    created_.push_back(texts(*name));
    return true;
  }

  // CREATE [UNIQUE | FULLTEXT | SPATIAL] INDEX name [USING w] ON name
  // [USING w] ( ... ) end, the kind and the method where the engine writes
  // them; a key of a kind names no method.
  bool create_index(Cursor& c) {
    const bool kind = says(Form::IndexKind) && (c.take_words("FULLTEXT") || c.take_words("SPATIAL"));
    if (!kind) c.take_words("UNIQUE");
    if (!c.take_words("INDEX") || !take_name(c, true)) return false;
    if (!kind && says(Form::IndexMethodBeforeOn) && c.take_words("USING") && !c.take_word()) return false;
    if (!c.take_words("ON") || !take_name(c)) return false;
    if (says(Form::IndexMethodAfterOn) && c.take_words("USING") && !c.take_word()) return false;
    auto inside = c.take_group();
    if (!inside || !safe_keys(*inside)) return false;
    // SQLite's partial index, its condition an expression as a check's.
    if (engine_ == Kind::Sqlite && c.take_words("WHERE")) return safe(c.rest());
    if (!c.at_end()) return false;
    if (!kind) return true;
    // Such a key holds columns, never an expression.
    auto parts = comma_parts(*inside);
    return parts && std::all_of(parts->begin(), parts->end(), [](Run p) { return is_word(p.front()); });
  }

  // CREATE TYPE name AS ENUM ( ['s' {, 's'}] ) end
  bool create_enum(Cursor& c) {
    if (!take_name(c) || !c.take_words("AS", "ENUM")) return false;
    auto inside = c.take_group();
    if (!inside || !c.at_end()) return false;
    if (inside->empty()) return true;
    auto parts = comma_parts(*inside);
    if (!parts) return false;
    return std::all_of(parts->begin(), parts->end(),
                       [](Run p) { return p.size() == 1 && is_single_quoted(p[0]); });
  }

  bool alter_type(Cursor& c) {
    if (!take_name(c)) return false;
    if (c.take_words("ADD", "VALUE")) {
      if (!c.peek() || !is_single_quoted(*c.peek())) return false;
      ++c.p;
      if (c.at_end()) return true;
      if (!c.take_words("BEFORE") || !c.peek() || !is_single_quoted(*c.peek())) return false;
      ++c.p;
      return c.at_end();
    }
    if (c.take_words("RENAME", "TO")) return c.take_word() && c.at_end();
    if (c.take_words("SET", "SCHEMA")) return schema_word(c) && c.at_end();
    return false;
  }

  // A qualifier must name one of the schemas the drift check compared, or
  // the script could create, change or drop what nobody checked. SQLite's
  // qualifiers name parts of the same file.
  bool compared_schema(const Tok& t) const { return in_scope(folded(t)); }

  bool schema_word(Cursor& c) const {
    if (!c.peek() || !is_word(*c.peek()) || rules_.system_schema(word_text(*c.peek())) ||
        !compared_schema(*c.peek()))
      return false;
    ++c.p;
    return true;
  }

  bool alter_table(Cursor& c) {
    if (!take_name(c)) return false;
    auto clauses = comma_parts(c.rest());
    if (!clauses) return false;
    if (!says(Form::SeveralAlterClauses) && clauses->size() != 1) return false;
    return std::all_of(clauses->begin(), clauses->end(), [&](Run clause) { return alter_clause(clause); });
  }

  bool alter_clause(Run clause) {
    Cursor c{clause};
    const std::size_t n = clause.size();
    const bool by_kind = says(Form::DropKeyByKind);
    if (c.take_words("ADD", "COLUMN")) return column_definition(c.rest());
    if (c.take_words("MODIFY", "COLUMN")) return says(Form::ModifyColumn) && column_definition(c.rest());
    if (c.take_words("ADD")) return says(Form::AddConstraint) && table_constraint(c.rest());
    if (c.take_words("DROP", "COLUMN")) return n == 3 && c.take_word();
    if (c.take_words("DROP", "CONSTRAINT")) return says(Form::DropConstraint) && n == 3 && c.take_word();
    if (c.take_words("DROP", "FOREIGN")) return by_kind && n == 4 && c.take_words("KEY") && c.take_word();
    if (c.take_words("DROP", "CHECK")) return by_kind && n == 3 && c.take_word();
    if (c.take_words("DROP", "INDEX")) return by_kind && n == 3 && c.take_word();
    if (c.take_words("DROP", "PRIMARY")) return by_kind && n == 3 && c.take_words("KEY");
    if (c.take_words("RENAME", "COLUMN"))
      return n == 5 && c.take_word() && c.take_words("TO") && c.take_word();
    if (c.take_words("RENAME", "TO")) return says(Form::RenameTo) && n == 3 && c.take_word();
    if (c.take_words("RENAME", "CONSTRAINT"))
      return says(Form::RenameConstraint) && n == 5 && c.take_word() && c.take_words("TO") && c.take_word();
    if (c.take_words("RENAME", "INDEX"))
      return says(Form::RenameIndex) && n == 5 && c.take_word() && c.take_words("TO") && c.take_word();
    if (c.take_words("SET", "SCHEMA")) return says(Form::SetSchema) && n == 3 && schema_word(c);
    if (c.take_words("ALTER", "COLUMN")) return says(Form::AlterColumn) && alter_column(c, clause);
    return false;
  }

  // ALTER TABLE name ALTER COLUMN w ...: the fixed forms, else TYPE or SET DEFAULT.
  bool alter_column(Cursor& c, Run clause) {
    if (!c.take_word()) return false;
    const std::size_t n = clause.size();
    Cursor fixed = c;
    if (n == 6 && (fixed.take_words("SET", "NOT") || fixed.take_words("DROP", "NOT")) &&
        fixed.take_words("NULL"))
      return true;
    fixed = c;
    if (n == 5 && fixed.take_words("DROP") && (fixed.take_words("DEFAULT") || fixed.take_words("IDENTITY")))
      return true;
    fixed = c;
    if (n == 9 && fixed.take_words("ADD", "GENERATED") && fixed.take_words("BY", "DEFAULT") &&
        fixed.take_words("AS", "IDENTITY"))
      return true;
    if (c.take_words("TYPE"))
      return !c.at_end() && type_in_scope(c.rest()) && pg_alter_reads(AlterForm::Type);
    if (c.take_words("SET", "DEFAULT")) return safe_default(c.rest()) && pg_alter_reads(AlterForm::Default);
    return false;
  }

  enum class AlterForm { Type, Default };

  // The whole statement as the PostgreSQL parser reads it: one ALTER COLUMN
  // command, the data type alone (no USING, no COLLATE) or one default.
  bool pg_alter_reads(AlterForm form) const {
    auto tree = pg_tree(std::string(stmt_));
    if (!tree) return false;
    const auto* alter = single_statement(*tree, "AlterTableStmt");
    if (!alter || !keys_within(*alter, {"relation", "cmds", "objtype"})) return false;
    auto cmds = alter->find("cmds");
    if (cmds == alter->end() || !cmds->is_array() || cmds->size() != 1) return false;
    const auto* cmd = only_node((*cmds)[0], "AlterTableCmd");
    if (!cmd || !keys_within(*cmd, {"subtype", "name", "def", "behavior"}) || !cmd->contains("def"))
      return false;
    if (form == AlterForm::Default) return cmd->value("subtype", "") == "AT_ColumnDefault";
    if (cmd->value("subtype", "") != "AT_AlterColumnType") return false;
    const auto* def = only_node((*cmd)["def"], "ColumnDef");
    return def && keys_within(*def, {"typeName", "location"}) && def->contains("typeName") &&
           plain_type_name((*def)["typeName"]);
  }

  // table_constraint: [CONSTRAINT w] then PRIMARY KEY (...) | UNIQUE (...) |
  // CHECK (...) | FOREIGN KEY (...) REFERENCES name (...) [ON DELETE a] [ON UPDATE a];
  // or, where the engine writes index kinds, [UNIQUE] KEY w (...): MySQL takes an
  // AUTO_INCREMENT column only with a key on it in the same CREATE TABLE.
  bool table_constraint(Run part) {
    Cursor c{part};
    if (says(Form::IndexKind) && (c.take_words("KEY") || c.take_words("UNIQUE", "KEY"))) {
      if (!c.take_word()) return false;
      auto inside = c.take_group();
      return inside && c.at_end() && safe_keys(*inside);
    }
    if (c.take_words("CONSTRAINT") && !c.take_word()) return false;
    if (c.take_words("PRIMARY", "KEY") || c.take_words("UNIQUE")) {
      auto inside = c.take_group();
      return inside && c.at_end() && safe_keys(*inside);
    }
    if (c.take_words("CHECK")) {
      auto inside = c.take_group();
      return inside && c.at_end() && safe_inner(*inside);
    }
    if (!c.take_words("FOREIGN", "KEY")) return false;
    auto columns = c.take_group();
    if (!columns || !safe_inner(*columns) || !c.take_words("REFERENCES") || !take_name(c)) return false;
    auto parent = c.take_group();
    if (!parent || !safe_inner(*parent)) return false;
    if (c.take_words("ON", "DELETE") && !action(c)) return false;
    if (c.take_words("ON", "UPDATE") && !action(c)) return false;
    return c.at_end();
  }

  static bool action(Cursor& c) {
    return c.take_words("CASCADE") || c.take_words("RESTRICT") || c.take_words("NO", "ACTION") ||
           c.take_words("SET", "NULL") || c.take_words("SET", "DEFAULT");
  }

  // Words that begin a column option (admitted or not): they end a data type
  // and a PostgreSQL default expression.
  bool option_start(const Tok& t) const {
    static constexpr std::string_view common[] = {
        "CONSTRAINT", "NOT",        "NULL",       "DEFAULT",        "PRIMARY",
        "UNIQUE",     "CHECK",      "REFERENCES", "COLLATE",        "GENERATED",
        "AS",         "DEFERRABLE", "INITIALLY",  "AUTO_INCREMENT", "AUTOINCREMENT"};
    for (auto k : common)
      if (keyword(t, k)) return true;
    for (auto k : rules_.column_option_words())
      if (keyword(t, k)) return true;
    return false;
  }

  // PostgreSQL: a data type is every token up to the first option word
  // outside parentheses; the parser judges it afterwards.
  bool pg_data_type(Cursor& c) const {
    std::size_t start = c.p;
    while (!c.at_end() && !option_start(*c.peek())) {
      if (c.is_op_at("(")) {
        if (!c.take_group()) return false;
      } else {
        ++c.p;
      }
    }
    return c.p > start;
  }

  // A data type argument list: numbers (signed), single-quoted literals and commas.
  static bool type_arguments(Run inside) {
    auto parts = comma_parts(inside);
    if (!parts) return false;
    for (Run p : *parts) {
      Cursor c{p};
      if (c.is_op_at("+") || c.is_op_at("-")) ++c.p;
      const Tok* t = c.peek();
      if (!t || c.left() != 1 || !(t->kind == TokenKind::Number || (c.p == 0 && is_single_quoted(*t))))
        return false;
    }
    return true;
  }

  // One type word, PRECISION or VARYING after it, arguments, then UNSIGNED,
  // SIGNED or ZEROFILL; or words (none at all), then arguments.
  bool own_data_type(Cursor& c) const {
    const bool word = rules_.type_syntax() == dialects::TypeSyntax::Word;
    // Words may be none: a column that declares no type.
    if (!word && (c.at_end() || option_start(*c.peek()))) return true;
    if (!c.peek() || !is_word(*c.peek()) || c.peek()->quoted || option_start(*c.peek())) return false;
    ++c.p;
    if (word) {
      if (c.is("PRECISION") || c.is("VARYING")) ++c.p;
    } else {
      while (c.peek() && is_word(*c.peek()) && !c.peek()->quoted && !option_start(*c.peek())) ++c.p;
    }
    if (c.is_op_at("(")) {
      auto inside = c.take_group();
      if (!inside || !type_arguments(*inside)) return false;
    }
    if (word)
      while (c.is("UNSIGNED") || c.is("SIGNED") || c.is("ZEROFILL")) ++c.p;
    return true;
  }

  // The value after DEFAULT: an expression up to the next option word
  // outside parentheses, or one term: a parenthesised expression, a signed
  // number, a literal, or one word (with an argument list, where the engine
  // calls it).
  std::optional<Run> default_value(Cursor& c) const {
    std::size_t start = c.p;
    if (c.at_end()) return std::nullopt;
    if (says(Form::DefaultExpression)) {
      bool first = true;
      while (!c.at_end() && (first || !option_start(*c.peek()))) {
        if (c.is_op_at("(")) {
          if (!c.take_group()) return std::nullopt;
        } else {
          ++c.p;
        }
        first = false;
      }
    } else if (c.is_op_at("(")) {
      auto inside = c.take_group();
      if (!inside || inside->empty()) return std::nullopt;
    } else if (c.is_op_at("+") || c.is_op_at("-")) {
      ++c.p;
      if (!c.peek() || c.peek()->kind != TokenKind::Number) return std::nullopt;
      ++c.p;
    } else if (c.peek()->kind == TokenKind::Number || is_single_quoted(*c.peek()) ||
               (c.peek()->kind == TokenKind::String && rules_.binary_literal(c.peek()->text))) {
      ++c.p;
    } else if (is_word(*c.peek()) && !c.peek()->quoted) {
      ++c.p;
      if (says(Form::DefaultCall) && c.is_op_at("(") && !c.take_group()) return std::nullopt;
    } else {
      return std::nullopt;
    }
    return c.toks.subspan(start, c.p - start);
  }

  // column_definition: name, data type, then only the engine's admitted options.
  bool column_definition(Run part) {
    Cursor c{part};
    if (!c.take_word()) return false;
    std::size_t type_start = c.p;
    const bool parsed = rules_.type_syntax() == dialects::TypeSyntax::Parsed;
    if (!(parsed ? pg_data_type(c) : own_data_type(c))) return false;
    if (!type_in_scope(c.toks.subspan(type_start, c.p - type_start))) return false;
    std::vector<SeenOption> seen;
    const bool keys = says(Form::ColumnKeys);
    const std::string_view numbering = rules_.auto_increment();
    while (!c.at_end()) {
      bool named = false;
      if (c.take_words("CONSTRAINT")) {
        if (!c.take_word()) return false;
        named = true;
      }
      Option kind;
      if (c.take_words("NOT", "NULL")) {
        kind = Option::NotNull;
      } else if (c.take_words("DEFAULT")) {
        auto value = default_value(c);
        if (!value || !safe_default(*value)) return false;
        kind = Option::Default;
      } else if (keys && c.take_words("PRIMARY", "KEY")) {
        kind = Option::PrimaryKey;
      } else if (keys && c.take_words("UNIQUE")) {
        kind = Option::Unique;
      } else if (keys && c.take_words("CHECK")) {
        auto inside = c.take_group();
        if (!inside || !safe_inner(*inside)) return false;
        kind = Option::Check;
      } else if (!numbering.empty() && c.take_words(numbering)) {
        kind = Option::AutoIncrement;
      } else if (says(Form::IdentityColumn) && c.take_words("GENERATED", "BY") &&
                 c.take_words("DEFAULT", "AS") && c.take_words("IDENTITY")) {
        kind = Option::Identity;
      } else if (engine_ == Kind::Sqlite && !named && c.take_words("COLLATE")) {
        // A collation SQLite does not know fails the statement.
        if (!c.take_word()) return false;
        continue;
      } else if (engine_ == Kind::Sqlite && !named && (c.take_words("GENERATED", "ALWAYS") || c.is("AS"))) {
        // A generated column of a rebuilt table, its expression as a check's.
        if (!c.take_words("AS")) return false;
        auto inside = c.take_group();
        if (!inside || !safe_inner(*inside)) return false;
        if (!c.take_words("STORED")) c.take_words("VIRTUAL");
        continue;
      } else {
        return false;
      }
      seen.push_back({kind, named});
    }
    return !parsed || pg_column_reads(part, seen);
  }

  // The PostgreSQL parser must read the part as one column definition with
  // exactly the options seen above, in order, and nothing else (no COLLATE,
  // no sequence options, no NO INHERIT, no NULLS NOT DISTINCT).
  bool pg_column_reads(Run part, const std::vector<SeenOption>& seen) const {
    // The part is balanced and holds no semicolon; a line break keeps a
    // trailing line comment off the closing parenthesis.
    auto tree = pg_tree("CREATE TABLE x (\n" + std::string(slice(part)) + "\n)");
    if (!tree) return false;
    const auto* create = single_statement(*tree, "CreateStmt");
    if (!create || !keys_within(*create, {"relation", "tableElts", "oncommit"})) return false;
    auto elts = create->find("tableElts");
    if (elts == create->end() || !elts->is_array() || elts->size() != 1) return false;
    const auto* column = only_node((*elts)[0], "ColumnDef");
    if (!column || !keys_within(*column, {"colname", "typeName", "is_local", "constraints", "location"}) ||
        !column->contains("typeName") || !plain_type_name((*column)["typeName"]))
      return false;
    auto constraints = column->value("constraints", nlohmann::json::array());
    if (!constraints.is_array() || constraints.size() != seen.size()) return false;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const auto* con = only_node(constraints[i], "Constraint");
      if (!con || con->contains("conname") != seen[i].named) return false;
      std::string type = con->value("contype", "");
      switch (seen[i].kind) {
        case Option::NotNull:
          if (type != "CONSTR_NOTNULL" || !keys_within(*con, {"contype", "conname", "location"}))
            return false;
          break;
        case Option::PrimaryKey:
          if (type != "CONSTR_PRIMARY" || !keys_within(*con, {"contype", "conname", "location"}))
            return false;
          break;
        case Option::Unique:
          if (type != "CONSTR_UNIQUE" || !keys_within(*con, {"contype", "conname", "location"})) return false;
          break;
        case Option::Default:
          if (type != "CONSTR_DEFAULT" || !keys_within(*con, {"contype", "conname", "location", "raw_expr"}))
            return false;
          break;
        case Option::Check:
          if (type != "CONSTR_CHECK" ||
              !keys_within(*con, {"contype", "conname", "location", "raw_expr", "initially_valid"}))
            return false;
          break;
        case Option::Identity:
          if (type != "CONSTR_IDENTITY" || con->value("generated_when", "") != "d" ||
              !keys_within(*con, {"contype", "conname", "location", "generated_when"}))
            return false;
          break;
        case Option::AutoIncrement:
          return false;
      }
    }
    return true;
  }

  // A name the script drops, kept by kind so that a view or trigger is made
  // only again: where the script dropped it, or (a trigger) the table or view
  // it is on.
  static std::string dropped_key(std::string_view kind, const Tok& name) {
    std::string key(kind);
    key += ':';
    return key + ascii_lower(word_text(name));
  }

  bool dropping(std::string_view kind, Cursor& c) {
    auto name = take_name(c);
    if (!name) return false;
    dropped_.push_back(dropped_key(kind, name->back()));
    return true;
  }

  bool was_dropped(std::string_view kind, const Tok& name) const {
    return std::find(dropped_.begin(), dropped_.end(), dropped_key(kind, name)) != dropped_.end();
  }

  // A query as a view or a trigger's statement holds it: what it reads stays
  // within the file's main database, as SQLite keeps a view or trigger of it
  // to that database's own objects; the text passes the screen.
  bool query(Run r, std::initializer_list<std::string_view> starts) const {
    if (r.empty()) return false;
    bool known = false;
    for (auto k : starts) known = known || keyword(r.front(), k);
    return known && safe(r);
  }

  // CREATE VIEW name [(w {, w})] AS query: never TEMP, never IF NOT EXISTS.
  bool create_view(Cursor& c) const {
    auto name = take_name(c);
    if (!name || !was_dropped("view", name->back())) return false;
    if (c.is_op_at("(")) {
      auto columns = c.take_group();
      auto parts = columns ? comma_parts(*columns) : std::nullopt;
      if (!parts) return false;
      for (Run p : *parts)
        if (p.size() != 1 || !is_word(p[0])) return false;
    }
    if (!c.take_words("AS")) return false;
    return query(c.rest(), {"SELECT", "WITH", "VALUES"});
  }

  // CREATE TRIGGER name [BEFORE | AFTER | INSTEAD OF] DELETE | INSERT |
  // UPDATE [OF w {, w}] ON name [FOR EACH ROW] [WHEN expr] BEGIN statement;
  // {statement;} END, each statement an INSERT, UPDATE, DELETE, SELECT or
  // REPLACE that passes the screen.
  bool create_trigger(Cursor& c) const {
    auto name = take_name(c);
    if (!name) return false;
    if (!c.take_words("BEFORE") && !c.take_words("AFTER")) c.take_words("INSTEAD", "OF");
    if (c.take_words("UPDATE")) {
      if (c.take_words("OF")) {
        do {
          if (!c.take_word()) return false;
        } while (c.is_op_at(",") && ++c.p);
      }
    } else if (!c.take_words("DELETE") && !c.take_words("INSERT")) {
      return false;
    }
    if (!c.take_words("ON")) return false;
    auto on = take_name(c);
    if (!on || !(was_dropped("trigger", name->back()) || was_dropped("table", on->back()) ||
                 was_dropped("view", on->back())))
      return false;
    if (c.take_words("FOR", "EACH") && !c.take_words("ROW")) return false;
    if (c.take_words("WHEN")) {
      std::size_t from = c.p;
      while (!c.at_end() && !c.is("BEGIN")) ++c.p;
      if (c.at_end() || !safe(c.toks.subspan(from, c.p - from))) return false;
    }
    if (!c.take_words("BEGIN") || c.left() < 3 || !keyword(c.toks.back(), "END") ||
        c.toks[c.toks.size() - 2].kind != TokenKind::Semicolon)
      return false;
    Run body = c.toks.subspan(c.p, c.toks.size() - 1 - c.p);
    std::size_t from = 0;
    for (std::size_t j = 0; j < body.size(); ++j) {
      if (body[j].kind != TokenKind::Semicolon) continue;
      if (!query(body.subspan(from, j - from), {"INSERT", "UPDATE", "DELETE", "SELECT", "REPLACE", "WITH"}))
        return false;
      from = j + 1;
    }
    return from == body.size();
  }

  // INSERT INTO <new table> (w {, w}) SELECT ... FROM <old table> end: the
  // SQLite rebuild's row copy into a table created earlier in the script.
  bool table_copy(Cursor& c) {
    auto target = take_name(c);
    if (!target) return false;
    auto target_texts = texts(*target);
    if (std::find(created_.begin(), created_.end(), target_texts) == created_.end()) return false;
    if (!word_text(target->back()).starts_with("__quarvel_new_")) return false;
    if (!c.is_op_at("(")) return false;
    ++c.p;
    do {
      if (!c.take_word()) return false;
    } while (c.is_op_at(",") && ++c.p);
    if (!c.is_op_at(")")) return false;
    ++c.p;
    if (!c.take_words("SELECT")) return false;
    std::size_t select_end = c.p;
    while (!c.at_end() && !c.is("FROM")) {
      for (auto k : {"SELECT", "UNION", "WITH", "VALUES", "INTO"})
        if (c.is(k)) return false;
      ++c.p;
    }
    if (c.at_end() || c.p < select_end + 1) return false;
    Run selected = c.toks.subspan(select_end, c.p - select_end);
    if (!safe_inner(selected)) return false;
    ++c.p;  // FROM
    auto source = take_name(c);
    return source && c.at_end() && texts(*source) != target_texts;
  }

  std::string_view stmt_;
  Kind engine_;
  const dialects::Rules& rules_;
  std::vector<std::vector<std::string>>& created_;
  std::vector<std::string>& dropped_;
  const Scope& scope_;
};

// Every name a script writes must fit the engine: PostgreSQL would cut a
// longer one short without a word, MySQL refuses it. No keyword is that long,
// so every word is measured.
void check_name_lengths(const std::vector<Tok>& toks, Kind engine) {
  const dialects::Rules& rules = dialects::rules(engine);
  for (const Tok& t : toks) {
    if (t.kind != TokenKind::Word) continue;
    std::string name = word_text(t);
    if (rules.fits(name)) continue;
    constexpr std::size_t kShown = 128;
    if (name.size() > kShown) {
      std::size_t cut = kShown;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      name = name.substr(0, cut) + "…";
    }
    throw Error::db(std::string(kNameRefusal) + name);
  }
}

bool is_marker(const std::vector<Tok>& toks, std::string_view word) {
  return toks.size() == 1 && keyword(toks[0], word);
}

// PRAGMA foreign_keys = ON|OFF, PRAGMA foreign_key_check: what the generator
// wraps SQLite rebuilds in.
bool dropped_pragma(const std::vector<Tok>& t) {
  if (t.size() == 4)
    return keyword(t[0], "PRAGMA") && keyword(t[1], "foreign_keys") && is_op(t[2], "=") &&
           (keyword(t[3], "ON") || keyword(t[3], "OFF"));
  return t.size() == 2 && keyword(t[0], "PRAGMA") && keyword(t[1], "foreign_key_check");
}

// What a PostgreSQL statement names, as the server's parser reads it: every
// function, operator, type, operator class and collation qualified by a
// schema must be qualified by one the drift check compared or by the
// server's own catalog; unqualified, they fall on the apply's search path,
// which holds only those. What the names lead to is judged in the catalog
// before the statements run (apply.cpp).
sql::References names_in_scope(const std::string& text, const Scope& scope) {
  auto names = sql::postgres_statement_names(text);
  if (!names) refuse(kShapeRefusal);
  auto in_scope = [&](const sql::Name& n) {
    return n.schema.empty() || n.schema == "pg_catalog" ||
           std::find(scope.schemas.begin(), scope.schemas.end(), n.schema) != scope.schemas.end();
  };
  for (const auto* list : {&names->functions, &names->operators, &names->types, &names->array_types,
                           &names->opclasses, &names->collations, &names->relations})
    if (!std::all_of(list->begin(), list->end(), in_scope)) refuse(kShapeRefusal);
  return std::move(*names);
}

}  // namespace

bool is_safe_expression(std::string_view text, Kind dialect, bool is_type) {
  const dialects::Rules& rules = dialects::rules(dialect);
  std::string_view quotes = rules.quotes();
  if (is_type) {
    for (char c : text)
      if (!ascii_alnum(static_cast<unsigned char>(c)) &&
          std::string_view("_ (),.'\"[]").find(c) == std::string_view::npos)
        return false;
  }
  const bool bracket_quotes = quotes.find('[') != std::string_view::npos;
  int depth = 0;
  char closer = 0;
  bool comment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    bool has_next = i + 1 < text.size();
    if (comment) {
      if (c == '/' && next == '*') return false;
      if (c == '*' && next == '/') {
        comment = false;
        ++i;
      }
      continue;
    }
    if (closer) {
      if (c == '\\' && rules.backslash_escapes()) return false;
      if (c == closer) {
        if (closer != ']' && has_next && next == closer) {
          ++i;
          continue;
        }
        closer = 0;
      }
      continue;
    }
    if (c == '-' && next == '-') return false;
    if (c == '/' && next == '*') {
      char third = i + 2 < text.size() ? text[i + 2] : '\0';
      if (third == '!' || third == 'M') return false;
      comment = true;
      ++i;
      continue;
    }
    if (quotes.find(c) != std::string_view::npos && c != '\0') {
      closer = c == '[' ? ']' : c;
      continue;
    }
    switch (c) {
      case '$':
        if (dialect == Kind::Postgres) return false;
        break;
      case '`':
        return false;
      case ']':
        if (bracket_quotes) return false;
        break;
      case ';':
      case '#':
      case '\0':
        return false;
      case '(':
        ++depth;
        break;
      case ')':
        if (--depth < 0) return false;
        break;
      default:
        break;
    }
  }
  return depth == 0 && !closer && !comment;
}

void validate_sql_syntax(std::string_view sql, Kind engine) {
  check_control_characters(sql);
  scan_quoting(sql, dialects::rules(engine));
}

Migration migration_statements(std::string_view sql, Kind engine, const Scope& scope, sql::LexMode mode) {
  validate_sql_syntax(sql, engine);
  std::vector<std::string> texts = sql::split_statements(sql, engine, mode);
  Migration out;
  std::vector<std::vector<std::string>> created;
  std::vector<std::string> dropped;
  const dialects::Rules& rules = dialects::rules(engine);
  bool open = false;
  for (std::string& text : texts) {
    std::vector<Tok> toks = tokens_of(text, engine, mode);
    check_name_lengths(toks, engine);
    if (rules.says(dialects::Form::Transaction)) {
      if (is_marker(toks, "BEGIN")) {
        if (open) refuse("Nested migration transaction");
        open = true;
        continue;
      }
      if (is_marker(toks, "COMMIT")) {
        if (!open) refuse("COMMIT without BEGIN");
        out.block_ends.push_back(out.statements.size());
        open = false;
        continue;
      }
    }
    if (rules.says(dialects::Form::PragmaForeignKeys) && dropped_pragma(toks)) continue;
    if (!ShapeCheck(text, engine, created, dropped, scope).admits(toks)) refuse(kShapeRefusal);
    if (engine == Kind::Postgres) out.reach.merge(names_in_scope(text, scope));
    out.statements.push_back(std::move(text));
  }
  if (open) refuse("Unclosed migration transaction");
  out.block_ends.push_back(out.statements.size());
  std::sort(out.block_ends.begin(), out.block_ends.end());
  out.block_ends.erase(std::unique(out.block_ends.begin(), out.block_ends.end()), out.block_ends.end());
  return out;
}

}  // namespace quarvel::migrate
