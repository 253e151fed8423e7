#include "engines/postgres/fetch.hpp"

#include <map>
#include <memory>
#include <optional>

#include "engines/postgres/io.hpp"
#include "engines/postgres/values.hpp"

namespace quarvel::engines::postgres {

namespace {

// Reads the results of one command of a pipeline, up to the null that ends
// them; the first failure is kept for the caller to throw once the session
// is idle again.
std::unique_ptr<Result> command_result(PGconn* c, const Bound& bound, std::optional<Error>& failure) {
  std::unique_ptr<Result> last;
  while (PGresult* raw = next_result(c, bound)) {
    auto result = std::make_unique<Result>();
    result->raw = raw;
    ExecStatusType status = PQresultStatus(raw);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failure) failure = error(raw);
    last = std::move(result);
  }
  return last;
}

// The statement prepared unnamed and described, after the session's named
// statements are deallocated and `before` run, when given, in one pipeline:
// one round trip for all of them. After a failure the server skips the rest
// up to the sync, and the first failure is thrown.
std::unique_ptr<Result> described(Connection& pg, const std::string& sql, const char* before,
                                  const Bound& bound) {
  PGconn* c = pg.get();
  const std::vector<std::string> release = pg.take_named_release();
  if (!PQenterPipelineMode(c)) throw error(nullptr);
  for (const auto& command : release)
    if (!PQsendQueryParams(c, command.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
      throw error(nullptr);
  if (before && !PQsendQueryParams(c, before, 0, nullptr, nullptr, nullptr, nullptr, 0)) throw error(nullptr);
  if (!PQsendPrepare(c, "", sql.c_str(), 0, nullptr)) throw error(nullptr);
  if (!PQsendDescribePrepared(c, "")) throw error(nullptr);
  if (!PQpipelineSync(c)) throw error(nullptr);
  flush(c, bound);
  std::optional<Error> failure;
  for (std::size_t i = 0; i < release.size(); ++i) command_result(c, bound, failure);
  if (before) command_result(c, bound, failure);
  command_result(c, bound, failure);
  auto description = command_result(c, bound, failure);
  {
    Result sync{next_result(c, bound)};
    if (!sync.raw || PQresultStatus(sync.raw) != PGRES_PIPELINE_SYNC)
      throw failure ? *failure : error(sync.raw);
  }
  if (!PQexitPipelineMode(c)) throw error(nullptr);
  if (failure) throw *failure;
  if (!description) throw Error::db("Database operation failed");
  return description;
}

DriverError driver_error(const PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const char* message = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return {state != nullptr, state ? state : "", message ? message : "", 0};
}

// Type names of the columns, from the catalog for types that are not built in.
std::vector<std::string> type_names(Connection& pg, const std::vector<unsigned>& oids, const Bound& bound) {
  std::vector<std::string> names(oids.size());
  std::string unknown;
  for (std::size_t i = 0; i < oids.size(); ++i) {
    auto builtin = builtin_type_name(oids[i]);
    if (!builtin.empty()) {
      names[i] = builtin;
    } else {
      unknown += (unknown.empty() ? "{" : ",") + std::to_string(oids[i]);
    }
  }
  if (unknown.empty()) return names;
  auto rows = pg.query_params(
      "SELECT t.oid::text, t.typname::text, e.oid::text, e.typname::text FROM pg_catalog.pg_type t "
      "LEFT JOIN pg_catalog.pg_type e ON e.oid = t.typelem AND e.typarray = t.oid WHERE t.oid = "
      "ANY($1::oid[])",
      {unknown + "}"}, bound);
  std::map<unsigned, std::string> found;
  for (const auto& row : rows) {
    if (row.size() != 4 || !row[0] || !row[1]) throw Error::db("Database operation failed");
    std::string name = *row[1];
    if (row[2] && row[3]) {
      auto element = builtin_type_name(parse_number<unsigned>(*row[2]));
      name = (element.empty() ? *row[3] : std::string(element)) + "[]";
    }
    found[parse_number<unsigned>(*row[0])] = name;
  }
  for (std::size_t i = 0; i < oids.size(); ++i)
    if (names[i].empty()) names[i] = found.count(oids[i]) ? found[oids[i]] : std::to_string(oids[i]);
  return names;
}

}  // namespace

QueryResult fetch(Connection& pg, const std::string& sql, std::uint64_t limit, bool describe,
                  std::atomic<bool>& early_stop, const Bound& bound, const char* before) {
  PGconn* c = pg.get();
  QueryResult result;
  if (!describe) pg.release_named(bound);
  if (!describe && before) pg.execute(before, bound);
  if (describe) {
    // The server prepares the statement without running it.
    auto description = described(pg, sql, before, bound);
    const PGresult* d = description->raw;
    std::vector<unsigned> oids(std::size_t(PQnfields(d)));
    for (std::size_t i = 0; i < oids.size(); ++i) oids[i] = PQftype(d, int(i));
    auto types = type_names(pg, oids, bound);
    for (int i = 0; i < PQnfields(d); ++i) result.columns.push_back({PQfname(d, i), types[std::size_t(i)]});
  }

  result.start_rows();
  // One statement through the extended protocol, which runs exactly one:
  // a text the server read as two could never run the second.
  if (!PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) throw error(nullptr);
  PQsetSingleRowMode(c);
  flush(c, bound);

  std::vector<ColumnRule> rules;
  std::vector<std::string_view> cells;
  std::optional<Error> failure;
  std::uint64_t kept = 0;
  while (PGresult* raw = next_result(c, bound)) {
    Result row{raw};
    switch (PQresultStatus(raw)) {
      case PGRES_SINGLE_TUPLE: {
        bound.check();
        if (kept == limit) {
          // One row more than the limit: the rest is abandoned, and the
          // clean-up cancels the statement on the server.
          result.truncated = true;
          early_stop.store(true);
          return result;
        }
        if (rules.empty()) {
          rules.resize(std::size_t(PQnfields(raw)));
          for (std::size_t i = 0; i < rules.size(); ++i) {
            unsigned oid = PQftype(raw, int(i));
            rules[i] = {value_rule(builtin_type_name(oid)), oid == kByteaOid};
          }
          cells.resize(rules.size());
        }
        append_row(result.text, raw, rules, cells, result.row_count == 0);
        result.row_written(limit);
        ++kept;
        break;
      }
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        break;
      default:
        if (!failure) failure = query_error(driver_error(raw));
        break;
    }
  }
  if (failure) throw *failure;
  return result;
}

}  // namespace quarvel::engines::postgres
