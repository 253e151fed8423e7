/*
 * Tests migrate::fingerprint, a SHA-256 digest of a schema's JSON that ignores the order of
 * set-like lists. sample() fills every list, including unnamed indexes, unnamed checks and
 * schema-qualified names, so each sorting rule has something to sort. The tests reverse those
 * lists and expect the same digest. They change ordered lists and single fields and expect a new
 * one. They compare the digest with sha256_hex of schema_json on a hand-sorted schema.
 * snapshot_json is checked to keep the caller's table order.
 */
#include "migrate/fingerprint.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>

using namespace quarvel::introspect;
using quarvel::migrate::fingerprint;
using quarvel::migrate::Snapshot;
using quarvel::migrate::snapshot_json;

namespace {

// Builds a bare column whose type is parsed from the given text by column_type, int by default.
Column col(std::string name, const std::string& type = "int") {
  Column c;
  c.name = std::move(name);
  c.type = column_type(type);
  return c;
}

Index index(const std::optional<std::string>& name, std::vector<IndexPart> parts, bool unique = false) {
  Index ix;
  ix.name = name;
  ix.parts = std::move(parts);
  ix.unique = unique;
  return ix;
}

// Every ref goes from orders to customers; only its id and column lists vary.
Ref ref(std::string id, std::vector<std::string> from, std::vector<std::string> to) {
  Ref r;
  r.id = std::move(id);
  r.from = {"orders", std::move(from)};
  r.to = {"customers", std::move(to)};
  return r;
}

Schema sample() {
  Schema s;
  Table orders = Table::create(std::nullopt, "orders", "order note");
  orders.columns = {col("id"), col("customer_a"), col("customer_b"), col("total", "numeric(10,2)")};
  orders.indexes = {index("orders_pkey", {IndexPart::column("id")}, true),
                    index(std::nullopt, {IndexPart::column("customer_a"), IndexPart::column("customer_b")}),
                    index(std::nullopt, {IndexPart::expression("lower(x)")}),
                    index("by_total", {IndexPart::column("total")})};
  orders.checks = {Check{"positive", "total > 0"}, Check{std::nullopt, "id > 0"}, Check{"alpha", "true"}};
  Table customers = Table::create("crm", "customers", std::nullopt);
  customers.columns = {col("a"), col("b")};
  s.tables = {orders, customers};
  // fk2 is listed before fk1, out of id order.
  s.refs = {ref("orders.fk2", {"customer_a", "customer_b"}, {"a", "b"}), ref("orders.fk1", {"id"}, {"a"})};
  s.enums = {Enum{"status", std::nullopt, "status", {{"new", std::nullopt}, {"done", std::nullopt}}},
             Enum{"crm.kind", "crm", "kind", {{"x", std::nullopt}}}};
  s.groups = {TableGroup{"sales", {"orders", "crm.customers"}, std::nullopt, std::nullopt},
              TableGroup{"crm", {"crm.customers"}, std::nullopt, std::nullopt}};
  s.not_carried = {NotCarried{"orders", "index", "by_total", "WHERE (total > 0)"},
                   NotCarried{"orders", "column", "total", "COLLATE \"C\""}};
  return s;
}

// Hashes text with OpenSSL's one-shot EVP_Digest and prints each byte as two lowercase hex digits.
// The result has fingerprint's own output format.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // Holds two hex digits and the terminating NUL.
  char buf[3];
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    out += buf;
  }
  return out;
}

template <class T>
void reverse(std::vector<T>& v) {
  std::reverse(v.begin(), v.end());
}

}  // namespace

TEST(Fingerprint, EmptySchemaDigest) {
  // The digest of an empty schema is pinned. Any change to how an empty schema is serialised or
  // hashed fails here.
  EXPECT_EQ(fingerprint(Schema{}), "1c781bad1c40aab56b23e66acd9c955294bbad0fa49b45d7b68b52e129add351");
}

TEST(Fingerprint, IgnoresTheOrderOfEveryUnorderedList) {
  const Schema base = sample();
  const std::string expected = fingerprint(base);
  // 64 lowercase hex digits are the 32 bytes of a SHA-256 digest.
  EXPECT_TRUE(std::regex_match(expected, std::regex("[0-9a-f]{64}")));

  Schema s = base;
  reverse(s.tables);
  for (Table& t : s.tables) {
    reverse(t.columns);
    reverse(t.indexes);
    reverse(t.checks);
  }
  reverse(s.refs);
  reverse(s.enums);
  reverse(s.groups);
  for (TableGroup& g : s.groups) reverse(g.tables);
  reverse(s.not_carried);
  EXPECT_EQ(fingerprint(s), expected);
  // The caller's schema is left as it was.
  EXPECT_EQ(s.tables[0].name, "customers");
  EXPECT_EQ(s.tables[1].columns[0].name, "total");
}

TEST(Fingerprint, ChangesWithOrderedListsNotesAndNames) {
  const std::string base = fingerprint(sample());
  struct Case {
    std::string what;
    std::function<void(Schema&)> change;
  };
  // Enum values, index parts and ref columns are ordered lists, unlike the sets reversed above.
  // Notes, names, types, actions and not-carried text are content. Each change must therefore give
  // a different digest.
  const std::vector<Case> cases = {
      {"enum values swapped", [](Schema& s) { reverse(s.enums[0].values); }},
      {"index parts swapped", [](Schema& s) { reverse(s.tables[0].indexes[1].parts); }},
      {"ref endpoint columns swapped",
       [](Schema& s) {
         reverse(s.refs[0].from.columns);
         reverse(s.refs[0].to.columns);
       }},
      {"table note", [](Schema& s) { s.tables[0].note = "other"; }},
      {"column note added", [](Schema& s) { s.tables[0].columns[1].note = "c"; }},
      {"enum value note", [](Schema& s) { s.enums[0].values[0].note = "v"; }},
      {"index renamed", [](Schema& s) { s.tables[0].indexes[3].name = "by_total2"; }},
      {"check renamed", [](Schema& s) { s.tables[0].checks[0].name = "positive2"; }},
      {"column type", [](Schema& s) { s.tables[0].columns[3].type = column_type("numeric(12,2)"); }},
      {"ref action", [](Schema& s) { s.refs[0].on_delete = "cascade"; }},
      // What the model cannot hold still counts: a changed collation is a drift.
      {"what was not carried", [](Schema& s) { s.not_carried[1].what = "COLLATE \"POSIX\""; }},
  };
  for (const auto& c : cases) {
    Schema s = sample();
    c.change(s);
    EXPECT_NE(fingerprint(s), base) << c.what;
  }
}

TEST(Fingerprint, HashesTheTextInNormalOrder) {
  // Indexes: unnamed ones first, ordered by their JSON text, then by name;
  // checks: unnamed first, then by name.
  Table t = Table::create(std::nullopt, "t", std::nullopt);
  t.columns = {col("a"), col("b")};
  Index unnamed_b = index(std::nullopt, {IndexPart::column("b")});
  Index unnamed_a = index(std::nullopt, {IndexPart::column("a")});
  Index named_z = index("z", {IndexPart::column("a")});
  Index named_a = index("a", {IndexPart::column("b")});
  // Two checks share the name a. The shuffled order swaps them, so the digests only match if ties
  // on name are broken by the rest of the check, which puts y before z.
  Check check_b{"b", "x"}, check_a2{"a", "z"}, check_a1{"a", "y"}, check_unnamed{std::nullopt, "zz"};
  Table u = Table::create("s", "u", std::nullopt);

  Schema normal;
  t.indexes = {unnamed_a, unnamed_b, named_a, named_z};
  t.checks = {check_unnamed, check_a1, check_a2, check_b};
  normal.tables = {u, t};  // "s.u" < "t"
  // On a schema already in normal order, fingerprint is exactly SHA-256 of schema_json.
  EXPECT_EQ(fingerprint(normal), sha256_hex(schema_json(normal)));

  Schema shuffled = normal;
  std::swap(shuffled.tables[0], shuffled.tables[1]);
  shuffled.tables[0].indexes = {named_z, unnamed_b, named_a, unnamed_a};
  shuffled.tables[0].checks = {check_b, check_a2, check_unnamed, check_a1};
  EXPECT_EQ(fingerprint(shuffled), sha256_hex(schema_json(normal)));
}

TEST(Snapshot, CompactObjectKeepsTheReadOrder) {
  Schema s;
  s.tables = {Table::create(std::nullopt, "b", std::nullopt), Table::create(std::nullopt, "a", std::nullopt)};
  Snapshot snap{s, fingerprint(s)};
  // Tables stay b then a, as given, so the snapshot is not put into normal order. Fields print as
  // id, schema, name, columns, indexes, checks, with null for a missing schema and no note key.
  EXPECT_EQ(
      snapshot_json(snap),
      R"({"schema":{"tables":[{"id":"b","schema":null,"name":"b","columns":[],"indexes":[],"checks":[]},)"
      R"({"id":"a","schema":null,"name":"a","columns":[],"indexes":[],"checks":[]}],"refs":[],"enums":[],"groups":[]},)"
      R"("fingerprint":")" +
          snap.fingerprint + R"("})");
}
