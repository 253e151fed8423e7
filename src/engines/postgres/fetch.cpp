#include "engines/postgres/fetch.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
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

// How the session writes a float8: with extra_float_digits above 0 a server
// from 12 writes the shortest digits that read back as the same double,
// which a stream can write from the binary form; otherwise (printf's %g with
// fewer digits) its cells come as text. The setting is not reported, so it is
// asked within the statement's own pipeline. Settings cannot change inside
// the read: the checks refuse statements and functions that change them.
constexpr const char* kFloatDigits = "SELECT pg_catalog.current_setting('extra_float_digits')";
constexpr int kShortestFloatsVersion = 120000;

// The statement prepared unnamed and described, after the session's named
// statements are deallocated and `before` run, when given, in one pipeline:
// one round trip for all of them. After a failure the server skips the rest
// up to the sync, and the first failure is thrown. `shortest_floats` tells
// whether float8 cells may come in binary.
std::unique_ptr<Result> described(Connection& pg, const std::string& sql, const char* before,
                                  const Bound& bound, bool& shortest_floats) {
  PGconn* c = pg.get();
  const std::vector<std::string> release = pg.take_named_release();
  const bool ask_floats = PQserverVersion(c) >= kShortestFloatsVersion;
  if (!PQenterPipelineMode(c)) throw error(nullptr);
  for (const auto& command : release)
    if (!PQsendQueryParams(c, command.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
      throw error(nullptr);
  if (before && !PQsendQueryParams(c, before, 0, nullptr, nullptr, nullptr, nullptr, 0)) throw error(nullptr);
  if (ask_floats && !PQsendQueryParams(c, kFloatDigits, 0, nullptr, nullptr, nullptr, nullptr, 0))
    throw error(nullptr);
  if (!PQsendPrepare(c, "", sql.c_str(), 0, nullptr)) throw error(nullptr);
  if (!PQsendDescribePrepared(c, "")) throw error(nullptr);
  if (!PQpipelineSync(c)) throw error(nullptr);
  flush(c, bound);
  std::optional<Error> failure;
  for (std::size_t i = 0; i < release.size(); ++i) command_result(c, bound, failure);
  if (before) command_result(c, bound, failure);
  shortest_floats = false;
  // Its one row may come in a result of its own: libpq keeps the single-row
  // mode of a read before (one over TLS, or of a chunk of statistics).
  while (ask_floats) {
    Result digits{next_result(c, bound)};
    if (!digits.raw) break;
    const ExecStatusType status = PQresultStatus(digits.raw);
    if ((status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE) && PQntuples(digits.raw) == 1 &&
        PQnfields(digits.raw) == 1) {
      int value = 0;
      const std::string_view text = PQgetvalue(digits.raw, 0, 0);
      const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
      shortest_floats = read.ec == std::errc() && read.ptr == text.data() + text.size() && value > 0;
    } else if (status != PGRES_TUPLES_OK && !failure) {
      failure = error(digits.raw);
    }
  }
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

// What libpq sends for PQsendQueryParams with no parameters: the statement
// parsed and bound unnamed, its row description, its run, a sync. The
// columns `binary` names come in binary, the rest as text.
std::string query_messages(const std::string& sql, const std::vector<bool>& binary) {
  // libpq sends the text up to its first NUL.
  const std::string_view text(sql.c_str());
  std::string out;
  auto message = [&](char type, std::string_view body) {
    const auto length = static_cast<std::uint32_t>(body.size() + 4);
    const char head[5] = {type, char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    out.append(head, sizeof head);
    out.append(body);
  };
  std::string parse;
  parse.append(1, '\0');  // the unnamed statement
  parse.append(text);
  parse.append(3, '\0');  // the text's end, no parameter types
  message('P', parse);
  // The unnamed portal and statement, no parameter formats or parameters,
  // then the result formats: none for all text, else one a column.
  std::string bind(6, '\0');
  if (std::find(binary.begin(), binary.end(), true) == binary.end()) {
    bind.append(2, '\0');
  } else {
    bind += char(binary.size() >> 8);
    bind += char(binary.size());
    for (bool b : binary) bind.append({'\0', char(b ? 1 : 0)});
  }
  message('B', bind);
  message('D', std::string_view("P\0", 2));
  message('E', std::string_view("\0\0\0\0\0", 5));  // the unnamed portal, no row limit
  message('S', {});
  return out;
}

// A RowDescription's column types as cell rules, and for each column the
// type of its binary form to read back into text (0 for a text one).
std::vector<ColumnRule> description_rules(std::string_view body, std::vector<unsigned>& binary) {
  if (body.size() < 2) driver_failure();
  std::vector<ColumnRule> rules(read_u16(body.data()));
  binary.assign(rules.size(), 0);
  std::size_t at = 2;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    std::size_t name_end = body.find('\0', at);
    // Past the name: table oid (4), column number (2), type oid (4), type
    // size (2), type modifier (4), format (2).
    if (name_end == std::string_view::npos || body.size() < name_end + 19) driver_failure();
    const unsigned oid = read_u32(body.data() + name_end + 7);
    rules[i] = {value_rule(builtin_type_name(oid)), oid == kByteaOid};
    if (read_u16(body.data() + name_end + 17) != 0) {
      if (oid != kNumericOid && oid != kTimestampOid && oid != kFloat8Oid) driver_failure();
      // A float8 is written as a number straight from its bytes.
      rules[i].float8 = oid == kFloat8Oid;
      binary[i] = oid == kFloat8Oid ? 0 : oid;
    }
    at = name_end + 19;
  }
  return rules;
}

// An ErrorResponse's SQLSTATE and primary message.
DriverError message_error(std::string_view body) {
  DriverError e{true, "", "", 0};
  while (!body.empty() && body[0] != '\0') {
    std::size_t end = body.find('\0', 1);
    if (end == std::string_view::npos) break;
    std::string_view value = body.substr(1, end - 1);
    if (body[0] == 'C') e.sqlstate = value;
    if (body[0] == 'M') e.message = value;
    body.remove_prefix(end + 1);
  }
  e.server = !e.sqlstate.empty();
  return e;
}

// Rows read between two looks at the bound's deadline and stop request.
constexpr std::uint64_t kRowsPerCheck = 64;

// The statement's rows read off the socket past libpq: each DataRow's cells
// go from the read buffer into the answer, where single-row mode made a
// PGresult of each row, about two thirds of a row's cost. The server is
// asked what PQsendQueryParams asks it.
void stream_rows(Stream& stream, const std::string& sql, const std::vector<bool>& binary, std::uint64_t limit,
                 QueryResult& result, std::atomic<bool>& early_stop, const Bound& bound) {
  stream.send(query_messages(sql, binary), bound);
  std::vector<ColumnRule> rules;
  std::vector<std::string_view> cells;
  std::vector<unsigned> binary_types;  // a column's binary type, else 0
  std::vector<std::string> texts;      // a binary cell read back into text
  std::optional<Error> failure;
  std::uint64_t kept = 0;
  while (!stream.ended()) {
    const Stream::Message m = stream.next(bound);
    switch (m.type) {
      case 'D': {
        // The clock is read every so many rows: once a row, it cost a few
        // percent of a row's time, and these rows come in a few microseconds.
        if (kept % kRowsPerCheck == 0) bound.check();
        if (kept == limit) {
          // One row more than the limit: the rest is left for the clean-up,
          // which cancels the statement on the server and reads it out.
          result.truncated = true;
          early_stop.store(true);
          return;
        }
        const char* p = m.body.data();
        const char* end = p + m.body.size();
        if (m.body.size() < 2 || read_u16(p) != rules.size()) driver_failure();
        p += 2;
        for (auto& cell : cells) {
          if (end - p < 4) driver_failure();
          const std::uint32_t length = read_u32(p);
          p += 4;
          if (length == std::numeric_limits<std::uint32_t>::max()) {
            cell = {};
            continue;
          }
          if (std::size_t(end - p) < length) driver_failure();
          cell = std::string_view(p, length);
          p += length;
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
          if (!binary_types[i] || !cells[i].data()) continue;
          const bool read = binary_types[i] == kNumericOid ? numeric_text(cells[i], texts[i])
                                                           : timestamp_text(cells[i], texts[i]);
          if (!read) driver_failure();
          cells[i] = texts[i];
        }
        append_cells(result.text, cells, rules, result.row_count == 0);
        result.row_written(limit);
        ++kept;
        break;
      }
      case 'T':
        rules = description_rules(m.body, binary_types);
        cells.resize(rules.size());
        texts.resize(rules.size());
        break;
      case 'E':
        if (!failure) failure = query_error(message_error(m.body));
        break;
      case '1':  // ParseComplete
      case '2':  // BindComplete
      case 'n':  // NoData
      case 'C':  // CommandComplete
      case 'I':  // EmptyQueryResponse
      case 'N':  // NoticeResponse, dropped as libpq's notices are
      case 'S':  // ParameterStatus
      case 'A':  // NotificationResponse
      case 'Z':  // ReadyForQuery
        break;
      default:
        // A COPY or anything else this reading does not take: the session
        // is mid-protocol, and the clean-up closes it.
        throw Error::db("Database operation failed");
    }
  }
  if (failure) throw *failure;
}

}  // namespace

QueryResult fetch(Connection& pg, const std::string& sql, std::uint64_t limit, bool describe,
                  std::atomic<bool>& early_stop, const Bound& bound, const char* before) {
  PGconn* c = pg.get();
  QueryResult result;
  std::vector<bool> binary;  // the columns the server sends in binary
  if (!describe) pg.release_named(bound);
  if (!describe && before) pg.execute(before, bound);
  if (describe) {
    // The server prepares the statement without running it.
    bool shortest_floats = false;
    auto description = described(pg, sql, before, bound, shortest_floats);
    const PGresult* d = description->raw;
    std::vector<unsigned> oids(std::size_t(PQnfields(d)));
    for (std::size_t i = 0; i < oids.size(); ++i) oids[i] = PQftype(d, int(i));
    // A timestamp's text follows DateStyle: its binary form is read back
    // only into ISO's, and only as microseconds (a server built before 10
    // may count in floating point).
    const char* style = pg.parameter("DateStyle");
    const char* integer = pg.parameter("integer_datetimes");
    const bool iso =
        style && std::string_view(style).starts_with("ISO") && integer && std::string_view(integer) == "on";
    binary.resize(oids.size());
    for (std::size_t i = 0; i < oids.size(); ++i)
      binary[i] = oids[i] == kNumericOid || (iso && oids[i] == kTimestampOid) ||
                  (shortest_floats && oids[i] == kFloat8Oid);
    auto types = type_names(pg, oids, bound);
    for (int i = 0; i < PQnfields(d); ++i) result.columns.push_back({PQfname(d, i), types[std::size_t(i)]});
  }

  result.start_rows();
  if (Stream* stream = describe ? pg.open_stream() : nullptr) {
    stream_rows(*stream, sql, binary, limit, result, early_stop, bound);
    return result;
  }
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
