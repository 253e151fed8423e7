/*
 * Tokenizes a stored SQL text once with its engine's lexer, drops blanks and comments, and matches
 * every parenthesis up front so that later walks can jump over groups. The constructor fills list
 * and closes. closing, parts and between then work on indices into list, and span, between and
 * name read the original text, which must outlive the object. An opening parenthesis that is never
 * closed keeps size() as its entry in closes.
 */
#include "dialects/text_tokens.hpp"

#include "base/utf8.hpp"

namespace quarvel::dialects {

TextTokens::TextTokens(std::string_view t, sql::Dialect dialect)
    : text(t), list(sql::sql_token_offsets(t, dialect, {.trivia = false})) {
  // Removes any trivia token that still arrives, so that neighbouring indices are neighbouring
  // words and operators.
  std::erase_if(list, [](const sql::Token& token) { return sql::is_trivia(token.kind); });
  // Every entry starts at size(), meaning unclosed. A stack of open indices pairs each ")" with
  // the latest "(", and a ")" met with an empty stack is passed over.
  closes.assign(list.size(), list.size());
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (is_op(i, "(")) {
      open.push_back(i);
    } else if (is_op(i, ")") && !open.empty()) {
      closes[open.back()] = i;
      open.pop_back();
    }
  }
}

std::size_t TextTokens::closing(std::size_t open) const {
  if (is_op(open, "(")) return closes[open];
  // Not at a parenthesis: counted from here, as a group's end always was.
  int depth = 0;
  for (std::size_t i = open; i < list.size(); ++i) {
    if (is_op(i, "(")) ++depth;
    // Starting away from "(", depth first counts whatever it meets from the start token. The ")"
    // returned is the one that brings depth back to zero after some "(" has raised it.
    if (is_op(i, ")") && --depth == 0) return i;
  }
  return list.size();
}

std::string_view TextTokens::span(std::size_t first, std::size_t last) const {
  return text.substr(list[first].begin, list[last].end - list[first].begin);
}

std::string_view TextTokens::between(std::size_t open, std::size_t close) const {
  // Runs from the end of the opening token to the start of the closing one, so for "( a, b )" it
  // gives "a, b".
  return trim_ascii_space(text.substr(list[open].end, list[close].begin - list[open].end));
}

std::string TextTokens::name(std::size_t i) const {
  std::string_view t = sql::token_text(text, list[i]);
  // An unquoted token, or one too short to hold two quotes, is returned as written.
  if (t.size() < 2 || std::string_view("\"'`[").find(t.front()) == std::string_view::npos)
    return std::string(t);
  char close = t.front() == '[' ? ']' : t.front();
  std::string out;
  for (std::size_t k = 1; k + 1 < t.size(); ++k) {
    out += t[k];
    // A doubled quote collapses to one for ', " and `, but not when the pair is the closing quote.
    // Inside [...] a "]" is copied as is. For "a""b" the result is a"b.
    if (close != ']' && t[k] == close && k + 2 < t.size() && t[k + 1] == close) ++k;
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> TextTokens::parts(std::size_t open) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t close = closing(open);
  if (close >= size()) return out;
  std::size_t start = open + 1;
  for (std::size_t i = open + 1; i < close; ++i) {
    // An inner group closes before this one does: stepped over whole.
    if (is_op(i, "(")) {
      // Jumps straight to the inner group's closing through closes, so a comma inside that group
      // is not taken as a separator.
      i = closes[i];
    } else if (is_op(i, ",")) {
      // An empty part, such as one between two adjacent commas, is left out.
      if (i > start) out.emplace_back(start, i);
      start = i + 1;
    }
  }
  if (close > start) out.emplace_back(start, close);
  return out;
}

}  // namespace quarvel::dialects
