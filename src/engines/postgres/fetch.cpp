#include "engines/postgres/fetch.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/postgres/io.hpp"
#include "engines/postgres/values.hpp"

namespace quarvel::engines::postgres {

namespace {

// Reads every result of the command just sent; the first failure is thrown
// after the connection is idle again.
std::vector<std::unique_ptr<Result>> all_results(PGconn* c, const Bound& bound) {
  flush(c, bound);
  std::vector<std::unique_ptr<Result>> out;
  std::optional<Error> failure;
  while (PGresult* raw = next_result(c, bound)) {
    auto result = std::make_unique<Result>();
    result->raw = raw;
    ExecStatusType status = PQresultStatus(raw);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failure) failure = error(raw);
    out.push_back(std::move(result));
  }
  if (failure) throw *failure;
  return out;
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

// Turns the rows of each result into the answer until one row past the limit.
class Rows {
 public:
  Rows(QueryResult& result, std::uint64_t limit, std::atomic<bool>& early_stop)
      : result_(result), limit_(limit), early_stop_(early_stop) {}

  // False once a row past the limit has shown that the answer is truncated.
  bool take(const PGresult* raw) {
    const int n = PQnfields(raw);
    if (!typed_) {
      for (int i = 0; i < n; ++i) {
        unsigned oid = PQftype(raw, i);
        rules_.push_back(value_rule(builtin_type_name(oid)));
        bytea_.push_back(oid == kByteaOid);
      }
      typed_ = true;
    }
    for (int r = 0, rows = PQntuples(raw); r < rows; ++r) {
      if (kept_ == limit_) {
        // The rest is abandoned; the clean-up cancels whatever still runs.
        result_.truncated = true;
        early_stop_.store(true);
        return false;
      }
      result_.begin_row();
      for (int i = 0; i < n; ++i) {
        if (i) result_.text += ',';
        append_value(result_.text, raw, r, i, rules_[std::size_t(i)], bytea_[std::size_t(i)]);
      }
      result_.end_row(limit_);
      ++kept_;
    }
    return true;
  }

  // Rows the next read should ask for once `pending` more are kept: the rest
  // up to one past the limit, at most a batch.
  std::uint64_t wanted(std::uint64_t pending = 0) const {
    std::uint64_t left = limit_ - kept_ - pending;
    return left >= kBatchRows ? kBatchRows : left + 1;
  }
  std::uint64_t kept() const { return kept_; }
  std::uint64_t limit() const { return limit_; }

 private:
  QueryResult& result_;
  std::uint64_t limit_;
  std::atomic<bool>& early_stop_;
  std::uint64_t kept_ = 0;
  bool typed_ = false;
  std::vector<ValueRule> rules_;
  std::vector<bool> bytea_;
};

// The statement in single-row mode: one result object per row.
void read_plain(PGconn* c, const std::string& sql, Rows& rows, const Bound& bound) {
  // One statement through the extended protocol, which runs exactly one:
  // a text the server read as two could never run the second.
  if (!PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) throw error(nullptr);
  PQsetSingleRowMode(c);
  flush(c, bound);
  std::optional<Error> failure;
  while (PGresult* raw = next_result(c, bound)) {
    Result row{raw};
    switch (PQresultStatus(raw)) {
      case PGRES_SINGLE_TUPLE:
        bound.check();
        if (!rows.take(raw)) return;
        break;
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
}

// Reads every result of the command in flight; the last one with rows is the
// answer (the caller's to clear). Failures read as failures of a streaming read.
PGresult* command_result(PGconn* c, const Bound& bound) {
  flush(c, bound);
  Result out;
  std::optional<Error> failure;
  while (PGresult* raw = next_result(c, bound)) {
    Result result{raw};
    switch (PQresultStatus(raw)) {
      case PGRES_TUPLES_OK:
        std::swap(out.raw, result.raw);
        break;
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        break;
      default:
        if (!failure) failure = query_error(driver_error(raw));
        break;
    }
  }
  if (failure) throw *failure;
  return std::exchange(out.raw, nullptr);
}

void send_fetch(PGconn* c, std::uint64_t count) {
  std::string fetch = "FETCH FORWARD " + std::to_string(count) + " FROM quarvel_rows";
  if (!PQsendQuery(c, fetch.c_str())) throw error(nullptr);
}

// The statement behind a cursor of the read's own transaction, read a batch
// at a time. The next batch is asked for before this one is converted, so
// the server produces rows while the client writes them.
void read_batches(Connection& pg, const std::string& sql, Rows& rows, const Bound& bound) {
  PGconn* c = pg.get();
  // The plan the statement would get on its own: a cursor's planner
  // otherwise favours the first tenth of the rows.
  pg.execute("SET LOCAL cursor_tuple_fraction = 1", bound);
  // The statement text follows the cursor's declaration as it is, nothing
  // after it; the extended protocol still runs exactly one statement.
  std::string declare = "DECLARE quarvel_rows NO SCROLL CURSOR FOR " + sql;
  if (!PQsendQueryParams(c, declare.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) throw error(nullptr);
  Result declared{command_result(c, bound)};
  std::uint64_t asked = rows.wanted();
  send_fetch(c, asked);
  for (;;) {
    Result batch{command_result(c, bound)};
    bound.check();
    if (!batch.raw) throw Error::db("Database operation failed");
    auto got = std::uint64_t(PQntuples(batch.raw));
    // A full batch that stays within the limit: more may follow.
    bool more = got == asked && rows.kept() + got <= rows.limit();
    if (more) {
      asked = rows.wanted(got);
      send_fetch(c, asked);
    }
    if (!rows.take(batch.raw) || !more) return;
  }
}

}  // namespace

QueryResult fetch(Connection& pg, const std::string& sql, std::uint64_t limit, bool describe,
                  std::atomic<bool>& early_stop, const Bound& bound) {
  PGconn* c = pg.get();
  QueryResult result;
  if (describe) {
    // The server prepares the statement without running it.
    if (!PQsendPrepare(c, "", sql.c_str(), 0, nullptr)) throw error(nullptr);
    all_results(c, bound);
    if (!PQsendDescribePrepared(c, "")) throw error(nullptr);
    auto described = all_results(c, bound);
    if (described.empty()) throw Error::db("Database operation failed");
    const PGresult* d = described.back()->raw;
    std::vector<unsigned> oids;
    for (int i = 0; i < PQnfields(d); ++i) oids.push_back(PQftype(d, i));
    auto types = type_names(pg, oids, bound);
    for (int i = 0; i < PQnfields(d); ++i) result.columns.push_back({PQfname(d, i), types[std::size_t(i)]});
  }

  result.start_rows();
  Rows rows(result, limit, early_stop);
  // A cursor lives in a transaction; outside one the statement runs as it is.
  if (limit > kPlainRows && PQtransactionStatus(c) == PQTRANS_INTRANS)
    read_batches(pg, sql, rows, bound);
  else
    read_plain(c, sql, rows, bound);
  return result;
}

}  // namespace quarvel::engines::postgres
