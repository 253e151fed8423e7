#pragma once
// Bounded I/O on a libpq connection in non-blocking mode: every wait ends at
// the caller's deadline or stop request. Only this folder includes libpq.
#include <libpq-fe.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/wait.hpp"
#include "engines/rows.hpp"

namespace quarvel::engines::postgres {

// Owns one libpq result.
struct Result {
  PGresult* raw = nullptr;
  Result() = default;
  explicit Result(PGresult* r) : raw(r) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() {
    if (raw) PQclear(raw);
  }
};

// Auth for SQLSTATE 28P01/28000, Db "Database operation failed" for
// everything else; null is a client-side failure.
Error error(const PGresult* result);

// Sends everything queued on a non-blocking connection.
void flush(PGconn* c, const Bound& bound);
// The next result of the command in flight, or null when there is none.
PGresult* next_result(PGconn* c, const Bound& bound);

// Every row of a result as text cells.
std::vector<Row> text_rows(const PGresult* raw);

// Reads the results of one command from `next` until it answers null: the
// rows of the last result that has rows. The first failure goes into
// `failure` and reading goes on, so the connection ends idle. A COPY, which
// would need a data stream these helpers do not offer, throws at once: the
// connection is left mid-protocol and must be dropped.
std::vector<Row> command_rows(const std::function<PGresult*()>& next, std::optional<Error>& failure);

// Sends the command just queued and reads all its results; the first failure
// is thrown once the connection is idle again.
std::vector<Row> collect(PGconn* c, const Bound& bound);

// One exchange of protocol messages on an idle session's plain socket, past
// libpq, for a statement whose rows are read as they arrive without a
// PGresult each. libpq still takes the session as idle: the exchange is read
// to its ReadyForQuery before the session is used or closed again.
class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}
  void send(std::string_view bytes, const Bound& bound);
  struct Message {
    char type = 0;
    std::string_view body;  // valid until the next call
  };
  // The next message; ReadyForQuery ends the exchange. A failure of the
  // socket or of the message framing throws Db "Database operation failed".
  Message next(const Bound& bound);
  bool ended() const { return ended_; }
  // Reads what is left up to ReadyForQuery.
  void drain(const Bound& bound);

 private:
  void fill(std::size_t need, const Bound& bound);

  int fd_;
  std::string buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool ended_ = false;
};

// Big-endian integers of the protocol.
inline std::uint32_t read_u32(const char* p) {
  auto b = [&](int i) { return std::uint32_t(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
inline std::uint16_t read_u16(const char* p) {
  return std::uint16_t(std::uint32_t(static_cast<unsigned char>(p[0])) << 8 |
                       std::uint32_t(static_cast<unsigned char>(p[1])));
}

}  // namespace quarvel::engines::postgres
