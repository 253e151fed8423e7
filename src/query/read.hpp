#pragma once
// The data tab's reads as values: what each command asks of an open
// session, in a form that can be handed to the process that runs an SQLite
// read (sqlite_apart.hpp), and the one function that does it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "query/frame.hpp"

namespace quarvel::query {

struct Read {
  enum class Kind { Query, Preview, Stats, Privileges };
  Kind kind = Kind::Query;
  std::string text;        // the SQL (Query), the table name (Preview, Stats)
  std::uint64_t size = 0;  // the row limit (Query, Preview), the sample (Stats)
};

json read_to_json(const Read& read);
// Throws when the value is not a Read.
Read read_from_json(const json& value);

struct EarlyCheck;

// Runs the read on the session under the bound; the answer as the command
// gives it (raw JSON text for rows and statistics). `early` is the query's
// validation, when it was done while the session opened.
json perform(Session& session, Cancellation& cancellation, const Bound& bound, const Read& read,
             EarlyCheck* early = nullptr);

}  // namespace quarvel::query
