#pragma once
// A MySQL or MariaDB session through MariaDB Connector/C in non-blocking
// mode: connecting within a bound, plain and prepared statements, and the
// driver-error conversion.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/wait.hpp"
#include "engines/endpoint.hpp"
#include "engines/rows.hpp"

// The client library's handle types, so that callers needing raw access
// include Connector/C themselves and nobody else has to.
typedef struct st_mysql MYSQL;
typedef struct st_mysql_res MYSQL_RES;

namespace quarvel::engines::mysql {

// MySQL-protocol servers differ in places; a session detects which one it
// talks to once, when it connects.
enum class Flavor { Mysql, Mariadb };

class Connection {
 public:
  Connection(MYSQL* conn, Flavor flavor) : conn_(conn), flavor_(flavor) {}
  Connection(Connection&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)),
        flavor_(other.flavor_),
        unread_(std::exchange(other.unread_, nullptr)),
        cut_short_(other.cut_short_),
        resume_status_(other.resume_status_),
        resume_(std::move(other.resume_)) {}
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();  // orderly close (mysql_close), unless a result was left unread or cut short

  // Opened in non-blocking mode (MYSQL_OPT_NONBLOCK): use the *_start/*_cont
  // calls through drive(), or the helpers below.
  MYSQL* get() const { return conn_; }
  Flavor flavor() const { return flavor_; }
  void execute(std::string_view sql, const Bound& bound = {});
  std::vector<Row> query(std::string_view sql, const Bound& bound = {});
  // A prepared statement with text parameters bound to its "?" markers.
  std::vector<Row> query_params(std::string_view sql, const std::vector<Cell>& params,
                                const Bound& bound = {});
  // Whether string literals read backslash escapes (off under the sql_mode
  // NO_BACKSLASH_ESCAPES), as the server last reported.
  bool backslash_escapes() const;
  // Whether the session runs over TLS (the client reports its cipher).
  bool encrypted() const;
  // Keeps a result abandoned before its last row until the socket is gone:
  // freeing it earlier would read every remaining row.
  void keep_unread(MYSQL_RES* result) { unread_ = result; }
  // Closes at once: pending and later reads and writes fail, no goodbye.
  void close_hard();
  // Closes in order within the bound: a statement whose wait was cut short
  // is waited for again and the rest of an unread result read (the statement
  // stopped on the server by then), then the server is told goodbye. A
  // session cut short where it cannot be resumed, or one that does not finish
  // within the bound, is closed at once. Never fails.
  void close(const Bound& bound);
  // An operation's wait was cut short by its bound: the client library holds
  // it half done. `resume` (its _cont call, holding nothing of the caller's)
  // finishes it from `status`; without one the session can only be closed at
  // once.
  void cut_short(int status, std::function<int(int)> resume) {
    resume_status_ = status;
    resume_ = std::move(resume);
  }
  void cut_short() { cut_short_ = true; }

 private:
  // Runs an operation; a bound ending its wait marks the session cut short.
  template <class F>
  decltype(auto) guarded(F&& f) {
    try {
      return f();
    } catch (const Interrupted&) {
      cut_short_ = true;
      throw;
    }
  }

  MYSQL* conn_;
  Flavor flavor_;
  MYSQL_RES* unread_ = nullptr;
  bool cut_short_ = false;
  int resume_status_ = 0;
  std::function<int(int)> resume_;
};

// Connects within the bound, never letting the server read local files,
// in utf8mb4, over TCP, with TLS as the SSL mode
// asks (the trust store of OpenSSL's own tools for verify-ca/verify-full).
Connection connect(const Endpoint& endpoint, const Bound& bound);

// Tests only: a statement every new session runs as it opens, in place of the
// server's defaults (its global sql_mode), which every other session on that
// server shares. Empty: none.
void set_session_start_for_tests(std::string sql);

// Opens the client library ahead of the first connection, from a thread
// that would wait anyway; throws an Io Error as the first call would.
void load_client();

}  // namespace quarvel::engines::mysql
