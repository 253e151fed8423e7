#include "sql/parser.hpp"

#include <set>
#include <string>

#include "sql/grammar.hpp"

namespace quarvel::sql::detail {

namespace {

// Words that never stand as a bare column, table or alias name, so that a
// clause keyword ends the expression or table before it.
const Words& reserved() {
  static const Words words = {"ALL",       "AND",       "AS",        "ASC",    "BETWEEN",       "BY",
                              "CASE",      "COLLATE",   "CROSS",     "DESC",   "DISTINCT",      "DIV",
                              "ELSE",      "END",       "ESCAPE",    "EXCEPT", "EXISTS",        "FETCH",
                              "FILTER",    "FOR",       "FORCE",     "FROM",   "FULL",          "GLOB",
                              "GROUP",     "HAVING",    "IGNORE",    "IN",     "INDEXED",       "INNER",
                              "INTERSECT", "INTO",      "IS",        "ISNULL", "JOIN",          "LATERAL",
                              "LEFT",      "LIKE",      "LIMIT",     "LOCK",   "MATCH",         "MEMBER",
                              "MINUS",     "MOD",       "NATURAL",   "NOT",    "NOTNULL",       "NULL",
                              "NULLS",     "OFFSET",    "ON",        "OR",     "ORDER",         "OUTER",
                              "OVER",      "PARTITION", "PROCEDURE", "REGEXP", "RETURNING",     "RIGHT",
                              "RLIKE",     "ROWS",      "SELECT",    "SOUNDS", "STRAIGHT_JOIN", "TABLE",
                              "THEN",      "UNION",     "USE",       "USING",  "VALUES",        "WHEN",
                              "WHERE",     "WINDOW",    "WITH",      "XOR"};
  return words;
}

// Deep nesting is refused rather than allowed to exhaust the stack.
constexpr int kMaxDepth = 1000;

// Thrown past every point of backtracking: nesting this deep fails the parse.
struct TooDeep {};

class Parser {
 public:
  Parser(std::string_view sql, std::vector<const Token*> toks, const QueryGrammar& g)
      : sql_(sql), toks_(std::move(toks)), g_(g) {}

  Statement statement() {
    Statement st;
    if (starts_query()) {
      query();
      st.query = true;
    } else if (is("WITH")) {
      with_clause();
      if (starts_query()) {
        query_body_after_with();
        st.query = true;
      } else if (is("INSERT") || is("UPDATE") || is("DELETE") || is("REPLACE")) {
        p_ = toks_.size();  // a statement that writes; its grammar does not matter here
      } else {
        fail();
      }
    } else if (any_of(g_.other_statements)) {
      p_ = toks_.size();
    } else {
      fail();
    }
    if (!at_end()) fail();
    st.calls = std::move(calls_);
    st.stored_calls = std::move(stored_calls_);
    st.tables = std::move(tables_);
    return st;
  }

 private:
  [[noreturn]] void fail() { throw ParseFailure{}; }

  struct Depth {
    explicit Depth(int& d) : d_(d) {
      if (++d_ > kMaxDepth) throw TooDeep{};
    }
    ~Depth() { --d_; }
    int& d_;
  };

  bool at_end(std::size_t k = 0) const { return p_ + k >= toks_.size(); }
  const Token* tok(std::size_t k = 0) const { return at_end(k) ? nullptr : toks_[p_ + k]; }
  std::string kw(std::size_t k = 0) const {
    return at_end(k) ? std::string() : keyword(sql_, *toks_[p_ + k]);
  }
  bool is(std::string_view word, std::size_t k = 0) const { return !at_end(k) && kw(k) == word; }
  bool any_of(const Words& words, std::size_t k = 0) const { return !at_end(k) && words.count(kw(k)) != 0; }
  bool accept(std::string_view word) {
    if (!is(word)) return false;
    ++p_;
    return true;
  }
  void expect(std::string_view word) {
    if (!accept(word)) fail();
  }
  bool is_op(std::string_view op, std::size_t k = 0) const {
    const Token* t = tok(k);
    return t && t->kind == TokenKind::Operator && token_text(sql_, *t) == op;
  }
  bool accept_op(std::string_view op) {
    if (!is_op(op)) return false;
    ++p_;
    return true;
  }
  void expect_op(std::string_view op) {
    if (!accept_op(op)) fail();
  }
  bool is_kind(TokenKind k, std::size_t off = 0) const { return tok(off) && tok(off)->kind == k; }

  // A word usable as a name: quoted, or unquoted and not reserved.
  bool is_name(std::size_t k = 0) const {
    const Token* t = tok(k);
    if (!t || t->kind != TokenKind::Word) return false;
    return t->quoted || reserved().count(keyword(sql_, *t)) == 0;
  }
  void name() {
    if (!is_name()) fail();
    ++p_;
  }
  // name(.name)*; answers where it started.
  std::size_t dotted_name() {
    std::size_t start = p_;
    name();
    while (is_op(".") && is_name(1)) p_ += 2;
    return start;
  }

  // The parts of the dotted name from `start` to here, quotes undone.
  std::vector<std::string> parts_from(std::size_t start) const {
    std::vector<std::string> parts;
    for (std::size_t i = start; i < p_; i += 2) parts.push_back(word_name(*toks_[i]));
    return parts;
  }

  std::string word_name(const Token& t) const {
    std::string_view raw = token_text(sql_, t);
    if (!t.quoted || raw.size() < 2) return std::string(raw);
    std::string out;
    char q = raw.front();
    std::string_view inner = raw.substr(1, raw.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
    }
    return out;
  }

  // A call of the dotted name from `start` to here: one unquoted word is a
  // built-in's name (or an unqualified stored routine's), anything else
  // names a stored routine.
  void record_call(std::size_t start) {
    // MySQL reads a built-in's name as a keyword only right before its "(":
    // `count (1)` calls the stored function count of the current database.
    bool glued = !g_.spaced_call_stored || toks_[start]->end == toks_[p_]->begin;
    if (p_ == start + 1 && !toks_[start]->quoted && glued) {
      calls_.emplace_back(token_text(sql_, *toks_[start]));
      return;
    }
    std::string joined;
    for (const auto& part : parts_from(start)) joined += (joined.empty() ? "" : ".") + part;
    stored_calls_.push_back(std::move(joined));
  }

  // "query )" from here, or nothing consumed. Failures are remembered by
  // position so that nested parentheses never make the parse exponential.
  bool try_query_close() {
    if (failed_.count(p_) != 0) return false;
    std::size_t save = p_;
    std::size_t calls = calls_.size(), stored = stored_calls_.size(), tables = tables_.size();
    try {
      query();
      expect_op(")");
      return true;
    } catch (const ParseFailure&) {
      failed_.insert(save);
      p_ = save;
      calls_.resize(calls);
      stored_calls_.resize(stored);
      tables_.resize(tables);
      return false;
    }
  }

  bool starts_query(std::size_t k = 0) const {
    return is("SELECT", k) || is("VALUES", k) || is_op("(", k) || (g_.table_statement && is("TABLE", k));
  }

  // ---- queries ----

  void query() {
    Depth guard(depth_);
    if (is("WITH")) with_clause();
    query_body_after_with();
  }

  void query_body_after_with() {
    query_term();
    while (any_of(g_.set_operators)) {
      ++p_;
      if (!accept("ALL")) accept("DISTINCT");
      query_term();
    }
    order_by();
    limit();
    locking();
  }

  void with_clause() {
    expect("WITH");
    accept("RECURSIVE");
    do {
      name();
      if (accept_op("(")) {
        name_list();
        expect_op(")");
      }
      expect("AS");
      if (g_.cte_materialized) {
        if (accept("NOT")) {
          expect("MATERIALIZED");
        } else {
          accept("MATERIALIZED");
        }
      }
      expect_op("(");
      query();
      expect_op(")");
    } while (accept_op(","));
  }

  void name_list() {
    do name();
    while (accept_op(","));
  }

  void query_term() {
    Depth guard(depth_);
    if (accept_op("(")) {
      query();
      expect_op(")");
    } else if (is("SELECT")) {
      select_core();
    } else if (accept("VALUES")) {
      do {
        if (g_.values_row) accept("ROW");
        expect_op("(");
        expr_list();
        expect_op(")");
      } while (accept_op(","));
    } else if (g_.table_statement && accept("TABLE")) {
      std::size_t start = dotted_name();
      tables_.push_back(parts_from(start));
    } else {
      fail();
    }
  }

  void select_core() {
    expect("SELECT");
    // A modifier followed by a comma is the first item's name instead.
    for (std::size_t n = 0; n < g_.most_select_modifiers && any_of(g_.select_modifiers) && !is_op(",", 1);
         ++n)
      ++p_;
    do select_item();
    while (accept_op(","));
    if (accept("FROM")) table_refs();
    if (accept("WHERE")) expr();
    if (accept("GROUP")) {
      expect("BY");
      do {
        expr();
        if (!accept("ASC")) accept("DESC");
      } while (accept_op(","));
      if (g_.group_rollup && is("WITH") && is("ROLLUP", 1)) p_ += 2;
    }
    if (accept("HAVING")) expr();
    if (accept("WINDOW")) {
      do {
        name();
        expect("AS");
        expect_op("(");
        loose_until_close();
      } while (accept_op(","));
    }
  }

  void select_item() {
    if (accept_op("*")) return;
    if (is_name() && is_op(".", 1) && is_op("*", 2)) {
      p_ += 3;
      return;
    }
    if (is_name() && is_op(".", 1) && is_name(2) && is_op(".", 3) && is_op("*", 4)) {
      p_ += 5;
      return;
    }
    expr();
    alias();
  }

  // [AS] alias
  void alias() {
    if (accept("AS")) {
      if (is_kind(TokenKind::String) || is_kind(TokenKind::Word)) {
        ++p_;
        return;
      }
      fail();
    }
    if (is_name() || is_kind(TokenKind::String)) ++p_;
  }

  void table_refs() {
    do table_ref();
    while (accept_op(","));
  }

  void table_ref() {
    Depth guard(depth_);
    table_primary();
    for (;;) {
      if (is("STRAIGHT_JOIN")) {
        ++p_;
      } else {
        std::size_t save = p_;
        accept("NATURAL");
        if (accept("LEFT") || accept("RIGHT") || accept("FULL")) {
          accept("OUTER");
        } else if (!accept("INNER")) {
          accept("CROSS");
        }
        if (!accept("JOIN")) {
          p_ = save;
          return;
        }
      }
      table_primary();
      if (accept("ON")) {
        expr();
      } else if (accept("USING")) {
        expect_op("(");
        name_list();
        expect_op(")");
      }
    }
  }

  void table_primary() {
    Depth guard(depth_);
    if (g_.lateral && accept("LATERAL")) {
      expect_op("(");
      query();
      expect_op(")");
      derived_alias();
      return;
    }
    if (accept_op("(")) {
      if (try_query_close()) {
        derived_alias();
        return;
      }
      table_refs();
      expect_op(")");
      return;
    }
    std::size_t start = dotted_name();
    if (is_op("(")) {
      // A table-valued function: json_each(x), pragma_table_info('t'), JSON_TABLE(...).
      record_call(start);
      bool json_table = p_ == start + 1 && keyword(sql_, *toks_[start]) == "JSON_TABLE";
      ++p_;
      loose_until(")", json_table);
      alias();
      return;
    }
    tables_.push_back(parts_from(start));
    if (g_.partition_select && accept("PARTITION")) {
      expect_op("(");
      name_list();
      expect_op(")");
    }
    if (g_.system_time && is("FOR") && is("SYSTEM_TIME", 1)) system_time();
    alias();
    if (g_.index_hints) index_hints();
    if (g_.indexed_by) {
      if (accept("INDEXED")) {
        expect("BY");
        name();
      } else if (is("NOT") && is("INDEXED", 1)) {
        p_ += 2;
      }
    }
  }

  void derived_alias() {
    alias();
    if (accept_op("(")) {
      name_list();
      expect_op(")");
    }
  }

  // MariaDB's system-versioned tables: FOR SYSTEM_TIME AS OF / BETWEEN / FROM / ALL.
  void system_time() {
    p_ += 2;
    if (accept("ALL")) return;
    if (accept("AS")) {
      expect("OF");
      if (!accept("TIMESTAMP")) accept("TRANSACTION");
      bitexpr();
    } else if (accept("BETWEEN")) {
      bitexpr();
      expect("AND");
      bitexpr();
    } else if (accept("FROM")) {
      bitexpr();
      expect("TO");
      bitexpr();
    } else {
      fail();
    }
  }

  void index_hints() {
    while (is("USE") || is("IGNORE") || is("FORCE")) {
      ++p_;
      if (!accept("INDEX")) expect("KEY");
      if (accept("FOR")) {
        if (accept("ORDER") || accept("GROUP")) {
          expect("BY");
        } else {
          expect("JOIN");
        }
      }
      expect_op("(");
      if (!is_op(")")) name_list();
      expect_op(")");
      accept_op(",");
    }
  }

  void order_by() {
    if (!accept("ORDER")) return;
    expect("BY");
    do {
      expr();
      if (!accept("ASC")) accept("DESC");
      if (accept("NULLS")) {
        if (!accept("FIRST")) expect("LAST");
      }
    } while (accept_op(","));
  }

  void limit() {
    if (accept("LIMIT")) {
      expr();
      if (accept("OFFSET") || accept_op(",")) expr();
      if (g_.rows_examined && accept("ROWS")) {
        expect("EXAMINED");
        expr();
      }
    }
    if (!g_.offset_fetch) return;
    if (accept("OFFSET")) {
      expr();
      if (!accept("ROW")) accept("ROWS");
    }
    if (accept("FETCH")) {
      if (!accept("FIRST")) expect("NEXT");
      if (!is("ROW") && !is("ROWS")) expr();
      if (!accept("ROW")) expect("ROWS");
      if (!accept("ONLY")) {
        expect("WITH");
        expect("TIES");
      }
    }
  }

  void locking() {
    if (!g_.locking) return;
    for (;;) {
      if (is("LOCK") && is("IN", 1)) {
        p_ += 2;
        expect("SHARE");
        expect("MODE");
      } else if (accept("FOR")) {
        if (!accept("UPDATE")) expect("SHARE");
        if (accept("OF")) name_list();
        if (accept("NOWAIT")) {
        } else if (accept("SKIP")) {
          expect("LOCKED");
        } else if (accept("WAIT")) {
          expr();
        }
      } else {
        return;
      }
    }
  }

  // ---- expressions ----

  void expr_list() {
    do expr();
    while (accept_op(","));
  }

  void expr() {
    Depth guard(depth_);
    not_expr();
    for (;;) {
      if (accept("OR") || accept("AND") || accept("XOR") || accept_op("&&") ||
          (g_.pipes_or && accept_op("||"))) {
        not_expr();
      } else {
        return;
      }
    }
  }

  void not_expr() {
    Depth guard(depth_);
    if (accept("NOT") || (g_.bang_not && accept_op("!"))) {
      not_expr();
      return;
    }
    predicate();
  }

  static bool comparison(std::string_view op) {
    return op == "=" || op == "==" || op == "<=>" || op == "<>" || op == "!=" || op == "<" || op == "<=" ||
           op == ">" || op == ">=";
  }

  void predicate() {
    bitexpr();
    for (;;) {
      const Token* t = tok();
      if (!t) return;
      if (t->kind == TokenKind::Operator && comparison(token_text(sql_, *t))) {
        ++p_;
        if ((is("ANY") || is("SOME") || is("ALL")) && is_op("(", 1)) {
          p_ += 2;
          query();
          expect_op(")");
        } else {
          bitexpr();
        }
        continue;
      }
      if (accept("IS")) {
        accept("NOT");
        if (accept("NULL") || accept("TRUE") || accept("FALSE") || accept("UNKNOWN")) continue;
        if (accept("DISTINCT")) {
          expect("FROM");
          bitexpr();
          continue;
        }
        if (g_.is_any_value) {
          bitexpr();
          continue;
        }
        fail();
      }
      if (g_.postfix_null && (accept("ISNULL") || accept("NOTNULL"))) continue;
      if (g_.postfix_null && is("NOT") && is("NULL", 1)) {
        p_ += 2;
        continue;
      }
      if (g_.sounds_like && is("SOUNDS") && is("LIKE", 1)) {
        p_ += 2;
        bitexpr();
        continue;
      }
      if (g_.member_of && is("MEMBER") && is("OF", 1)) {
        p_ += 2;
        expect_op("(");
        expr();
        expect_op(")");
        continue;
      }
      std::size_t save = p_;
      bool negated = accept("NOT");
      if (accept("LIKE") || accept("GLOB") || accept("REGEXP") || accept("RLIKE") || accept("MATCH")) {
        bitexpr();
        if (accept("ESCAPE")) bitexpr();
        continue;
      }
      if (accept("BETWEEN")) {
        bitexpr();
        expect("AND");
        bitexpr();
        continue;
      }
      if (accept("IN")) {
        in_tail();
        continue;
      }
      if (negated) p_ = save;
      return;
    }
  }

  void in_tail() {
    if (accept_op("(")) {
      if (accept_op(")")) return;
      // A query, (query) ..., or a list of values.
      if ((starts_query() || is("WITH")) && try_query_close()) return;
      expr_list();
      expect_op(")");
      return;
    }
    if (g_.in_table) {
      dotted_name();
      if (accept_op("(")) loose_until_close();
      return;
    }
    fail();
  }

  bool binary_op(std::string_view op) const {
    return op == "|" || op == "&" || op == "<<" || op == ">>" || op == "+" || op == "-" || op == "*" ||
           op == "/" || op == "%" || op == "^" || op == "||" || op == "->" || op == "->>" ||
           g_.binary_operators.count(op) != 0;
  }

  void bitexpr() {
    Depth guard(depth_);
    unary();
    for (;;) {
      const Token* t = tok();
      if (t && t->kind == TokenKind::Operator && binary_op(token_text(sql_, *t))) {
        ++p_;
        unary();
      } else if (any_of(g_.binary_words)) {
        ++p_;
        unary();
      } else {
        return;
      }
    }
  }

  void unary() {
    Depth guard(depth_);
    if (accept_op("-") || accept_op("+") || accept_op("~") || (g_.bang_not && accept_op("!"))) {
      unary();
      return;
    }
    if (any_of(g_.unary_words)) {
      ++p_;
      unary();
      return;
    }
    primary();
    while (accept("COLLATE")) {
      if (!is_kind(TokenKind::Word) && !is_kind(TokenKind::String)) fail();
      ++p_;
    }
  }

  void primary() {
    Depth guard(depth_);
    const Token* t = tok();
    if (!t) fail();
    switch (t->kind) {
      case TokenKind::Number:
      case TokenKind::Parameter:
        ++p_;
        return;
      case TokenKind::String:
        ++p_;
        if (g_.adjacent_strings)
          while (is_kind(TokenKind::String)) ++p_;  // 'a' 'b' is one literal
        return;
      case TokenKind::Operator:
        break;
      case TokenKind::Word:
        word_primary();
        return;
      default:
        fail();
    }
    std::string_view op = token_text(sql_, *t);
    if (op == "\\N") {
      ++p_;
      return;
    }
    if (g_.variables && (op == "@" || op == "@@")) {
      ++p_;
      if (op == "@@" && is_name() && is_op(".", 1)) p_ += 2;
      if (!is_kind(TokenKind::Word) && !is_kind(TokenKind::String)) fail();
      ++p_;
      return;
    }
    if (op == "{") {
      // ODBC escapes: {d '2001-01-01'}, {fn NOW()}.
      ++p_;
      loose_until("}");
      return;
    }
    if (op == "(") {
      ++p_;
      if ((starts_query() || is("WITH")) && try_query_close()) return;
      expr_list();
      expect_op(")");
      return;
    }
    fail();
  }

  void word_primary() {
    const Token* t = tok();
    std::string k = keyword(sql_, *t);
    if (k == "NULL" || k == "TRUE" || k == "FALSE") {
      ++p_;
      return;
    }
    if (k == "CASE") {
      ++p_;
      if (!is("WHEN")) expr();
      if (!is("WHEN")) fail();
      while (accept("WHEN")) {
        expr();
        expect("THEN");
        expr();
      }
      if (accept("ELSE")) expr();
      expect("END");
      return;
    }
    if (k == "EXISTS") {
      ++p_;
      expect_op("(");
      query();
      expect_op(")");
      return;
    }
    if (g_.interval && k == "INTERVAL" && !is_op("(", 1)) {
      ++p_;
      expr();
      if (!is_kind(TokenKind::Word)) fail();
      ++p_;
      return;
    }
    if (g_.match_against && k == "MATCH" && is_op("(", 1)) {
      p_ += 2;
      loose_until_close();
      expect("AGAINST");
      expect_op("(");
      loose_until_close();
      return;
    }
    if ((k == "DATE" || k == "TIME" || k == "TIMESTAMP") && is_kind(TokenKind::String, 1)) {
      p_ += 2;
      return;
    }
    // A character-set introducer: _utf8mb4'text'.
    if (g_.charset_introducers && !t->quoted && token_text(sql_, *t).starts_with("_") &&
        is_kind(TokenKind::String, 1)) {
      p_ += 2;
      return;
    }
    // Function names may be reserved words: LEFT(s, 2), REPLACE(...), IF(...).
    if (!t->quoted && is_op("(", 1)) {
      if (k == "SELECT" || k == "FROM" || k == "WHERE") fail();
      ++p_;
      record_call(p_ - 1);
      ++p_;
      loose_until_close();
      function_tail();
      return;
    }
    std::size_t start = dotted_name();
    if (is_op("(")) {
      record_call(start);
      ++p_;
      loose_until_close();
      function_tail();
    }
  }

  void function_tail() {
    if (is("FILTER") && is_op("(", 1)) {
      p_ += 2;
      expect("WHERE");
      expr();
      expect_op(")");
    }
    if (is("WITHIN") && is("GROUP", 1)) {
      p_ += 2;
      expect_op("(");
      loose_until_close();
    }
    if (accept("OVER")) {
      if (accept_op("(")) {
        loose_until_close();
      } else {
        name();
      }
    }
  }

  // Everything up to the ")" that closes an already-opened "(": function
  // arguments, window specifications, casts. Nested groups that hold a query
  // are parsed as queries.
  void loose_until_close() { loose_until(")"); }

  // `json_table`: inside JSON_TABLE's arguments, where COLUMNS opens a list.
  void loose_until(std::string_view close, bool json_table = false) {
    Depth guard(depth_);
    for (;;) {
      if (at_end()) fail();
      if (accept_op(close)) return;
      if (accept_op("(")) {
        if (!((starts_query() || is("WITH")) && try_query_close())) loose_until(")", json_table);
        continue;
      }
      if (accept_op("{")) {
        loose_until("}");
        continue;
      }
      if (is_op(")") || is_op("}")) fail();
      if (is_kind(TokenKind::Word) && loose_call(json_table)) continue;
      ++p_;
    }
  }

  // A word that calls a function inside text read loosely (arguments, window
  // and type specifications): recorded, and the name passed. Not calls: a
  // keyword that opens a group (IN (…), AND (…), EXISTS (…), a subquery's
  // ANY (…)), and a word right after a closing parenthesis, where only an
  // infix keyword stands (OVER (…), AGAINST (…)).
  bool loose_call(bool json_table) {
    static const Words grouping = {"AND",    "OR",        "XOR",      "NOT",  "IN",     "LIKE",    "REGEXP",
                                   "RLIKE",  "IS",        "DIV",      "WHEN", "THEN",   "ELSE",    "CASE",
                                   "BY",     "ON",        "OF",       "AS",   "FROM",   "USING",   "FOR",
                                   "WHERE",  "SELECT",    "DISTINCT", "ALL",  "EXISTS", "BETWEEN", "VALUES",
                                   "ESCAPE", "PARTITION", "ORDER"};
    std::size_t start = p_;
    if (!is_op("(", 1) && !(is_op(".", 1) && is_name(2))) return false;
    if (p_ > 0 && toks_[p_ - 1]->kind == TokenKind::Operator && token_text(sql_, *toks_[p_ - 1]) == ")")
      return false;
    std::string k = kw();
    if (!tok()->quoted && grouping.count(k) != 0) return false;
    if (!tok()->quoted && (k == "ANY" || k == "SOME") && (is("SELECT", 2) || is("WITH", 2))) return false;
    if (!tok()->quoted && json_table && k == "COLUMNS") return false;
    std::size_t end = p_ + 1;
    while (end + 1 < toks_.size() && toks_[end]->kind == TokenKind::Operator &&
           token_text(sql_, *toks_[end]) == "." && toks_[end + 1]->kind == TokenKind::Word)
      end += 2;
    if (end >= toks_.size() ||
        !(toks_[end]->kind == TokenKind::Operator && token_text(sql_, *toks_[end]) == "("))
      return false;
    p_ = end;
    record_call(start);
    return true;
  }

  std::string_view sql_;
  std::vector<const Token*> toks_;
  const QueryGrammar& g_;
  std::size_t p_ = 0;
  int depth_ = 0;
  std::set<std::size_t> failed_;
  std::vector<std::string> calls_;
  std::vector<std::string> stored_calls_;
  std::vector<std::vector<std::string>> tables_;
};

}  // namespace

std::vector<Statement> parse_statements(std::string_view sql, const std::vector<Token>& tokens,
                                        Dialect dialect) {
  const QueryGrammar* grammar_of = grammar(dialect).queries;
  if (grammar_of == nullptr) throw ParseFailure{};
  std::vector<Statement> out;
  std::vector<const Token*> current;
  auto flush = [&] {
    if (current.empty()) return;
    Parser parser(sql, std::move(current), *grammar_of);
    try {
      out.push_back(parser.statement());
    } catch (const TooDeep&) {
      throw ParseFailure{};
    }
    current = {};
  };
  for (const Token& t : tokens) {
    if (is_trivia(t.kind)) continue;
    if (t.kind == TokenKind::Semicolon) {
      flush();
    } else {
      current.push_back(&t);
    }
  }
  flush();
  return out;
}

}  // namespace quarvel::sql::detail
