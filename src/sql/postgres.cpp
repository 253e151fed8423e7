// PostgreSQL's SQL: the server's own scanner and parser read it, from the
// parser library; no query grammar of ours stands in for them.
#include <pg_query.h>
#include <pg_query/pg_query.pb-c.h>

#include <memory>
#include <string>

#include "sql/grammar.hpp"
#include "sql/lexer.hpp"

namespace quarvel::sql::postgres {

namespace {

using detail::LexFailure;

// The server's own scanner reports comments but not the blanks between
// tokens; those gaps become space tokens.
std::vector<Token> scanned(const std::string& text) {
  PgQueryScanResult result = pg_query_scan(text.c_str());
  std::unique_ptr<PgQueryScanResult, void (*)(PgQueryScanResult*)> guard(
      &result, [](PgQueryScanResult* r) { pg_query_free_scan_result(*r); });
  if (result.error) throw LexFailure{};
  PgQuery__ScanResult* scan = pg_query__scan_result__unpack(
      nullptr, result.pbuf.len, reinterpret_cast<const uint8_t*>(result.pbuf.data));
  if (!scan) throw LexFailure{};
  std::unique_ptr<PgQuery__ScanResult, void (*)(PgQuery__ScanResult*)> scan_guard(
      scan, [](PgQuery__ScanResult* r) { pg_query__scan_result__free_unpacked(r, nullptr); });

  std::vector<Token> out;
  out.reserve(scan->n_tokens * 2 + 1);
  std::size_t pos = 0;
  // Only blanks may lie between the scanner's tokens; anything else means a
  // span was misreported, and the text is refused rather than mislabelled.
  auto gap = [&](std::size_t upto) {
    if (upto <= pos) return;
    for (std::size_t i = pos; i < upto; ++i) {
      char c = text[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') throw LexFailure{};
    }
    out.push_back(Token{TokenKind::Space, false, pos, upto, {}, {}});
  };
  // The scanner reports a unicode-escaped name or string (U&"..", U&'..')
  // with a short span; its real end is its closing quote.
  auto quoted_end = [&](std::size_t b) {
    char q = text[b + 2];
    for (std::size_t i = b + 3; i < text.size(); ++i) {
      if (text[i] != q) continue;
      if (i + 1 < text.size() && text[i + 1] == q) {
        ++i;
        continue;
      }
      return i + 1;
    }
    throw LexFailure{};
  };
  for (std::size_t k = 0; k < scan->n_tokens; ++k) {
    const PgQuery__ScanToken* t = scan->tokens[k];
    auto b = static_cast<std::size_t>(t->start);
    auto e = static_cast<std::size_t>(t->end);
    if (b < pos || e < b || e > text.size()) throw LexFailure{};
    if ((t->token == PG_QUERY__TOKEN__UIDENT || t->token == PG_QUERY__TOKEN__USCONST) &&
        b + 2 < text.size() && text[b + 1] == '&')
      e = quoted_end(b);
    gap(b);
    TokenKind kind = TokenKind::Operator;
    bool quoted = false;
    switch (t->token) {
      case PG_QUERY__TOKEN__IDENT:
      case PG_QUERY__TOKEN__UIDENT:
        kind = TokenKind::Word;
        quoted = text[b] == '"' || t->token == PG_QUERY__TOKEN__UIDENT;
        break;
      case PG_QUERY__TOKEN__SQL_COMMENT:
        kind = TokenKind::LineComment;
        break;
      case PG_QUERY__TOKEN__C_COMMENT:
        kind = TokenKind::BlockComment;
        break;
      case PG_QUERY__TOKEN__ASCII_59:
        kind = TokenKind::Semicolon;
        break;
      case PG_QUERY__TOKEN__ICONST:
      case PG_QUERY__TOKEN__FCONST:
        kind = TokenKind::Number;
        break;
      case PG_QUERY__TOKEN__SCONST:
      case PG_QUERY__TOKEN__USCONST:
      case PG_QUERY__TOKEN__BCONST:
      case PG_QUERY__TOKEN__XCONST:
        kind = TokenKind::String;
        break;
      case PG_QUERY__TOKEN__PARAM:
        kind = TokenKind::Parameter;
        break;
      default:
        if (t->keyword_kind != PG_QUERY__KEYWORD_KIND__NO_KEYWORD) kind = TokenKind::Word;
        break;
    }
    out.push_back(Token{kind, quoted, b, e, {}, {}});
    pos = e;
  }
  gap(text.size());
  return out;
}

std::vector<Token> tokens(std::string_view sql, LexMode) { return scanned(std::string(sql)); }

}  // namespace

const Grammar& grammar() {
  static const Grammar g{tokens, nullptr};
  return g;
}

}  // namespace quarvel::sql::postgres
