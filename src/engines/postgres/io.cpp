#include "engines/postgres/io.hpp"

#include <poll.h>

#include "posix/wait.hpp"

namespace quarvel::engines::postgres {

Error error(const PGresult* result) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return Error::from_sqlstate(state ? state : "");
}

std::vector<Row> text_rows(const PGresult* raw) {
  std::vector<Row> out;
  int n = PQntuples(raw), m = PQnfields(raw);
  out.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) {
    auto& row = out.emplace_back();
    row.reserve(std::size_t(m));
    for (int j = 0; j < m; ++j) {
      if (PQgetisnull(raw, i, j))
        row.emplace_back();
      else
        row.emplace_back(std::string(PQgetvalue(raw, i, j), std::size_t(PQgetlength(raw, i, j))));
    }
  }
  return out;
}

void flush(PGconn* c, const Bound& bound) {
  for (;;) {
    int r = PQflush(c);
    if (r == 0) return;
    if (r < 0) throw error(nullptr);
    short ready = posix::wait_fd(PQsocket(c), POLLIN | POLLOUT, bound);
    if ((ready & POLLIN) && !PQconsumeInput(c)) throw error(nullptr);
  }
}

PGresult* next_result(PGconn* c, const Bound& bound) {
  // What has already arrived is read before any wait: while rows stream in
  // faster than they are taken, the socket always holds more, and a poll
  // before each read would only say so. The bound is checked at each read
  // all the same, so a drain of a long stream still ends at its deadline.
  while (PQisBusy(c)) {
    bound.check();
    if (!PQconsumeInput(c)) break;  // the failure comes back as a result
    if (PQisBusy(c)) posix::wait_fd(PQsocket(c), POLLIN, bound);
  }
  return PQgetResult(c);
}

std::vector<Row> command_rows(const std::function<PGresult*()>& next, std::optional<Error>& failure) {
  std::vector<Row> out;
  while (PGresult* raw = next()) {
    Result result{raw};
    switch (PQresultStatus(raw)) {
      case PGRES_TUPLES_OK:
        out = text_rows(raw);
        break;
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        break;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        throw Error::db("Database operation failed");
      default:
        if (!failure) failure = error(raw);
        break;
    }
  }
  return out;
}

std::vector<Row> collect(PGconn* c, const Bound& bound) {
  flush(c, bound);
  std::optional<Error> failure;
  std::vector<Row> rows = command_rows([&] { return next_result(c, bound); }, failure);
  if (failure) throw *failure;
  return rows;
}

}  // namespace quarvel::engines::postgres
