#include "engines/postgres/io.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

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

namespace {

// Room read at once; a longer message gets room of its own size.
constexpr std::size_t kStreamRead = 64 * 1024;
// The server sends no message past 1 GB and its header.
constexpr std::uint32_t kMaxMessage = (1u << 30) + 64;

[[noreturn]] void stream_failure() { throw Error::db("Database operation failed"); }

}  // namespace

void Stream::send(std::string_view bytes, const Bound& bound) {
  // libpq keeps its socket non-blocking, which is what write_all waits on.
  if (!posix::write_all(fd_, bytes, bound)) stream_failure();
}

void Stream::fill(std::size_t need, const Bound& bound) {
  if (begin_ + need > buffer_.size()) {
    // What is left moves to the front; a message longer than the room gets
    // room of its size.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (need > buffer_.size()) buffer_.resize(std::max(need, kStreamRead));
  }
  while (end_ - begin_ < need) {
    bound.check();
    ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, MSG_DONTWAIT);
    if (n > 0) {
      end_ += std::size_t(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      posix::wait_fd(fd_, POLLIN, bound);
    } else if (n == 0 || errno != EINTR) {
      stream_failure();
    }
  }
}

Stream::Message Stream::next(const Bound& bound) {
  if (ended_) stream_failure();
  fill(5, bound);
  const char* head = buffer_.data() + begin_;
  const std::uint32_t length = read_u32(head + 1);
  if (length < 4 || length > kMaxMessage) stream_failure();
  fill(1 + std::size_t(length), bound);
  head = buffer_.data() + begin_;
  Message m{head[0], std::string_view(head + 5, length - 4)};
  begin_ += 1 + std::size_t(length);
  if (m.type == 'Z') ended_ = true;
  return m;
}

void Stream::drain(const Bound& bound) {
  while (!ended_) next(bound);
}

std::vector<Row> collect(PGconn* c, const Bound& bound) {
  flush(c, bound);
  std::optional<Error> failure;
  std::vector<Row> rows = command_rows([&] { return next_result(c, bound); }, failure);
  if (failure) throw *failure;
  return rows;
}

}  // namespace quarvel::engines::postgres
