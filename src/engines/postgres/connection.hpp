#pragma once
// A PostgreSQL session through libpq: connecting within a bound, plain and
// parameterised statements, and the driver-error conversion.
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/wait.hpp"
#include "engines/endpoint.hpp"
#include "engines/rows.hpp"

// The client library's handle types, so that callers needing raw access
// include libpq themselves and nobody else has to.
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace quarvel::engines::postgres {

class Stream;

class Connection {
 public:
  explicit Connection(PGconn* conn) : conn_(conn) {}
  Connection(Connection&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)),
        prepared_(std::move(other.prepared_)),
        epoch_(other.epoch_),
        stream_(std::move(other.stream_)) {}
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();  // orderly close (PQfinish)

  PGconn* get() const { return conn_; }
  // Runs plain SQL text (simple query protocol), results discarded.
  void execute(std::string_view sql, const Bound& bound = {});
  // Runs plain SQL text and collects every row of the last result as text.
  std::vector<Row> query(std::string_view sql, const Bound& bound = {});
  // One statement with text parameters $1, $2, … (extended protocol).
  std::vector<Row> query_params(std::string_view sql, const std::vector<Cell>& params,
                                const Bound& bound = {});
  // Statements prepared under names of their own, kept until release_named:
  // each is parsed and planned once, the first time it runs.
  struct Named {
    const char* name;
    const char* sql;
    std::vector<Cell> params;
  };
  // Runs the statements in one pipeline, one round trip, preparing first
  // those the session does not hold yet; returns each one's rows. After a
  // failure the server skips the rest, and the first failure is thrown once
  // the session is idle again.
  std::vector<std::vector<Row>> run_named(const std::vector<Named>& statements, const Bound& bound = {});
  // Deallocates every statement run_named prepared, in one round trip:
  // nothing is left for a later transaction, which a pooler may run on
  // another server session. Never fails; what could not be deallocated is
  // left behind, and later statements take fresh names.
  void release_named(const Bound& bound = {});
  // The commands that deallocate them, for a caller that sends them ahead of
  // its own statements in a pipeline; the session no longer counts them.
  std::vector<std::string> take_named_release();
  // A parameter the server reports (standard_conforming_strings and the
  // like); null when it reported none.
  const char* parameter(const char* name) const;
  // The server's version as a number: 150004 for 15.4.
  int server_version() const;
  // Whether the session runs over TLS.
  bool encrypted() const;
  // An exchange past libpq on the idle session's socket (see Stream), or
  // null where TLS or GSSAPI frame the socket's bytes. Until it is read to
  // its end, close reads the rest first.
  Stream* open_stream();
  // Closes at once: no Terminate message is sent.
  void close_hard();
  // Closes in order within the bound: what the server still sends (a
  // statement stopped on the server, rows left unread) is read to its end,
  // then Terminate is sent. A session that does not finish within the bound
  // is closed at once. Never fails.
  void close(const Bound& bound);

 private:
  PGconn* conn_;
  std::set<std::string> prepared_;  // the names the session holds
  // Part of every name: a batch that failed half-way leaves statements in
  // an unknown state, and the next one starts under fresh names.
  unsigned epoch_ = 0;
  struct StreamEnd {
    void operator()(Stream* stream) const;
  };
  std::unique_ptr<Stream, StreamEnd> stream_;
};

// Connects within the bound in non-blocking mode, with the endpoint's
// password only (never ~/.pgpass), client encoding UTF8 and notices dropped.
// A refused login is Auth kLoginRefused.
Connection connect(const Endpoint& endpoint, const Bound& bound);

// Opens the client library ahead of the first connection, from a thread
// that would wait anyway; throws an Io Error as the first call would.
void load_client();

}  // namespace quarvel::engines::postgres
