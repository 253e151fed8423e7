/*
 * Turns the data tab's reads into JSON and back, so they can be handed to another process, and
 * runs one on an open session. Parsing maps the kind string to its position in kKinds. perform
 * dispatches on that kind: queries and previews run through execute, statistics run under a
 * deadline, and privileges are listed.
 */
#include "query/read.hpp"

#include <algorithm>

#include "base/strict_json.hpp"
#include "framework/command_table.hpp"
#include "query/execute.hpp"
#include "query/privileges.hpp"
#include "query/table.hpp"

namespace quarvel::query {

namespace {

// Order must match Read::Kind, because the index is used in both directions.
constexpr const char* kKinds[] = {"query", "preview", "stats", "privileges"};

}  // namespace

json read_to_json(const Read& read) {
  // The enum value indexes kKinds, so Kind::Stats (2) gives "stats".
  return {{"kind", kKinds[int(read.kind)]}, {"text", read.text}, {"size", read.size}};
}

Read read_from_json(const json& value) {
  if (!value.is_object()) throw ShapeError("a read is an object");
  Read read;
  const json& kind = value.at("kind");
  auto it = std::find(std::begin(kKinds), std::end(kKinds), kind.get<std::string>());
  if (it == std::end(kKinds)) throw ShapeError("unknown read");
  // The position found becomes the enum, so "preview" at index 1 gives Kind::Preview.
  read.kind = Read::Kind(it - std::begin(kKinds));
  read.text = value.at("text").get<std::string>();
  read.size = value.at("size").get<std::uint64_t>();
  return read;
}

json perform(Session& session, Cancellation& cancellation, const Bound& bound, const Read& read,
             EarlyCheck* early) {
  switch (read.kind) {
    case Read::Kind::Query:
      return raw_json(execute(session, read.text, read.size, cancellation, bound, early).take_json_text());
    case Read::Kind::Preview: {
      QueryTable t = verified_table(session, read.text, bound);
      bool mysql = session.kind() == Kind::Mysql;
      // Builds the SQL from the table that verified_table returned, named for the dialect, not
      // from read.text.
      std::string sql = "SELECT * FROM " + table_name(t, mysql, session.kind() == Kind::Sqlite);
      return raw_json(execute(session, sql, read.size, cancellation, bound).take_json_text());
    }
    case Read::Kind::Stats: {
      if (read.size == 0) throw Error::db("Row limit must be positive");
      // Uses whichever comes first: the query deadline or the caller's deadline.
      auto deadline = std::min(Clock::now() + kQueryDeadline, bound.deadline);
      auto list = within_deadline_of<std::vector<ColumnStats>>(
          deadline, cancellation,
          [&](const Bound& inner) { return stats(session, read.text, read.size, cancellation, inner); });
      return raw_json(stats_json_text(list));
    }
    case Read::Kind::Privileges:
      return privileges_json(session, bound);
  }
  // Reached only when kind holds a value outside the enumerators.
  throw Error::db("Database operation failed");
}

}  // namespace quarvel::query
