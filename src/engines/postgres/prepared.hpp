#pragma once
// Named prepared statements on a PostgreSQL session for the schema reader,
// sent together in one pipeline.
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engines/rows.hpp"

typedef struct pg_conn PGconn;

namespace quarvel::engines::postgres {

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

 private:
  const std::string& prepared(std::string_view sql, std::size_t params);

  PGconn* conn_;
  std::chrono::steady_clock::duration wait_limit_;
  std::map<std::string, std::string, std::less<>> names_;  // SQL text -> statement name
};

}  // namespace quarvel::engines::postgres
