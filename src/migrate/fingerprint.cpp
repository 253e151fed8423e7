/*
 * Hashes an introspected schema so that the hash does not depend on the order in which its parts
 * were read. `fingerprint` sorts a copy's tables, columns, indexes, checks, references, enums and
 * groups into a fixed order, serialises it with `schema_json` and returns its SHA-256 hex. The
 * registered command reads the saved schema for a profile and schema list, fingerprints it and
 * returns both as JSON built by `snapshot_json`.
 */
#include "migrate/fingerprint.hpp"

#include <algorithm>
#include <tuple>

#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "framework/command_args.hpp"
#include "framework/command_table.hpp"
#include "introspect/read.hpp"

namespace quarvel::migrate {

using namespace introspect;

namespace {

// Absent names sort before every present one.
template <class T>
bool name_less(const std::optional<std::string>& a, const T& a_rest, const std::optional<std::string>& b,
               const T& b_rest) {
  if (a.has_value() != b.has_value()) return !a.has_value();
  // Both sides hold a value here, since the test above returned when only one did.
  if (a && *a != *b) return *a < *b;
  return a_rest < b_rest;
}

void normalise(Schema& s) {
  auto by = [](auto member) {
    return [member](const auto& x, const auto& y) { return x.*member < y.*member; };
  };
  std::stable_sort(s.tables.begin(), s.tables.end(), by(&Table::id));
  for (Table& t : s.tables) {
    std::stable_sort(t.columns.begin(), t.columns.end(), by(&Column::name));

    // Each key serialises an index, so it is built once per index.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(t.indexes.size());
    // Each key pairs an index's JSON with its position, so the sort moves small pairs and indexes
    // with equal names are ordered by their JSON.
    for (std::size_t i = 0; i < t.indexes.size(); ++i) keys.emplace_back(index_json(t.indexes[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      return name_less(t.indexes[a.second].name, a.first, t.indexes[b.second].name, b.first);
    });
    std::vector<Index> sorted;
    sorted.reserve(keys.size());
    // Each position appears once in `keys`, so each index is moved out exactly once.
    for (auto& k : keys) sorted.push_back(std::move(t.indexes[k.second]));
    t.indexes = std::move(sorted);

    // Unnamed checks come first, and checks with equal names are ordered by expression text.
    std::stable_sort(t.checks.begin(), t.checks.end(), [](const Check& a, const Check& b) {
      return name_less(a.name, a.expression, b.name, b.expression);
    });
  }
  std::stable_sort(s.refs.begin(), s.refs.end(), by(&Ref::id));
  std::stable_sort(s.enums.begin(), s.enums.end(), by(&Enum::id));
  std::stable_sort(s.groups.begin(), s.groups.end(), by(&TableGroup::name));
  for (TableGroup& g : s.groups) std::sort(g.tables.begin(), g.tables.end());
  std::sort(s.not_carried.begin(), s.not_carried.end());
}

}  // namespace

std::string fingerprint(const Schema& schema) {
  // Sorting a copy leaves the caller's schema in its original order.
  Schema copy = schema;
  normalise(copy);
  return crypto::sha256_hex(schema_json(copy));
}

std::string snapshot_json(const Snapshot& snapshot) {
  std::string out = "{\"schema\":";
  write_json(out, snapshot.schema);
  out += ",\"fingerprint\":";
  append_json_string(out, snapshot.fingerprint);
  out += '}';
  return out;
}

void register_snapshot_commands(CommandTable& table) {
  table.add({"introspect_with_fingerprint", Executor::TaskPool, [](const Args& args, App& app) -> json {
               std::string profile_id = args.string("profileId");
               std::vector<std::string> schemas = args.required("schemas", shape::strings);
               Snapshot snapshot;
               snapshot.schema = introspect::read_saved(app, profile_id, schemas);
               snapshot.fingerprint = fingerprint(snapshot.schema);
               return raw_json(snapshot_json(snapshot));
             }});
}

}  // namespace quarvel::migrate
