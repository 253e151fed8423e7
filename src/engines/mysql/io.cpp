#include "engines/mysql/io.hpp"

#include <fcntl.h>

namespace quarvel::engines::mysql {

void set_cloexec(int fd) {
  if (fd < 0) return;
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

Error client_error(MYSQL* conn) {
  const char* state = conn ? mysql_sqlstate(conn) : nullptr;
  return Error::from_sqlstate(state ? state : "");
}

Statement::Statement(MYSQL* m, std::string_view sql, const Bound& bound)
    : m_(m), s_(mysql_stmt_init(m)), bound_(bound) {
  if (!s_) throw client_error(m);
  int rc = 0;
  int status = mysql_stmt_prepare_start(&rc, s_, sql.data(), static_cast<unsigned long>(sql.size()));
  drive(
      m, status, [&](int ready) { return mysql_stmt_prepare_cont(&rc, s_, ready); }, bound);
  if (rc) {
    Error failure = statement_error(s_);
    close();
    throw failure;
  }
}

Statement::~Statement() { close(); }

void Statement::close() {
  if (!s_) return;
  my_bool ret = 0;
  try {
    int status = mysql_stmt_close_start(&ret, s_);
    drive(
        m_, status, [&](int ready) { return mysql_stmt_close_cont(&ret, s_, ready); }, bound_);
  } catch (...) {
    // Past its bound the session is dropped, and the statement with it.
  }
  s_ = nullptr;
}

Error statement_error(MYSQL_STMT* s) { return Error::from_sqlstate(mysql_stmt_sqlstate(s)); }

}  // namespace quarvel::engines::mysql
