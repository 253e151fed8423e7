#pragma once
// The schema reader's statements on a PostgreSQL session, sent together in
// one pipeline.
#include <chrono>
#include <vector>

#include "engines/rows.hpp"

typedef struct pg_conn PGconn;

namespace quarvel::engines::postgres {

// Sends every statement, with the read's settings before them, in pipeline
// mode and then reads the answers: the whole batch is one flush and one wait,
// however far the server is. The statements go unnamed, so nothing is left
// on the session to deallocate. The server runs them in order; after a
// failure it skips the rest, and the first failure is thrown once every
// answer is read and the session is idle again.
//
// The settings hold for the batch alone: outside a transaction they end with
// the batch's implicit one; inside the caller's transaction they are undone
// by a savepoint, which also takes the caller's transaction back past a
// failure of the batch. Each wait on the network is bounded by `wait_limit`.
std::vector<std::vector<Row>> pipelined(PGconn* conn, const std::vector<Request>& requests,
                                        std::chrono::steady_clock::duration wait_limit);

}  // namespace quarvel::engines::postgres
