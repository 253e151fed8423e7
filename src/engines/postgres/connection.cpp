#include "engines/postgres/connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>

#include "engines/postgres/io.hpp"
#include "posix/wait.hpp"

namespace quarvel::engines::postgres {

namespace {

// libpq reads ~/.pgpass when no password is given; the profile's password is
// the only one a session may use. Nothing can exist under /dev/null, so this
// file is never found.
constexpr const char* kNoPasswordFile = "/dev/null/none";

constexpr const char* kDbFailed = "Database operation failed";

bool sqlstate_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// With PQERRORS_SQLSTATE verbosity every server error in a connection's
// message reads "<severity>:  <SQLSTATE>"; a failure of libpq's own has no
// code. The last server error wins.
std::string sqlstate_of_connection(const char* message) {
  std::string found;
  std::string_view text(message ? message : "");
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto mark = line.rfind(":  ");
    if (mark == std::string_view::npos) continue;
    auto code = line.substr(mark + 3);
    if (code.size() == 5 && std::all_of(code.begin(), code.end(), sqlstate_char)) found = std::string(code);
  }
  return found;
}

Error connect_error(PGconn* conn) {
  // libpq refuses by itself to log in without a password when the server
  // asks for one; that is a refused login like a wrong password.
  if (PQconnectionNeedsPassword(conn)) return Error::auth(std::string(kLoginRefused));
  return Error::from_sqlstate(sqlstate_of_connection(PQerrorMessage(conn)));
}

void ignore_notice(void*, const char*) {}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (conn_) PQfinish(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
    prepared_ = std::move(other.prepared_);
    epoch_ = other.epoch_;
    stream_ = std::move(other.stream_);
  }
  return *this;
}

Connection::~Connection() {
  if (conn_) PQfinish(conn_);
}

void Connection::execute(std::string_view sql, const Bound& bound) { query(sql, bound); }

std::vector<Row> Connection::query(std::string_view sql, const Bound& bound) {
  std::string text(sql);
  if (!PQsendQuery(conn_, text.c_str())) throw error(nullptr);
  return collect(conn_, bound);
}

std::vector<Row> Connection::query_params(std::string_view sql, const std::vector<Cell>& params,
                                          const Bound& bound) {
  std::string text(sql);
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryParams(conn_, text.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr,
                         0))
    throw error(nullptr);
  return collect(conn_, bound);
}

std::vector<std::vector<Row>> Connection::run_named(const std::vector<Named>& statements,
                                                    const Bound& bound) {
  std::vector<std::vector<Row>> out(statements.size());
  if (statements.empty()) return out;
  std::vector<std::string> names;
  std::vector<bool> preparing;
  const unsigned epoch = epoch_;
  std::optional<Error> failure;
  try {
    if (!PQenterPipelineMode(conn_)) throw error(nullptr);
    for (const Named& s : statements) {
      names.push_back(std::string(s.name) + "_" + std::to_string(epoch));
      const std::string& name = names.back();
      preparing.push_back(prepared_.count(name) == 0);
      if (preparing.back() && !PQsendPrepare(conn_, name.c_str(), s.sql, int(s.params.size()), nullptr))
        throw error(nullptr);
      std::vector<const char*> values;
      values.reserve(s.params.size());
      for (const auto& p : s.params) values.push_back(p ? p->c_str() : nullptr);
      if (!PQsendQueryPrepared(conn_, name.c_str(), int(values.size()), values.data(), nullptr, nullptr, 0))
        throw error(nullptr);
    }
    if (!PQpipelineSync(conn_)) throw error(nullptr);
    flush(conn_, bound);
    auto next = [&] { return next_result(conn_, bound); };
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (preparing[i]) {
        std::optional<Error> prepared_failure;
        command_rows(next, prepared_failure);
        if (!prepared_failure) prepared_.insert(names[i]);
        if (prepared_failure && !failure) failure = prepared_failure;
      }
      out[i] = command_rows(next, failure);
    }
    {
      Result sync{next_result(conn_, bound)};
      if (!sync.raw || PQresultStatus(sync.raw) != PGRES_PIPELINE_SYNC)
        throw failure ? *failure : error(sync.raw);
    }
    if (!PQexitPipelineMode(conn_)) throw error(nullptr);
  } catch (...) {
    // Cut off mid-pipeline: what the server holds is not known.
    if (epoch == epoch_) {
      ++epoch_;
      prepared_.clear();
    }
    throw;
  }
  if (failure) throw *failure;
  return out;
}

std::vector<std::string> Connection::take_named_release() {
  std::vector<std::string> commands;
  for (const auto& name : prepared_) commands.push_back("DEALLOCATE " + name);
  prepared_.clear();
  return commands;
}

void Connection::release_named(const Bound& bound) {
  if (prepared_.empty()) return;
  std::vector<std::string> commands = take_named_release();
  try {
    if (!PQenterPipelineMode(conn_)) throw error(nullptr);
    for (const auto& command : commands)
      if (!PQsendQueryParams(conn_, command.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
        throw error(nullptr);
    if (!PQpipelineSync(conn_)) throw error(nullptr);
    flush(conn_, bound);
    std::optional<Error> failure;
    for (std::size_t i = 0; i < commands.size(); ++i)
      command_rows([&] { return next_result(conn_, bound); }, failure);
    Result sync{next_result(conn_, bound)};
    if (!sync.raw || PQresultStatus(sync.raw) != PGRES_PIPELINE_SYNC || !PQexitPipelineMode(conn_) || failure)
      ++epoch_;
  } catch (const Error&) {
    ++epoch_;
  }
}

const char* Connection::parameter(const char* name) const { return PQparameterStatus(conn_, name); }

int Connection::server_version() const { return PQserverVersion(conn_); }

bool Connection::encrypted() const { return PQsslInUse(conn_) == 1; }

void Connection::StreamEnd::operator()(Stream* stream) const { delete stream; }

Stream* Connection::open_stream() {
  if (PQsslInUse(conn_) != 0 || PQgssEncInUse(conn_) != 0 || PQsocket(conn_) < 0) return nullptr;
  stream_.reset(new Stream(PQsocket(conn_)));
  return stream_.get();
}

void Connection::close_hard() {
  if (!conn_) return;
  // With the socket shut, PQfinish's goodbye cannot reach the server.
  if (int fd = PQsocket(conn_); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  PQfinish(conn_);
  conn_ = nullptr;
}

void Connection::close(const Bound& bound) {
  if (!conn_) return;
  try {
    if (stream_) stream_->drain(bound);
    flush(conn_, bound);
    while (PGresult* r = next_result(conn_, bound)) {
      ExecStatusType status = PQresultStatus(r);
      PQclear(r);
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH)
        throw Error::db(kDbFailed);
    }
  } catch (...) {
    close_hard();
    return;
  }
  // Non-blocking, so the goodbye never waits on the socket.
  PQfinish(std::exchange(conn_, nullptr));
}

Connection connect(const Endpoint& e, const Bound& bound) {
  std::string port = std::to_string(e.port);
  const char* keys[] = {"host",    "port",     "dbname",          "user", "password",
                        "sslmode", "passfile", "client_encoding", nullptr};
  const char* values[] = {e.host.c_str(),
                          port.c_str(),
                          e.database.c_str(),
                          e.user.c_str(),
                          e.password.c_str(),
                          ssl_rule(e.ssl_mode).postgres,
                          kNoPasswordFile,
                          "UTF8",
                          nullptr};
  PGconn* raw = PQconnectStartParams(keys, values, 0);
  if (!raw) throw Error::db(kDbFailed);
  Connection conn(raw);
  if (PQstatus(raw) == CONNECTION_BAD) throw connect_error(raw);
  // Server errors then carry their SQLSTATE in the message (see connect_error).
  PQsetErrorVerbosity(raw, PQERRORS_SQLSTATE);
  PQsetNoticeProcessor(raw, ignore_notice, nullptr);
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) throw connect_error(raw);
    posix::wait_fd(PQsocket(raw), state == PGRES_POLLING_READING ? POLLIN : POLLOUT, bound);
    state = PQconnectPoll(raw);
  }
  if (PQsetnonblocking(raw, 1) != 0) throw Error::db(kDbFailed);
  return conn;
}

}  // namespace quarvel::engines::postgres
