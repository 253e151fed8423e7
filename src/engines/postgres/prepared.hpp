#pragma once
// Named prepared statements on a PostgreSQL session for the schema reader,
// sent together in one pipeline.
#include <chrono>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engines/rows.hpp"

typedef struct pg_conn PGconn;

namespace quarvel::engines::postgres {

class Connection;
// Opens one more session to the server, for a lane of its own; a stop
// request abandons the opening.
using OpenBeside = std::function<Connection(std::stop_token stop)>;

class PreparedQueries {
 public:
  // Each prepare and each execution may wait on the network this long.
  PreparedQueries(PGconn* conn, std::chrono::steady_clock::duration wait_limit);
  // Deallocates its statements when the session can still take commands.
  ~PreparedQueries();
  PreparedQueries(const PreparedQueries&) = delete;
  PreparedQueries& operator=(const PreparedQueries&) = delete;

  // Prepares `sql` the first time it is seen; throws Error.
  std::vector<Row> operator()(std::string_view sql, const std::vector<Cell>& params);

  // Sends every statement in pipeline mode and then reads the answers, so the
  // batch costs one round trip rather than one per statement. The server runs
  // them in order; after a failure it skips the rest, and the first failure
  // is thrown once every answer is read.
  std::vector<std::vector<Row>> batch(const std::vector<Request>& requests);

  // As `batch`, with lane 0 here and each other lane at the same time on a
  // session `open` makes, all in one snapshot: this session opens a
  // REPEATABLE READ transaction and exports its snapshot, the others take it.
  // A lane whose session is not ready when lane 0 is done, or that fails,
  // runs here after lane 0 in the same transaction, so the answers are those
  // of one read either way. A session with a transaction of its own reads
  // everything itself: no other session sees what it has not committed.
  std::vector<std::vector<Row>> batch_in_lanes(const OpenBeside& open, const std::vector<Request>& requests);

 private:
  const std::string& prepared(std::string_view sql, std::size_t params);

  PGconn* conn_;
  std::chrono::steady_clock::duration wait_limit_;
  std::map<std::string, std::string, std::less<>> names_;  // SQL text -> statement name
};

}  // namespace quarvel::engines::postgres
