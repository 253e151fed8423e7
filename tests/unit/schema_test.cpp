/*
 * Checks the introspected schema model. column_type splits a type text into a base, arguments and
 * an array flag. apply_single_column_index_rule raises a column's pk and unique flags from the
 * table's indexes. schema_json writes a Schema with a fixed key order and leaves out unset
 * optional keys. The helpers col, idx and flags build bare columns and indexes and print the flags
 * compactly, and append_json_string's escaping is checked on its own.
 */
#include "introspect/schema.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"

using namespace quarvel::introspect;
using quarvel::append_json_string;

TEST(ColumnType, SplitsTypeTexts) {
  struct Case {
    std::string raw, base;
    std::vector<std::string> args;
    bool array;
  };
  // The cases pin down the splitting. Text before the first '(' becomes the trimmed base, and only
  // that first group is split, at every comma even inside quotes, with each piece trimmed. An
  // unclosed group reads to the end, words after ')' are dropped, and every trailing '[]' is
  // stripped to set the array flag. Without a parenthesis the base keeps its blanks, so 'text []'
  // gives 'text '.
  const std::vector<Case> cases = {
      {"integer", "integer", {}, false},
      {"character varying(255)", "character varying", {"255"}, false},
      {"numeric(10, 2)", "numeric", {"10", "2"}, false},
      {"numeric(10,2)[]", "numeric", {"10", "2"}, true},
      {"int[][]", "int", {}, true},
      {"timestamp(3) without time zone", "timestamp", {"3"}, false},
      {"decimal(10,2) unsigned", "decimal", {"10", "2"}, false},
      {"enum('a,b','c')", "enum", {"'a", "b'", "'c'"}, false},
      {"numeric()", "numeric", {""}, false},
      {"numeric(", "numeric", {""}, false},
      {"foo(1", "foo", {"1"}, false},
      {"text []", "text ", {}, true},
      {" int(4)", "int", {"4"}, false},
      {"[]", "", {}, true},
      {"x)", "x)", {}, false},
      {"a[]b[]", "a[]b", {}, true},
      {"", "", {}, false},
      {"varchar ( 10 , 20 )", "varchar", {"10", "20"}, false},
      {"numeric(10,)", "numeric", {"10", ""}, false},
      {"a(b)(c)", "a", {"b"}, false},
      {"[", "[", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("raw: '" + c.raw + "'");
    ColumnType t = column_type(c.raw);
    EXPECT_EQ(t.raw, c.raw);
    EXPECT_EQ(t.base, c.base);
    EXPECT_EQ(t.args, c.args);
    EXPECT_EQ(t.array, c.array);
  }
}

namespace {

// A column of type int with every flag at its default, so the rule alone sets pk and unique.
Column col(std::string name) {
  Column c;
  c.name = std::move(name);
  c.type = column_type("int");
  return c;
}

Index idx(std::vector<IndexPart> parts, bool unique, bool pk) {
  Index ix;
  ix.parts = std::move(parts);
  ix.unique = unique;
  ix.pk = pk;
  return ix;
}

// One 'name:PU ' entry per column, with P for pk, U for unique and '-' for a flag not set, for
// example 'id:P- email:-U '.
std::string flags(const Table& t) {
  std::string out;
  for (const auto& c : t.columns) out += c.name + ":" + (c.pk ? "P" : "-") + (c.unique ? "U" : "-") + " ";
  return out;
}

}  // namespace

TEST(SingleColumnIndexRule, RaisesFlagsOnlyFromSingleColumnParts) {
  struct Case {
    std::string what;
    std::vector<std::string> columns;
    std::vector<Index> indexes;
    std::string expected;
  };
  // Only a unique or primary index with exactly one part naming a column marks that column. A
  // unique primary-key index sets P and not U, and a plain unique one sets only U. Names must
  // match byte for byte, an unknown name marks nothing, and of two equal names only the first
  // column is marked.
  const std::vector<Case> cases = {
      {"pk and separate unique",
       {"id", "email"},
       {idx({IndexPart::column("id")}, true, true), idx({IndexPart::column("email")}, true, false)},
       "id:P- email:-U "},
      {"composite unique marks nothing",
       {"a", "b"},
       {idx({IndexPart::column("a"), IndexPart::column("b")}, true, false)},
       "a:-- b:-- "},
      {"expression part marks nothing", {"a"}, {idx({IndexPart::expression("a")}, true, false)}, "a:-- "},
      {"non-unique index marks nothing", {"a"}, {idx({IndexPart::column("a")}, false, false)}, "a:-- "},
      {"unknown column", {"a"}, {idx({IndexPart::column("zz")}, true, false)}, "a:-- "},
      {"only the first of two equal names",
       {"a", "a"},
       {idx({IndexPart::column("a")}, true, false)},
       "a:-U a:-- "},
      {"pk plus its own unique index keeps both",
       {"a"},
       {idx({IndexPart::column("a")}, true, true), idx({IndexPart::column("a")}, true, false)},
       "a:PU "},
      {"names compare byte for byte", {"A"}, {idx({IndexPart::column("a")}, true, false)}, "A:-- "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Table::create takes schema, name and note; columns and indexes are filled in directly before
    // the rule runs.
    Table t = Table::create(std::nullopt, "t", std::nullopt);
    for (const auto& n : c.columns) t.columns.push_back(col(n));
    t.indexes = c.indexes;
    apply_single_column_index_rule(t);
    EXPECT_EQ(flags(t), c.expected);
  }
}

TEST(SchemaJson, EmptySchema) {
  std::string text = schema_json(Schema{});
  EXPECT_EQ(text, R"({"tables":[],"refs":[],"enums":[],"groups":[]})");
  // 46 bytes: the four empty arrays in the order tables, refs, enums, groups, with no notCarried
  // key while that list is empty.
  EXPECT_EQ(text.size(), 46u);
}

TEST(SchemaJson, WhatWasNotCarriedFollowsTheGroupsOnlyWhenThereIsSome) {
  Schema s;
  s.not_carried.push_back(NotCarried{"sales.orders", "index", "open_orders", "WHERE (state = 'open')"});
  EXPECT_EQ(schema_json(s),
            R"j({"tables":[],"refs":[],"enums":[],"groups":[],"notCarried":[{"table":"sales.orders",)j"
            R"j("kind":"index","name":"open_orders","what":"WHERE (state = 'open')"}]})j");
}

TEST(SchemaJson, EveryTypeWithKeyOrderAndOmittedKeys) {
  Schema s;
  Table t = Table::create("sales", "orders", "Orders \"placed\"");
  Column id = col("id");
  id.type = column_type("numeric(10,2)[]");
  id.pk = true;
  id.not_null = true;
  id.increment = true;
  id.default_value = DefaultValue{DefaultKind::Expression, "nextval('x')"};
  id.note = "key";
  t.columns.push_back(id);
  t.columns.push_back(col("plain"));
  Index named = idx({IndexPart::column("id"), IndexPart::expression("lower(a)")}, true, false);
  named.name = "ix";
  named.type = "btree";
  named.note = "n";
  t.indexes.push_back(named);
  t.indexes.push_back(idx({IndexPart::column("plain")}, false, false));
  t.checks.push_back(Check{"ck", "(id > 0)"});
  t.checks.push_back(Check{std::nullopt, "true"});
  s.tables.push_back(t);
  s.tables.push_back(Table::create(std::nullopt, "a.b", std::nullopt));

  Ref r;
  r.id = "sales.orders.fk";
  r.from = {"sales.orders", {"id"}};
  r.to = {"customers", {"id"}};
  r.on_delete = "cascade";
  r.on_update = "no action";
  s.refs.push_back(r);
  Ref bare;
  bare.id = "x";
  bare.cardinality = Cardinality::OneToMany;
  bare.is_inline = true;
  s.refs.push_back(bare);

  s.enums.push_back(Enum{"status", std::nullopt, "status", {{"new", std::nullopt}, {"old", "retired"}}});
  s.groups.push_back(TableGroup{"g", {"a.b"}, "#fff", "note"});
  s.groups.push_back(TableGroup{"h", {}, std::nullopt, std::nullopt});

  // Traced from the expected text: a table's id joins schema and name with '.', or is the bare
  // name when the schema is unset, and an unset schema is written as null. Unset notes, defaults,
  // index names and types, check names, group colors and enum value notes are left out. A Ref
  // without onDelete or onUpdate drops those keys but still writes empty from and to, and a Ref
  // left at its default cardinality writes n-1.
  EXPECT_EQ(
      schema_json(s),
      R"J({"tables":[{"id":"sales.orders","schema":"sales","name":"orders","columns":[)J"
      R"J({"name":"id","type":{"raw":"numeric(10,2)[]","base":"numeric","args":["10","2"],"array":true},"pk":true,"notNull":true,"unique":false,"increment":true,"default":{"kind":"expression","value":"nextval('x')"},"note":"key"},)J"
      R"J({"name":"plain","type":{"raw":"int","base":"int","args":[],"array":false},"pk":false,"notNull":false,"unique":false,"increment":false}],)J"
      R"J("indexes":[{"name":"ix","parts":[{"column":"id"},{"expression":"lower(a)"}],"unique":true,"pk":false,"type":"btree","note":"n"},)J"
      R"J({"parts":[{"column":"plain"}],"unique":false,"pk":false}],)J"
      R"J("checks":[{"name":"ck","expression":"(id > 0)"},{"expression":"true"}],"note":"Orders \"placed\""},)J"
      R"J({"id":"a.b","schema":null,"name":"a.b","columns":[],"indexes":[],"checks":[]}],)J"
      R"J("refs":[{"id":"sales.orders.fk","from":{"table":"sales.orders","columns":["id"]},"to":{"table":"customers","columns":["id"]},"cardinality":"n-1","onDelete":"cascade","onUpdate":"no action","inline":false},)J"
      R"J({"id":"x","from":{"table":"","columns":[]},"to":{"table":"","columns":[]},"cardinality":"1-n","inline":true}],)J"
      R"J("enums":[{"id":"status","schema":null,"name":"status","values":[{"name":"new"},{"name":"old","note":"retired"}]}],)J"
      R"J("groups":[{"name":"g","tables":["a.b"],"color":"#fff","note":"note"},{"name":"h","tables":[]}]})J");
}

TEST(SchemaJson, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"日本語 é 😀", "\"日本語 é 😀\""},
      // Broken UTF-8 (a lone continuation byte, a truncated sequence, an
      // encoded surrogate, an overlong slash) becomes U+FFFD per bad byte.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"\xE6\x97", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}
