#pragma once
// SQLite's rules: no limit on names, four quote styles (', ", ` and […]) in
// which a backslash stands for itself, and how the catalog's texts become the
// model's: the default SQLite keeps as written, a key beyond its column, the
// rowid column. The live reader (introspect/sqlite) and the DDL import
// (introspect/sqlite_ddl) both read through these, so they agree.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialects/dialect.hpp"

namespace quarvel::dialects::sqlite {

const Rules& rules();

// A default as SQLite keeps its text: a quoted text is a string (quotes
// doubled inside undone), true and false booleans, null the null value, a
// decimal number (or inf, infinity, nan) a number, anything else an
// expression; the text is trimmed first.
enum class DefaultKind { Number, String, Boolean, Null, Expression };
struct Default {
  DefaultKind kind = DefaultKind::Expression;
  std::string value;
};
Default default_value(std::string_view stored);

// Whether a one-column primary key with this declared type makes its column
// the table's rowid (exactly INTEGER, in any case), which can hold no NULL.
bool rowid_type(std::string_view declared);

// A column key that is more than its column, as the scripts write it: the
// column in double quotes, then " COLLATE name" for a collation other than
// BINARY, then " DESC". (An expression key keeps its text as written, which
// holds its own COLLATE and DESC.)
std::string key_text(std::string_view column, std::string_view collation, bool descending);

// Whether a key's collation is SQLite's default one.
bool default_collation(std::string_view collation);

// What a CREATE TABLE text says that the model has no place for, read from
// the text SQLite keeps, each with the kind of object ("table", "column",
// "check") and its name (empty for the table itself): a column's COLLATE, a
// generated column's expression, CHECK constraints, ON CONFLICT clauses,
// foreign keys DEFERRABLE INITIALLY DEFERRED, WITHOUT ROWID, STRICT, and a
// virtual table's module.
struct Unheld {
  std::string kind;
  std::string name;
  std::string what;
};
struct TableText {
  std::vector<Unheld> unheld;
};
// A text SQLite's lexer would not take yields nothing but one entry naming
// the whole text as unread.
TableText table_text(std::string_view create_table);
// The same, always by the walk over the whole text's tokens, which
// table_text takes a quicker way around where the text allows it.
TableText table_text_walked(std::string_view create_table);

// The condition of a partial index, "WHERE …", from its CREATE INDEX text;
// nullopt when it has none.
std::optional<std::string> index_where(std::string_view create_index);

}  // namespace quarvel::dialects::sqlite
