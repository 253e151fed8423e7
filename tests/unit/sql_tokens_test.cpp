/*
 * Tests the SQL front end for the three dialects. sql_tokens and sql_token_offsets lex text the
 * way each server would, and split_statements and sole_statement cut scripts into statements from
 * those tokens. validate admits only a single read-only query and returns the names the catalog
 * must then check, and postgres_function reads a PostgreSQL function's definition the same way.
 * The helpers turn a Db Error into its message and tokens into short kind:text strings, so each
 * expectation fits in one table row. A SQLite library check and a seeded random sweep tie the
 * lexers to the library and to arbitrary input.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "connections/profiles.hpp"
#include "sql/postgres_reach.hpp"
#include "sql/statements.hpp"
#include "sql/tokens.hpp"

using namespace quarvel;
using quarvel::connections::Kind;
using sql::TokenKind;

namespace {

// Every dialect; tests loop over it where a rule must hold for all three.
const Kind kAll[] = {Kind::Postgres, Kind::Mysql, Kind::Sqlite};

std::string name(Kind k) { return std::string(connections::kind_name(k)); }

// The refusal text, or "" when the call succeeds.
template <class F>
std::string refusal(F&& f) {
  // Only Error is caught, and its kind must be Db. Any other exception escapes and fails the test,
  // so a refusal of the wrong sort is never taken for the expected message.
  try {
    f();
    return "";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Db);
    return e.message();
  }
}

// A default LexMode has MySQL backslash escapes on and ANSI quotes off, as the backslash and
// double-quote tests below show.
std::string validation(std::string_view text, Kind k, sql::LexMode mode = {}) {
  return refusal([&] { sql::validate(text, k, mode); });
}

// "kind:text" for every token that is not blank, for compact expectations.
std::vector<std::string> shape(std::string_view text, Kind k, sql::LexMode mode = {}) {
  std::vector<std::string> out;
  for (const auto& t : sql::sql_tokens(text, k, mode)) {
    // Blanks are left out so expectations list only tokens that carry text; comments stay, tagged
    // lc and bc.
    if (t.kind == TokenKind::Space) continue;
    const char* tag = "";
    switch (t.kind) {
      case TokenKind::Word:
        // A quoted word, such as a name in double quotes, backticks or brackets, is q; a bare one
        // is w.
        tag = t.quoted ? "q" : "w";
        break;
      case TokenKind::LineComment:
        tag = "lc";
        break;
      case TokenKind::BlockComment:
        tag = "bc";
        break;
      case TokenKind::Semicolon:
        tag = ";";
        break;
      case TokenKind::Number:
        tag = "n";
        break;
      case TokenKind::String:
        tag = "s";
        break;
      case TokenKind::Parameter:
        tag = "p";
        break;
      case TokenKind::Operator:
        tag = "o";
        break;
      // Unreachable after the continue above; listed so the switch names every kind.
      case TokenKind::Space:
        break;
    }
    // token_text slices the source by the token's byte offsets.
    out.push_back(std::string(tag) + ":" + std::string(sql::token_text(text, t)));
  }
  return out;
}

using Shape = std::vector<std::string>;

}  // namespace

TEST(SqlTokens, PositionsCountCharactersAndLineFeeds) {
  // "é" is two bytes and "𝄞" four; a carriage return advances the column.
  std::string text = "SELECT 'é𝄞',\r\n  \"名前\"";
  for (Kind k : kAll) {
    auto tokens = sql::sql_tokens(text, k);
    std::vector<const sql::Token*> solid;
    for (const auto& t : tokens)
      if (!sql::is_trivia(t.kind)) solid.push_back(&t);
    // Four tokens that are not trivia: SELECT, the string, the comma and the quoted name.
    ASSERT_EQ(solid.size(), 4u) << name(k);
    EXPECT_EQ(solid[1]->start, (sql::Position{1, 8})) << name(k);
    EXPECT_EQ(solid[1]->stop, (sql::Position{1, 12})) << name(k);
    EXPECT_EQ(solid[2]->start, (sql::Position{1, 12})) << name(k);
    EXPECT_EQ(solid[3]->start, (sql::Position{2, 3})) << name(k);
    EXPECT_EQ(solid[3]->stop, (sql::Position{2, 7})) << name(k);
    EXPECT_EQ(sql::token_text(text, *solid[3]), "\"名前\"");
    // Tokens cover the text without gaps.
    std::size_t pos = 0;
    for (const auto& t : tokens) {
      // begin and end are byte offsets, unlike the character columns above.
      EXPECT_EQ(t.begin, pos);
      pos = t.end;
    }
    EXPECT_EQ(pos, text.size());
  }
}

// The tokens without their places are the same tokens, refused alike.
TEST(SqlTokens, OffsetsOnlyAreTheSameTokens) {
  // The texts mix comments, multibyte text and a parameter; the empty text must give lists of
  // equal size from both calls.
  const std::string texts[] = {"SELECT 'é𝄞',\r\n  \"名前\" -- x\n/* y */ FROM t WHERE a = ?;",
                               "CREATE TABLE t (a TEXT COLLATE nocase, CHECK (a <> ''))", ""};
  for (Kind k : kAll) {
    for (const std::string& text : texts) {
      auto placed = sql::sql_tokens(text, k);
      auto offsets = sql::sql_token_offsets(text, k);
      // The offsets-only call must give the same count, kinds, quoting and byte ranges as the full
      // lexer.
      ASSERT_EQ(offsets.size(), placed.size()) << name(k) << text;
      for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(offsets[i].kind, placed[i].kind) << name(k) << text;
        EXPECT_EQ(offsets[i].quoted, placed[i].quoted) << name(k) << text;
        EXPECT_EQ(offsets[i].begin, placed[i].begin) << name(k) << text;
        EXPECT_EQ(offsets[i].end, placed[i].end) << name(k) << text;
      }
      // Asked without blanks and comments: the others, unchanged, whether or
      // not the dialect's lexer leaves them out itself.
      std::erase_if(offsets, [](const sql::Token& t) { return sql::is_trivia(t.kind); });
      auto solid = sql::sql_token_offsets(text, k, {.trivia = false});
      std::erase_if(solid, [](const sql::Token& t) { return sql::is_trivia(t.kind); });
      ASSERT_EQ(solid.size(), offsets.size()) << name(k) << text;
      for (std::size_t i = 0; i < solid.size(); ++i) {
        EXPECT_EQ(solid[i].kind, offsets[i].kind) << name(k) << text;
        EXPECT_EQ(solid[i].begin, offsets[i].begin) << name(k) << text;
        EXPECT_EQ(solid[i].end, offsets[i].end) << name(k) << text;
      }
    }
    // Each bad text is refused by both calls, with or without trivia. The texts are an unclosed
    // string, a NUL (kept by the length form of the constructor, where a plain literal would
    // stop), a byte 0xff, and an unclosed string after a comment.
    for (std::string bad : {std::string("SELECT 'open"), std::string("SELECT 1\0", 9),
                            std::string("SELECT '\xff'"), std::string("SELECT 1 /* x */ 'open")}) {
      EXPECT_EQ(refusal([&] { sql::sql_token_offsets(bad, k); }), "Invalid SQL") << name(k);
      EXPECT_EQ(refusal([&] { sql::sql_token_offsets(bad, k, {.trivia = false}); }), "Invalid SQL")
          << name(k);
    }
  }
}

TEST(SqlTokens, EachDialectFollowsItsServersLexicalRules) {
  struct Case {
    Kind kind;
    std::string text;
    Shape expected;
  };
  // In PostgreSQL a block comment ends only when its nesting closes, and # is an operator. In
  // MySQL '1--1' gives two minus operators because no blank follows '--', while a '--' at the very
  // end of the text is a comment.
  std::vector<Case> cases = {
      // PostgreSQL: nested comments, dollar quotes, E'' escapes, U&"" identifiers.
      {Kind::Postgres, "SELECT /* a /* b */ into */ 1", {"w:SELECT", "bc:/* a /* b */ into */", "n:1"}},
      {Kind::Postgres, "SELECT $q$ ; into $q$, $$x$$", {"w:SELECT", "s:$q$ ; into $q$", "o:,", "s:$$x$$"}},
      {Kind::Postgres, "SELECT E'a\\' into', 'b\\'", {"w:SELECT", "s:E'a\\' into'", "o:,", "s:'b\\'"}},
      {Kind::Postgres,
       "SELECT U&\"d\\0061t\", \"into\", $1, U&'x' UESCAPE '!'",
       {"w:SELECT", "q:U&\"d\\0061t\"", "o:,", "q:\"into\"", "o:,", "p:$1", "o:,", "s:U&'x'", "w:UESCAPE",
        "s:'!'"}},
      {Kind::Postgres, "SELECT 1 --c\n;#", {"w:SELECT", "n:1", "lc:--c", ";:;", "o:#"}},
      // MySQL: "--" needs a blank or control character after it; # comments;
      // backslash escapes; a number glued to letters.
      {Kind::Mysql, "SELECT 1--1", {"w:SELECT", "n:1", "o:-", "o:-", "n:1"}},
      {Kind::Mysql, "SELECT 1 --\tx\n, 2 # y", {"w:SELECT", "n:1", "lc:--\tx", "o:,", "n:2", "lc:# y"}},
      {Kind::Mysql, "SELECT 1 --", {"w:SELECT", "n:1", "lc:--"}},
      {Kind::Mysql, "SELECT 'a\\' into', \"b\"\"c\"", {"w:SELECT", "s:'a\\' into'", "o:,", "s:\"b\"\"c\""}},
      {Kind::Mysql,
       "SELECT 1e5into, 1.5e-3x, 12abc, 0x1Fg, 0x1F",
       {"w:SELECT", "n:1e5", "w:into", "o:,", "n:1.5e-3", "w:x", "o:,", "w:12abc", "o:,", "w:0x1Fg", "o:,",
        "n:0x1F"}},
      {Kind::Mysql,
       "SELECT t.1e5, `a``b`.c, \\N",
       {"w:SELECT", "w:t", "o:.", "w:1e5", "o:,", "q:`a``b`", "o:.", "w:c", "o:,", "o:\\N"}},
      // After a quoted name the same ".1e5" is a number, and a word follows it.
      {Kind::Mysql, "SELECT `t`.1e5into", {"w:SELECT", "q:`t`", "n:.1e5", "w:into"}},
      {Kind::Mysql,
       "SELECT 1.e3, 5.x, 1e+x, 0x41g, 0b12, \\Nabc",
       {"w:SELECT", "n:1.e3", "o:,", "n:5.", "w:x", "o:,", "w:1e", "o:+", "w:x", "o:,", "w:0x41g", "o:,",
        "w:0b12", "o:,", "o:\\N", "w:abc"}},
      {Kind::Mysql,
       "SELECT X'4F', b'01', N'x', _utf8mb4'y', @a, @@session.x",
       {"w:SELECT", "s:X'4F'", "o:,", "s:b'01'", "o:,", "s:N'x'", "o:,", "w:_utf8mb4", "s:'y'", "o:,", "o:@",
        "w:a", "o:,", "o:@@", "w:session", "o:.", "w:x"}},
      {Kind::Mysql, "SELECT /* /* */ 1", {"w:SELECT", "bc:/* /* */", "n:1"}},
      // A non-ASCII space is an identifier character to the server.
      {Kind::Mysql, "SELECT\u3000into", {"w:SELECT\u3000into"}},
      // SQLite: brackets and backticks quote names, comments run to the end,
      // Tcl variables may hold a semicolon, a byte-order mark is a blank.
      {Kind::Sqlite,
       "SELECT [a;b], `c`, \"d\", 'e'",
       {"w:SELECT", "q:[a;b]", "o:,", "q:`c`", "o:,", "q:\"d\"", "o:,", "s:'e'"}},
      {Kind::Sqlite,
       "SELECT $a(;x), :b, @c, ?2, ?, x'0aFF'",
       {"w:SELECT", "p:$a(;x)", "o:,", "p::b", "o:,", "p:@c", "o:,", "p:?2", "o:,", "p:?", "o:,",
        "s:x'0aFF'"}},
      {Kind::Sqlite, "SELECT 1--x\n/* open", {"w:SELECT", "n:1", "lc:--x", "bc:/* open"}},
      {Kind::Sqlite,
       "SELECT \xEF\xBB\xBF"
       "1_000, .5e+2, a->>'$.b'",
       {"w:SELECT", "n:1_000", "o:,", "n:.5e+2", "o:,", "w:a", "o:->>", "s:'$.b'"}},
  };
  // A MySQL number with an exponent ends before the letters that follow it, so '1e5into' is a
  // number and a word. Digits followed by letters make one word ('12abc'), as does a hex literal
  // with a stray letter ('0x1Fg'). After 't.' the text '1e5' is a word, yet after a quoted name
  // '.1e5' is a number. SQLite takes '_' between digits and treats the byte-order mark as a blank.
  for (const auto& c : cases) EXPECT_EQ(shape(c.text, c.kind), c.expected) << name(c.kind) << ": " << c.text;
}

TEST(SqlTokens, RefusesWhatTheLexerRejects) {
  struct Case {
    Kind kind;
    std::string text;
    std::string message;
  };
  const std::string invalid = "Invalid SQL";
  std::vector<Case> cases = {
      {Kind::Postgres, "SELECT 'open", invalid},
      {Kind::Postgres, "SELECT /* /* */", invalid},
      {Kind::Postgres, "SELECT $a$ x", invalid},
      {Kind::Postgres, "SELECT \"open", invalid},
      {Kind::Mysql, "SELECT 'a\\'", invalid},
      {Kind::Mysql, "SELECT `open", invalid},
      {Kind::Mysql, "SELECT /* open", invalid},
      {Kind::Mysql, "SELECT X'4G'", invalid},
      {Kind::Mysql, "SELECT \\x", invalid},
      // Reads differently with and without ANSI_QUOTES: refused either way.
      {Kind::Mysql, "SELECT \"a\\\" , 1 \"", invalid},
      {Kind::Mysql, "SELECT /*!50000 1 */ 2", "Executable SQL comments are not supported"},
      {Kind::Mysql, "SELECT /*M!100000 1 */ 2", "Executable SQL comments are not supported"},
      {Kind::Mysql, "SELECT /*m! 1 */ 2", "Executable SQL comments are not supported"},
      {Kind::Mysql, "SELECT 1 /*!*/", "Executable SQL comments are not supported"},
      {Kind::Sqlite, "SELECT 'open", invalid},
      {Kind::Sqlite, "SELECT [open", invalid},
      {Kind::Sqlite, "SELECT 1abc", invalid},
      {Kind::Sqlite, "SELECT x'abc'", invalid},
      {Kind::Sqlite, "SELECT $a(x y)", invalid},
      {Kind::Sqlite, "\vSELECT 1", invalid},
      {Kind::Sqlite,
       "SELECT \xEF\xBB\xBF"
       "1",
       ""},  // the mark glues onto the word: one identifier
      {Kind::Sqlite, "SELECT ^", invalid},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { sql::sql_tokens(c.text, c.kind); }), c.message) << name(c.kind) << ": " << c.text;
  // Text the servers could not read as written: NUL characters, broken UTF-8.
  for (Kind k : kAll) {
    // The length form keeps the NUL inside the comment; the second text holds a multibyte sequence
    // cut short inside a string.
    EXPECT_EQ(refusal([&] { sql::sql_tokens(std::string("SELECT 1 -- \0 x", 15), k); }), invalid) << name(k);
    EXPECT_EQ(refusal([&] { sql::sql_tokens("SELECT '\xC3'", k); }), invalid) << name(k);
  }
}

TEST(SqlTokens, ExecutableCommentsAreOrdinaryOutsideMysql) {
  EXPECT_EQ(validation("SELECT /*!50000 1 */ 2", Kind::Postgres), "");
  EXPECT_EQ(validation("SELECT /*!50000 1 */ 2", Kind::Sqlite), "");
  EXPECT_EQ(validation("SELECT /*M*/ 1", Kind::Mysql), "");
  EXPECT_EQ(validation("SELECT /* ! */ 1", Kind::Mysql), "");
  EXPECT_EQ(validation("SELECT /*+ hint */ 1", Kind::Mysql), "");
}

TEST(SqlTokens, MysqlBackslashModeFollowsTheSession) {
  // Designated initializer: only the named field changes, and the others keep their defaults.
  sql::LexMode plain{.mysql_backslash_escapes = false};
  EXPECT_EQ(shape("SELECT 'a\\', 'b'", Kind::Mysql, plain), (Shape{"w:SELECT", "s:'a\\'", "o:,", "s:'b'"}));
  // With escapes the same text leaves a quote open.
  EXPECT_EQ(refusal([] { sql::sql_tokens("SELECT 'a\\', 'b'", Kind::Mysql); }), "Invalid SQL");
  // With escapes on, the default, the backslashed quote does not close the first string, which
  // runs to the quote before /tmp. /tmp/q then reads as division, and the quote after it opens a
  // string that the final quote closes, taking the '--' with it, so no INTO token appears and the
  // query passes. With escapes off the first string ends after the backslash, INTO and OUTFILE are
  // words and '--' starts a comment, so INTO is refused.
  EXPECT_EQ(validation("SELECT 'q\\' INTO OUTFILE '/tmp/q' -- '", Kind::Mysql), "");
  EXPECT_EQ(validation("SELECT 'q\\' INTO OUTFILE '/tmp/q' -- '", Kind::Mysql, plain),
            "SELECT INTO is not read-only");
}

// Under ANSI_QUOTES a double-quoted text is a name without escapes, and a
// call through it is a stored routine's, whatever its name.
TEST(SqlTokens, MysqlDoubleQuotesFollowTheSession) {
  sql::LexMode ansi{.mysql_ansi_quotes = true};
  // Under ANSI_QUOTES a backslash is an ordinary character in a name, and a doubled quote stays
  // inside the name.
  EXPECT_EQ(shape("SELECT \"a\\\" FROM \"t\"\"u\"", Kind::Mysql, ansi),
            (Shape{"w:SELECT", "q:\"a\\\"", "w:FROM", "q:\"t\"\"u\""}));
  // Without the mode the same quotes make a string.
  EXPECT_EQ(shape("SELECT \"a\"", Kind::Mysql), (Shape{"w:SELECT", "s:\"a\""}));
  // A call through a double-quoted name is refused even for a built-in name. Only the first nine
  // characters, 'Function ', are compared, so the rest of the message is left open.
  for (const std::string text : {"SELECT \"get_lock\"('x', 0)", "SELECT CONCAT(\"get_lock\"('x', 0))"})
    EXPECT_EQ(validation(text, Kind::Mysql, ansi).substr(0, 9), "Function ") << text;
  EXPECT_EQ(validation("SELECT * FROM \"t\" WHERE \"a\" = 'x'", Kind::Mysql, ansi), "");
  // Without ANSI_QUOTES "t" is a string, and FROM followed by a string is a parse refusal.
  EXPECT_EQ(validation("SELECT * FROM \"t\"", Kind::Mysql), "Invalid or unsupported SQL");
}

// MySQL takes a built-in's name as a keyword only right before its "(":
// anything between them and the server calls the current database's stored
// function of that name. Elsewhere a blank changes nothing.
TEST(SqlTokens, MysqlBuiltInsAreCalledOnlyRightBeforeTheirParenthesis) {
  struct Case {
    std::string text;
    std::string refusal;
  };
  // The refusal gives the name in the case it was written. Parentheses after keywords such as IN
  // and EXISTS are not calls and pass.
  for (const Case& c : std::vector<Case>{
           {"SELECT count(*) FROM t", ""},
           {"SELECT count (*) FROM t", "Function count is not known to be read-only"},
           {"SELECT now\n()", "Function now is not known to be read-only"},
           {"SELECT count/**/(1)", "Function count is not known to be read-only"},
           {"SELECT count#x\n(1)", "Function count is not known to be read-only"},
           {"SELECT CONCAT('a', substring ('b', 1))", "Function substring is not known to be read-only"},
           {"SELECT * FROM t WHERE a IN (1) AND (b = 2)", ""},
           {"SELECT 1 FROM t WHERE EXISTS (SELECT 1)", ""},
       }) {
    EXPECT_EQ(validation(c.text, Kind::Mysql), c.refusal) << c.text;
  }
  // Only MySQL turns a built-in into a stored-function call because of what stands between the
  // name and '('.
  EXPECT_EQ(validation("SELECT count (*) FROM t", Kind::Postgres), "");
  EXPECT_EQ(validation("SELECT count (*) FROM t", Kind::Sqlite), "");
}

TEST(SplitStatements, SlicesTheTextBetweenSemicolons) {
  using Texts = std::vector<std::string>;
  struct Case {
    std::string text;
    Texts expected;
  };
  // Blanks and comments before a statement are dropped, as are empty statements and a script of
  // only trivia. Comments between a statement's last token and its semicolon stay, blanks at its
  // ends come off, and blanks and line breaks inside are kept.
  std::vector<Case> common = {
      {"SELECT 1;;SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"", {}},
      {"  -- note", {}},
      {";", {}},
      {"SELECT 1", {"SELECT 1"}},
      {"-- head\nSELECT 1 -- tail\n;", {"SELECT 1 -- tail"}},
      {"SELECT 'a;b'; SELECT 2", {"SELECT 'a;b'", "SELECT 2"}},
      {"/* c */ SELECT 1 /* in */ ; /* after */", {"SELECT 1 /* in */"}},
      {"SELECT 1\r\n;\r\nSELECT\r\n2\r\n", {"SELECT 1", "SELECT\r\n2"}},
      // An ideographic space glues onto the word after it on every server.
      {"SELECT '名前' AS \"列\";\n\u3000SELECT '🎉'", {"SELECT '名前' AS \"列\"", "\u3000SELECT '🎉'"}},
  };
  for (Kind k : kAll)
    for (const auto& c : common)
      EXPECT_EQ(sql::split_statements(c.text, k), c.expected) << name(k) << ": " << c.text;

  // SQLite's trigger holds the semicolons of its body, to the END that follows one of them.
  std::vector<Case> triggers = {
      {"CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END;",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END"}},
      {"create temp trigger t delete on a begin select case when 1 then 2 end; delete from b; end; SELECT 3",
       {"create temp trigger t delete on a begin select case when 1 then 2 end; delete from b; end",
        "SELECT 3"}},
      {"CREATE TRIGGER \"end\" AFTER INSERT ON \"begin\" BEGIN SELECT 'end;'; END;SELECT 4",
       {"CREATE TRIGGER \"end\" AFTER INSERT ON \"begin\" BEGIN SELECT 'end;'; END", "SELECT 4"}},
      {"CREATE TABLE t (a); SELECT 1", {"CREATE TABLE t (a)", "SELECT 1"}},
      {"SELECT 1 AS trigger; BEGIN; END", {"SELECT 1 AS trigger", "BEGIN", "END"}},
      {"CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE a SET x = new.end; SELECT end FROM a; END; SELECT 5",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE a SET x = new.end; SELECT end FROM a; END",
        "SELECT 5"}},
      {"CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1 WHERE end; END /* ; */ ;SELECT 6",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1 WHERE end; END /* ; */", "SELECT 6"}},
  };
  // Inside a SQLite CREATE TRIGGER, matched in either case, semicolons do not end the statement
  // until the word END directly follows one of them. An end used as a column, as in new.end or
  // 'WHERE end', is not that END, and neither is one inside a quoted name or a string. A comment
  // between END and the semicolon stays with the trigger. Without CREATE TRIGGER, BEGIN and END
  // are statements of their own.
  for (const auto& c : triggers) EXPECT_EQ(sql::split_statements(c.text, Kind::Sqlite), c.expected) << c.text;
  // PostgreSQL and MySQL have no such rule and cut the trigger at its first semicolon.
  for (Kind k : {Kind::Postgres, Kind::Mysql})
    EXPECT_EQ(sql::split_statements(triggers[0].text, k),
              (Texts{"CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1", "END"}))
        << name(k);

  EXPECT_EQ(sql::split_statements("SELECT $$a;b$$; SELECT 2", Kind::Postgres),
            (Texts{"SELECT $$a;b$$", "SELECT 2"}));
  EXPECT_EQ(sql::split_statements("SELECT 1 # x;\n; SELECT `a;b`", Kind::Mysql),
            (Texts{"SELECT 1 # x;", "SELECT `a;b`"}));
  EXPECT_EQ(sql::split_statements("SELECT [a;b]; SELECT $v(;)", Kind::Sqlite),
            (Texts{"SELECT [a;b]", "SELECT $v(;)"}));
  // The executable comment sits in the second statement, yet the whole split is refused.
  EXPECT_EQ(refusal([&] { sql::split_statements("SELECT 1; SELECT /*!1*/ 2", Kind::Mysql); }),
            "Executable SQL comments are not supported");
}

// A statement runs as the script says it: characters that Unicode calls white
// space are identifier characters to every server, so they stay where they
// stand at a statement's ends, and only the blanks the lexer skips come off.
TEST(SplitStatements, KeepsUnicodeSpacesThatEndOrStartAWord) {
  using Texts = std::vector<std::string>;
  const std::vector<std::pair<std::string, Texts>> cases = {
      {"DROP TABLE t\u00a0;", {"DROP TABLE t\u00a0"}},
      {"DROP TABLE t\u3000 ;\n", {"DROP TABLE t\u3000"}},
      {"\u00a0DROP TABLE t", {"\u00a0DROP TABLE t"}},
      {"ALTER TABLE a RENAME TO b\u2003\t;ALTER TABLE c RENAME TO d\u205f",
       {"ALTER TABLE a RENAME TO b\u2003", "ALTER TABLE c RENAME TO d\u205f"}},
      {" \t\r\nDROP TABLE t \t\r\n; ", {"DROP TABLE t"}},
  };
  // In the second case the ideographic space stays because the lexer counts it as part of t, while
  // the blank after it and the line feed after the semicolon are dropped.
  for (Kind k : kAll)
    for (const auto& [text, expected] : cases)
      EXPECT_EQ(sql::split_statements(text, k), expected) << name(k) << ": " << text;
}

// The one statement a query runs: exactly the tokens the validation read,
// with only blanks, comments and empty statements around it dropped. A
// character that trims as Unicode white space may end an identifier on the
// servers, so nothing is trimmed by character.
TEST(SoleStatement, KeepsEveryTokenOfTheOneStatement) {
  struct Case {
    Kind kind;
    std::string text, expected;
  };
  std::vector<Case> cases;
  // These shapes hold in every dialect. Unlike split_statements, a comment after the last token is
  // dropped too, so the result runs from the first token to the last with everything between them
  // kept.
  for (Kind k : kAll) {
    cases.push_back({k, "SELECT 1", "SELECT 1"});
    cases.push_back({k, "; ;SELECT 1;;", "SELECT 1"});
    cases.push_back(
        {k, "-- head\n/* c */ SELECT 1 /* in */ + 2 -- tail\n;\n-- after", "SELECT 1 /* in */ + 2"});
    cases.push_back({k, "\r\n\tSELECT 'a;b'\r\n", "SELECT 'a;b'"});
  }
  // Non-breaking and ideographic spaces after the last word are part of that word and stay.
  cases.push_back({Kind::Postgres, "SELECT 1 AS x\u00a0", "SELECT 1 AS x\u00a0"});
  cases.push_back({Kind::Postgres, "SELECT * FROM t\u3000;", "SELECT * FROM t\u3000"});
  cases.push_back({Kind::Mysql, "SELECT * FROM v\u00a0", "SELECT * FROM v\u00a0"});
  cases.push_back({Kind::Postgres, "SELECT $$;$$ -- x", "SELECT $$;$$"});
  for (const auto& c : cases)
    EXPECT_EQ(sql::sole_statement(c.text, c.kind), c.expected) << name(c.kind) << ": " << c.text;

  // Refused alike: nothing, only a comment, only semicolons, and two statements.
  for (Kind k : kAll)
    for (std::string text : {"", " -- only\n", ";;", "SELECT 1; SELECT 2"})
      EXPECT_EQ(refusal([&] { sql::sole_statement(text, k); }), "Exactly one SQL statement is required")
          << name(k) << ": " << text;
}

// SQLite itself says where a statement ends: the tail that preparing the
// first statement leaves must be exactly what the splitter puts after it.
TEST(SplitStatements, SqliteAgreesWithTheLibrarysOwnTokenizer) {
  // An in-memory database is enough, since statements are only prepared and nothing is stored.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  std::vector<std::string> firsts = {
      "SELECT 1",
      "SELECT 'a;b' AS \"c;d\"",
      "SELECT [x;y] FROM (SELECT 1 AS [x;y])",
      "SELECT `a;` FROM (SELECT 1 AS `a;`)",
      "SELECT $v(;) IS NULL",
      "SELECT @v::w(;) IS NULL",
      "SELECT 1 -- ;\n",
      "SELECT 1 /* ; */",
      "SELECT x'00ff', 1_000, .5e1, 0x1_F",
      std::string("SELECT \xEF\xBB\xBF") + "1",
      "SELECT 1 \n\v\t",
      "SELECT '名;前' AS 列",
      "WITH t(a) AS (SELECT ';') SELECT a FROM t",
  };
  for (const auto& first : firsts) {
    // The first statement is followed by ';SELECT 2', so the splitter's second part and SQLite's
    // tail must both be exactly 'SELECT 2'.
    std::string script = first + ";SELECT 2";
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // prepare_v2 compiles only the first statement and points tail into script, just past that
    // statement and its semicolon; passing the size gives it the whole buffer.
    ASSERT_EQ(sqlite3_prepare_v2(db, script.c_str(), int(script.size()), &stmt, &tail), SQLITE_OK)
        << first << ": " << sqlite3_errmsg(db);
    // Only the tail is compared, so the statement is released at once.
    sqlite3_finalize(stmt);
    auto parts = sql::split_statements(script, Kind::Sqlite);
    ASSERT_EQ(parts.size(), 2u) << first;
    EXPECT_EQ(std::string(tail), "SELECT 2") << first;
    EXPECT_EQ(parts[1], "SELECT 2") << first;
    // Each first statement must also pass validation on its own, so all these forms are read-only
    // queries the grammar accepts.
    EXPECT_EQ(validation(first, Kind::Sqlite), "") << first;
  }
  sqlite3_close(db);
}

TEST(Validate, RefusesAllButOneReadOnlyQuery) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string into = "SELECT INTO is not read-only";
  const std::string parse = "Invalid or unsupported SQL";
  const std::string count = "Exactly one SQL statement is required";
  const std::string kind = "Only SELECT queries (including WITH) are supported";
  // INSERT INTO gets the INTO message while DELETE and UPDATE get the kind message; an into that
  // is quoted, in a string or in a comment does not count. An unterminated string fails in the
  // lexer, 'SELEC' in the parser, and an empty or comment-only text on the statement count.
  std::vector<Case> common = {
      {"SELECT 1;", ""},
      {"SELECT 1; SELECT 2", count},
      {"", count},
      {"-- only a comment", count},
      {";", count},
      {"INSERT INTO t VALUES (1)", into},
      {"DELETE FROM t", kind},
      {"UPDATE t SET a = 1", kind},
      {"CREATE TABLE t (a int)", kind},
      {"DROP TABLE t", kind},
      {"SELECT * INTO x FROM t", into},
      {"select * into x from t", into},
      {"SELECT 1 AS \"into\"", ""},
      {"SELECT 'into'", ""},
      {"SELECT 1 -- into\n", ""},
      {"SELECT 'unterminated", "Invalid SQL"},
      {"SELEC 1", parse},
      {"WITH t AS (SELECT 1) SELECT * FROM t", ""},
      {"VALUES (1), (2)", ""},
      {"(SELECT 1)", ""},
      {"SELECT 1 UNION ALL SELECT 2 EXCEPT SELECT 3", ""},
      {"EXPLAIN SELECT 1", kind},
      {"BEGIN", kind},
      {"SELECT 1; DELETE FROM t", count},
  };
  for (Kind k : kAll)
    for (const auto& c : common) EXPECT_EQ(validation(c.text, k), c.message) << name(k) << ": " << c.text;

  struct Specific {
    Kind kind;
    std::string text;
    std::string message;
  };
  // PostgreSQL calls pass here and are judged later against the catalog, though XMLTABLE is
  // refused by the text alone. MySQL refuses any call outside its list. A backtick-quoted or
  // qualified name makes a stored routine call, reported with its parts joined by '.', and AGAINST
  // without MATCH is an ordinary call.
  std::vector<Specific> specific = {
      // What PostgreSQL calls is judged in the catalog; the text only has to be one query.
      {Kind::Postgres, "SELECT dblink_exec('dbname=x', 'INSERT INTO t VALUES (1)')", ""},
      {Kind::Postgres, "SELECT pg_reload_conf(); SELECT 1", count},
      {Kind::Postgres, "SELECT * FROM XMLTABLE('/a' PASSING (x) COLUMNS v int) AS x",
       "Not admitted in a read-only query: XMLTABLE"},
      // MySQL calls built-in functions of the allow-list only.
      {Kind::Mysql, "SELECT LOAD_FILE('/etc/hostname')", "Function LOAD_FILE is not known to be read-only"},
      {Kind::Mysql, "SELECT CONCAT('a', load_file('/x'))", "Function load_file is not known to be read-only"},
      {Kind::Mysql, "SELECT f()", "Function f is not known to be read-only"},
      {Kind::Mysql, "SELECT quarvel.f()", "Function quarvel.f is not known to be read-only"},
      {Kind::Mysql, "SELECT `concat`('a')", "Function concat is not known to be read-only"},
      {Kind::Mysql, "SELECT UPPER(`db`.`f`(1))", "Function db.f is not known to be read-only"},
      {Kind::Mysql, "SELECT * FROM t WHERE a = GET_LOCK('x', 0)",
       "Function GET_LOCK is not known to be read-only"},
      {Kind::Mysql, "SELECT AGAINST(1)", "Function AGAINST is not known to be read-only"},
      {Kind::Mysql, "SELECT a FROM t WHERE a > ALL (SELECT f2(b) FROM u)",
       "Function f2 is not known to be read-only"},
      // Writes hidden in WITH: PostgreSQL and SQLite accept them as statements.
      {Kind::Postgres, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", kind},
      {Kind::Postgres, "WITH d AS (UPDATE t SET a = 1 RETURNING a) SELECT 1", kind},
      {Kind::Sqlite, "WITH d AS (SELECT 1) DELETE FROM t", kind},
      {Kind::Sqlite, "WITH d AS (SELECT 1) UPDATE t SET a = 1", kind},
      {Kind::Postgres, "SHOW search_path", kind},
      {Kind::Postgres, "SET search_path = x", kind},
      {Kind::Postgres, "COPY t TO STDOUT", kind},
      {Kind::Postgres, "TABLE t", ""},
      {Kind::Postgres, "SELECT 1 FROM", parse},
      {Kind::Mysql, "SHOW TABLES", kind},
      {Kind::Mysql, "DO SLEEP(1)", kind},
      {Kind::Mysql, "HANDLER t OPEN", kind},
      {Kind::Mysql, "SELECT 1 FROM t LIMIT 1 FOR UPDATE", ""},
      {Kind::Mysql, "SELECT 1 FROM t PROCEDURE ANALYSE()", parse},
      {Kind::Mysql, "TABLE t", ""},
      {Kind::Mysql, "SELECT 1 FROM", parse},
      {Kind::Sqlite, "PRAGMA table_info(t)", kind},
      {Kind::Sqlite, "ATTACH 'x.db' AS x", kind},
      {Kind::Sqlite, "VACUUM INTO 'x.db'", into},
      {Kind::Sqlite, "SELECT 1 FROM", parse},
  };
  for (const auto& c : specific)
    EXPECT_EQ(validation(c.text, c.kind), c.message) << name(c.kind) << ": " << c.text;
}

// The queries people type must get through; a refusal here is a user who
// cannot run a valid query.
TEST(Validate, AcceptsTheQueryGrammarUsersType) {
  std::vector<std::string> both = {
      "SELECT a, b AS c, t.* FROM t WHERE a = 1 AND (b > 2 OR c IS NOT NULL) ORDER BY a DESC LIMIT 10 "
      "OFFSET " +
          std::string("5"),
      "SELECT DISTINCT a FROM t1 JOIN t2 ON t1.id = t2.id LEFT JOIN t3 USING (id) CROSS JOIN t4 NATURAL "
      "JOIN " +
          std::string("t5"),
      "SELECT count(*), max(a), count(DISTINCT b) FROM t GROUP BY c HAVING count(*) > 1",
      "SELECT CASE WHEN a > 1 THEN 'x' WHEN a IS NULL THEN NULL ELSE 'y' END FROM t",
      "SELECT CASE a WHEN 1 THEN 2 END, CAST(a AS CHAR(10)), -a, +b, ~c FROM t",
      "SELECT * FROM (SELECT 1 AS a) AS s WHERE a IN (SELECT 1) AND a NOT IN (1, 2, 3)",
      "SELECT * FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.a = t.a) AND NOT EXISTS (SELECT 2)",
      "SELECT a FROM t WHERE b BETWEEN 1 AND 2 AND c NOT LIKE 'x%' ESCAPE '!' AND d LIKE ?",
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 5) SELECT n FROM r",
      "WITH a AS (SELECT 1 AS x), b AS (SELECT 2 AS y) SELECT * FROM a, b",
      "SELECT row_number() OVER (PARTITION BY a ORDER BY b ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) FROM t",
      "SELECT sum(a) OVER w FROM t WINDOW w AS (ORDER BY b)",
      "SELECT (SELECT max(a) FROM t) + 1, ((1 + 2) * 3) / 4 % 5",
      "(SELECT 1) UNION (SELECT 2) ORDER BY 1",
      "SELECT 1 INTERSECT SELECT 2",
      "SELECT a || b FROM t",
      "SELECT * FROM t1, t2 AS x, (t3 JOIN t4 ON 1 = 1)",
      "SELECT COALESCE(a, b), NULLIF(a, 0), replace(a, 'x', 'y'), LEFT(a, 2) FROM t",
      "SELECT a FROM t WHERE a = ANY (SELECT 1) OR a > ALL (SELECT 2)",
      "SELECT 1 AS 'alias', 2 other FROM t",
      "SELECT a COLLATE nocase FROM t",
      "SELECT * FROM t WHERE a IS DISTINCT FROM b",
  };
  // Includes forms a generic grammar would stumble over: user variables, ODBC braces, JSON arrows,
  // adjacent string literals and reserved words in backticks.
  std::vector<std::string> mysql = {
      "SELECT SQL_NO_CACHE STRAIGHT_JOIN a FROM t FORCE INDEX (i) USE KEY FOR ORDER BY (j)",
      "SELECT @a := 1, @@session.sql_mode, @@version",
      "SELECT a FROM t WHERE a REGEXP '^x' AND b RLIKE 'y' AND c SOUNDS LIKE 'z' AND d <=> NULL",
      "SELECT GROUP_CONCAT(DISTINCT a ORDER BY b SEPARATOR ',') FROM t GROUP BY c WITH ROLLUP",
      "SELECT CONVERT(a USING utf8mb4), CONVERT(a, UNSIGNED), CAST(a AS DECIMAL(10,2)) FROM t",
      "SELECT DATE_ADD(d, INTERVAL 1 DAY), d + INTERVAL '1' MONTH, EXTRACT(YEAR FROM d) FROM t",
      "SELECT TRIM(LEADING 'x' FROM a), SUBSTRING(a FROM 1 FOR 2), POSITION('a' IN b) FROM t",
      "SELECT MATCH (a, b) AGAINST ('x' IN BOOLEAN MODE) FROM t",
      "SELECT _utf8mb4'x' COLLATE utf8mb4_bin, N'y', X'41', b'1', 0x41, \\N",
      "SELECT a FROM t LOCK IN SHARE MODE",
      "SELECT a FROM t FOR UPDATE SKIP LOCKED",
      "SELECT a FROM t LIMIT 5, 10",
      "SELECT 1 FROM DUAL",
      "SELECT * FROM t FOR SYSTEM_TIME AS OF TIMESTAMP '2020-01-01 00:00:00'",
      "SELECT a FROM t PARTITION (p0) AS x",
      "SELECT j->'$.a', j->>'$.b' FROM t",
      "SELECT * FROM JSON_TABLE('[1]', '$[*]' COLUMNS (a INT PATH '$')) AS jt",
      "SELECT a DIV 2, a MOD 3, a XOR b, a && b, !a FROM t",
      "SELECT * FROM t ORDER BY a LIMIT 1 OFFSET 1",
      "VALUES ROW(1, 2), ROW(3, 4)",
      "SELECT 'a' 'b' AS c",
      "SELECT {fn NOW()}, {d '2020-01-01'}",
      "SELECT * FROM t1 STRAIGHT_JOIN t2 ON t1.a = t2.a",
      "SELECT 1 FROM t WHERE a MEMBER OF ('[1]')",
      "SELECT `select`, `from` FROM `t`",
  };
  // SQLite-only forms: INDEXED BY, postfix ISNULL and NOTNULL, FILTER, MATERIALIZED, bracketed
  // names with blanks, every parameter style, and keywords such as key and replace used as column
  // names.
  std::vector<std::string> sqlite = {
      "SELECT * FROM t INDEXED BY i WHERE a GLOB 'x*' AND b MATCH 'y' AND c REGEXP 'z'",
      "SELECT * FROM t NOT INDEXED",
      "SELECT a ISNULL, b NOTNULL, c NOT NULL, d IS e, f IS NOT g FROM t",
      "SELECT json_extract(j, '$.a'), j -> '$.b', j ->> '$.c' FROM t",
      "SELECT * FROM json_each('[1,2]') AS je, pragma_table_info('t')",
      "SELECT count(*) FILTER (WHERE a > 1) FROM t",
      "WITH c AS MATERIALIZED (SELECT 1), d AS NOT MATERIALIZED (SELECT 2) SELECT * FROM c, d",
      "SELECT [a b], \"c\", `d` FROM [t]",
      "SELECT :a, @b, $c, ?1, ?",
      "SELECT a FROM t ORDER BY a NULLS LAST LIMIT 1, 2",
      "SELECT a FROM t WHERE a IN t2",
      "SELECT key, action, replace FROM t",
      "SELECT x'00', 1_000, 0x1F, 1e3, .5",
      "SELECT date('now'), strftime('%Y', 'now'), CURRENT_TIMESTAMP",
      "SELECT * FROM (VALUES (1), (2))",
  };
  // The shared list runs on MySQL and SQLite only.
  for (const auto& q : both) {
    EXPECT_EQ(validation(q, Kind::Mysql), "") << "mysql: " << q;
    EXPECT_EQ(validation(q, Kind::Sqlite), "") << "sqlite: " << q;
  }
  for (const auto& q : mysql) EXPECT_EQ(validation(q, Kind::Mysql), "") << q;
  for (const auto& q : sqlite) EXPECT_EQ(validation(q, Kind::Sqlite), "") << q;
}

// A form one engine's grammar takes is no query on the other: each row is
// one form, taken by its owner and refused (by the lexer or the parser) by
// the other engine.
TEST(Validate, EachEngineKeepsItsOwnQueryForms) {
  struct Case {
    Kind owner;
    std::string text;
    // An empty expected answer means the owner accepts the text.
    std::string owner_answer = "";
  };
  const std::string kind = "Only SELECT queries (including WITH) are supported";
  std::vector<Case> cases = {
      {Kind::Mysql, "SHOW TABLES", kind},
      {Kind::Mysql, "TABLE t"},
      {Kind::Mysql, "SELECT 1 MINUS SELECT 2"},
      {Kind::Mysql, "SELECT HIGH_PRIORITY SQL_NO_CACHE a FROM t"},
      {Kind::Mysql, "VALUES ROW(1)"},
      {Kind::Mysql, "SELECT a FROM t GROUP BY a WITH ROLLUP"},
      {Kind::Mysql, "SELECT * FROM t, LATERAL (SELECT 1) AS x"},
      {Kind::Mysql, "SELECT a FROM t PARTITION (p0)"},
      {Kind::Mysql, "SELECT * FROM t FOR SYSTEM_TIME ALL"},
      {Kind::Mysql, "SELECT * FROM t FORCE INDEX (i)"},
      {Kind::Mysql, "SELECT a FROM t LIMIT 1 ROWS EXAMINED 10"},
      {Kind::Mysql, "SELECT a FROM t OFFSET 1 ROWS FETCH FIRST 1 ROWS ONLY"},
      {Kind::Mysql, "SELECT a FROM t FOR UPDATE"},
      {Kind::Mysql, "SELECT a IS NULL || b FROM t"},
      {Kind::Mysql, "SELECT !a FROM t"},
      {Kind::Mysql, "SELECT a SOUNDS LIKE b FROM t"},
      {Kind::Mysql, "SELECT 1 FROM t WHERE a MEMBER OF ('[1]')"},
      {Kind::Mysql, "SELECT a DIV 2 FROM t"},
      {Kind::Mysql, "SELECT a := 1 FROM t"},
      {Kind::Mysql, "SELECT BINARY 'a' = 'A'"},
      {Kind::Mysql, "SELECT 'a' 'b' 'c'"},
      {Kind::Mysql, "SELECT @@version"},
      {Kind::Mysql, "SELECT d + INTERVAL 1 DAY FROM t"},
      {Kind::Mysql, "SELECT MATCH (a) AGAINST ('x') FROM t"},
      {Kind::Mysql, "SELECT _utf8mb4'x' AS y"},
      {Kind::Sqlite, "PRAGMA foreign_keys", kind},
      {Kind::Sqlite, "WITH c AS MATERIALIZED (SELECT 1) SELECT * FROM c"},
      {Kind::Sqlite, "SELECT * FROM t INDEXED BY i"},
      {Kind::Sqlite, "SELECT a FROM t WHERE a IN t2"},
      {Kind::Sqlite, "SELECT a IS b FROM t"},
      {Kind::Sqlite, "SELECT a ISNULL FROM t"},
      {Kind::Sqlite, "SELECT a NOT NULL FROM t"},
  };
  for (const auto& c : cases) {
    Kind other = c.owner == Kind::Mysql ? Kind::Sqlite : Kind::Mysql;
    EXPECT_EQ(validation(c.text, c.owner), c.owner_answer) << name(c.owner) << ": " << c.text;
    std::string answer = validation(c.text, other);
    EXPECT_TRUE(answer == "Invalid SQL" || answer == "Invalid or unsupported SQL")
        << name(other) << ": " << c.text << ": " << answer;
  }
  // SQLite takes one of DISTINCT and ALL; MySQL any number of its modifiers.
  EXPECT_EQ(validation("SELECT DISTINCT ALL a FROM t", Kind::Sqlite), "Invalid or unsupported SQL");
  EXPECT_EQ(validation("SELECT DISTINCT SQL_NO_CACHE a FROM t", Kind::Mysql), "");
}

TEST(Validate, RefusesMalformedQueries) {
  std::vector<std::string> bad = {
      "SELECT",
      "SELECT 1 +",
      "SELECT (1",
      "SELECT 1)",
      "SELECT a FROM t WHERE",
      "SELECT a FROM t GROUP a",
      "SELECT * FROM t JOIN",
      "WITH t AS SELECT 1 SELECT 2",
      "WITH t AS (SELECT 1)",
      "SELECT CASE WHEN 1 THEN 2",
      "SELECT 1 2 3",
      "FROM t SELECT a",
  };
  // Every truncated, unbalanced or misordered text gets the parser's message on both grammars,
  // never the lexer's.
  for (Kind k : {Kind::Mysql, Kind::Sqlite})
    for (const auto& q : bad)
      EXPECT_EQ(validation(q, k), "Invalid or unsupported SQL") << name(k) << ": " << q;
}

TEST(Validate, DeepNestingIsRefusedQuickly) {
  // Five thousand nested parentheses are refused with the ordinary parse message on both grammars.
  std::string deep = "SELECT " + std::string(5000, '(') + "1" + std::string(5000, ')');
  for (Kind k : {Kind::Mysql, Kind::Sqlite})
    EXPECT_EQ(validation(deep, k), "Invalid or unsupported SQL") << name(k);
  // The server's parser has limits of its own, and answers them as refusals.
  std::string deeper = "SELECT " + std::string(20000, '(') + "1" + std::string(20000, ')');
  EXPECT_EQ(validation(deeper, Kind::Postgres), "Invalid or unsupported SQL");
  std::string nested;
  // Two thousand nested subqueries stay within PostgreSQL's limits and pass, both alone and inside
  // a WITH.
  for (int i = 0; i < 2000; ++i) nested += "SELECT (";
  nested += "1" + std::string(2000, ')');
  EXPECT_EQ(validation(nested, Kind::Postgres), "");
  EXPECT_EQ(validation("WITH d AS (" + nested + ") SELECT 1", Kind::Postgres), "");
  // Backtracking over many parentheses stays linear: this answers at once.
  std::string wide = "SELECT " + std::string(150, '(') + "(SELECT 1) + 1" + std::string(150, ')');
  for (Kind k : {Kind::Mysql, Kind::Sqlite}) EXPECT_EQ(validation(wide, k), "") << name(k);
}

// Texts stitched from the pieces that lexers get wrong: every one either
// tokenizes into tokens that cover it end to end, or is refused with one of
// the two sentences; validation and splitting never fail otherwise.
TEST(SqlTokens, ArbitraryTextIsCoveredOrRefused) {
  const std::vector<std::string> pieces = {
      "SELECT", " ",   "\n",  "\r", "\t", "\v",  "'",  "\"",     "`",      "[",
      "]",      "--",  "#",   "/*", "*/", "/*!", "$$", "$a$",    "E'",     "U&'",
      "x'",     "0x1", "1e5", ".5", "\\", "\\N", ";",  "(",      ")",      "INTO",
      "into",   "@",   "@@",  "?",  ":a", "$a(", "é",  "\u3000", "\u00a0", "\xEF\xBB\xBF",
      "1",      "a",   ",",   "*",  "-",  "->",  "||"};
  // A linear congruential generator with a fixed seed. Unsigned arithmetic wraps modulo 2^32, so
  // every run builds the same 3000 texts and a failure can be reproduced.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Zero to eleven pieces per text, so the empty text is tried too.
    int n = int(next() % 12);
    for (int i = 0; i < n; ++i) text += pieces[next() % pieces.size()];
    for (Kind k : kAll) {
      std::vector<sql::Token> tokens;
      try {
        tokens = sql::sql_tokens(text, k);
      } catch (const Error& e) {
        EXPECT_TRUE(e.message() == "Invalid SQL" ||
                    e.message() == "Executable SQL comments are not supported")
            << e.message();
        continue;
      }
      std::size_t pos = 0;
      for (const auto& t : tokens) {
        ASSERT_EQ(t.begin, pos) << name(k) << ": " << text;
        // Every token spans at least one byte, so the loop also shows that no token is empty.
        ASSERT_GT(t.end, t.begin) << name(k) << ": " << text;
        pos = t.end;
      }
      ASSERT_EQ(pos, text.size()) << name(k) << ": " << text;
      // Each statement must be a slice of the text, so find locates it.
      for (const auto& s : sql::split_statements(text, k)) EXPECT_NE(text.find(s), std::string::npos);
      try {
        // validate may refuse, but only with a Db Error; any other exception fails the test.
        sql::validate(text, k);
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Db);
      }
    }
  }
}

// What a query names for the catalog to answer for: relations read (not the
// names of its WITH queries), calls and attribute notation, operators (those
// that IN, CASE and BETWEEN compare with too), cast types and their arrays,
// operator classes and collations; and MySQL's tables and type words.
TEST(Validate, CollectsWhatTheCatalogMustCheck) {
  // w is a WITH name and so not a relation. r.g is attribute notation and is collected as the
  // function g. BETWEEN adds <=, CASE and IN add =, and the USING clause adds ~<~. 'x'::d names
  // the type d, and int[] records the array of pg_catalog.int4.
  auto refs = sql::validate(
                  "WITH w AS (SELECT 1 AS a) SELECT s.f(x), r.g, 1 %% 2, 'x'::d, 'y'::int[], "
                  "a BETWEEN 1 AND 2, CASE a WHEN 1 THEN 2 END, a IN (SELECT 1), b COLLATE app.c "
                  "FROM w, app.t r, v ORDER BY a USING ~<~",
                  Kind::Postgres)
                  .postgres;
  using N = sql::Name;
  auto has = [](const std::vector<N>& list, const N& n) {
    return std::find(list.begin(), list.end(), n) != list.end();
  };
  EXPECT_TRUE(has(refs.relations, N{"app", "t"}));
  EXPECT_TRUE(has(refs.relations, N{"", "v"}));
  EXPECT_FALSE(has(refs.relations, N{"", "w"}));
  EXPECT_TRUE(has(refs.functions, N{"s", "f"}));
  EXPECT_TRUE(has(refs.functions, N{"", "g"}));
  EXPECT_TRUE(has(refs.operators, N{"", "%%"}));
  EXPECT_TRUE(has(refs.operators, N{"", "<="}));
  EXPECT_TRUE(has(refs.operators, N{"", "="}));
  EXPECT_TRUE(has(refs.operators, N{"", "~<~"}));
  EXPECT_TRUE(has(refs.types, N{"", "d"}));
  EXPECT_TRUE(has(refs.array_types, N{"pg_catalog", "int4"}));
  EXPECT_TRUE(has(refs.collations, N{"app", "c"}));

  auto my = sql::validate(
                "SELECT CAST(a AS DECIMAL(10, 2)), COUNT(*) FROM db.t JOIN u ON u.a = t.a "
                "WHERE EXISTS (SELECT 1 FROM w) AND b IN (SELECT c FROM db2.x)",
                Kind::Mysql)
                .mysql;
  using P = std::vector<std::string>;
  // MySQL tables come in order of appearance as name paths, those in EXISTS and IN subqueries
  // included. The type word comes from the CAST, and COUNT is not a table.
  EXPECT_EQ(my.tables, (std::vector<P>{P{"db", "t"}, P{"u"}, P{"w"}, P{"db2", "x"}}));
  EXPECT_EQ(my.type_words, std::vector<std::string>{"DECIMAL"});
  // SQLite yields no PostgreSQL names.
  EXPECT_TRUE(sql::validate("SELECT 1", Kind::Sqlite).postgres.empty());
}

// A function's definition as the server gives it: what its parameters'
// defaults and its body name; a body that writes, runs SQL built at run time
// or controls the transaction is not admitted, in either language.
TEST(Validate, FunctionDefinitions) {
  using Why = sql::Unadmitted::Why;
  // Runs postgres_function and turns the Unadmitted reason into a word; the empty string means
  // admitted.
  auto why = [](const std::string& definition) -> std::string {
    try {
      sql::postgres_function(definition);
      return "";
    } catch (const sql::Unadmitted& u) {
      return u.why == Why::NotAQuery ? "not a query" : u.why == Why::DynamicSql ? "dynamic" : "unreadable";
    }
  };
  // An SQL-language function whose parameter default is the constant 1, with the body between $fn$
  // quotes.
  auto sql_fn = [](const std::string& body) {
    return "CREATE FUNCTION public.f(a integer DEFAULT 1) RETURNS integer LANGUAGE sql AS $fn$" + body +
           "$fn$";
  };
  auto pl_fn = [](const std::string& body) {
    return "CREATE FUNCTION public.f() RETURNS integer LANGUAGE plpgsql AS $fn$" + body + "$fn$";
  };
  // A body is admitted when every statement is a query. Writes, SET, COPY, SELECT INTO, COMMIT and
  // CALL are 'not a query', EXECUTE in any form is 'dynamic', and plperl is 'unreadable'. Calls
  // such as dblink_exec pass here and are listed for the catalog to judge.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {sql_fn("SELECT helper(a)"), ""},
      {sql_fn("SELECT 1; INSERT INTO t VALUES (1); SELECT 2"), "not a query"},
      {sql_fn("COPY (SELECT 1) TO PROGRAM 'x'"), "not a query"},
      {sql_fn("SET search_path = x"), "not a query"},
      {sql_fn("SELECT * INTO made FROM t"), "not a query"},
      {"CREATE FUNCTION public.f() RETURNS integer LANGUAGE sql BEGIN ATOMIC INSERT INTO t VALUES (1); END",
       "not a query"},
      {"CREATE FUNCTION public.f() RETURNS integer LANGUAGE sql RETURN helper(2)", ""},
      {pl_fn("BEGIN PERFORM public.dblink_exec('x', 'y'); RETURN 1; END"), ""},
      {pl_fn("DECLARE x int := 1; BEGIN x := x + helper(x); IF x > 1 THEN RETURN x; END IF; RETURN 0; END"),
       ""},
      {pl_fn("BEGIN INSERT INTO t VALUES (1); RETURN 1; END"), "not a query"},
      {pl_fn("BEGIN UPDATE t SET a = 1; RETURN 1; END"), "not a query"},
      {pl_fn("BEGIN EXECUTE 'SELECT 1'; RETURN 1; END"), "dynamic"},
      {pl_fn("DECLARE r record; BEGIN FOR r IN EXECUTE 'SELECT 1' LOOP END LOOP; RETURN 1; END"), "dynamic"},
      {pl_fn("BEGIN COMMIT; RETURN 1; END"), "not a query"},
      {pl_fn("BEGIN CALL p(); RETURN 1; END"), "not a query"},
      {"CREATE FUNCTION public.f() RETURNS integer LANGUAGE plperl AS $fn$ return 1 $fn$", "unreadable"},
  };
  for (const auto& [definition, expected] : cases) EXPECT_EQ(why(definition), expected) << definition;

  // The %ROWTYPE table counts as a relation and the declared app.dom as a type, and calls made
  // through PERFORM are collected as well as those in SELECT.
  auto refs = sql::postgres_function(
      pl_fn("DECLARE x app.dom; y other.t%ROWTYPE; BEGIN SELECT s.helper(v) INTO x FROM app.src; "
            "PERFORM dblink_exec('a', 'b'); RETURN x; END"));
  using N = sql::Name;
  auto has = [](const std::vector<N>& list, const N& n) {
    return std::find(list.begin(), list.end(), n) != list.end();
  };
  EXPECT_TRUE(has(refs.functions, N{"s", "helper"}));
  EXPECT_TRUE(has(refs.functions, N{"", "dblink_exec"}));
  EXPECT_TRUE(has(refs.relations, N{"app", "src"}));
  EXPECT_TRUE(has(refs.relations, N{"other", "t"}));
  EXPECT_TRUE(has(refs.types, N{"app", "dom"}));
  auto defaults = sql::postgres_function(sql_fn("SELECT a") + "");
  // A constant default names no function.
  EXPECT_TRUE(defaults.functions.empty());
  auto with_default = sql::postgres_function(
      "CREATE FUNCTION public.f(a text DEFAULT hostile()) RETURNS text LANGUAGE sql AS $fn$ SELECT a $fn$");
  // A call in a parameter default is collected like one in the body.
  EXPECT_TRUE(has(with_default.functions, N{"", "hostile"}));
}
