#include "engines/sqlite/connection.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "posix/fd.hpp"

namespace quarvel::engines::sqlite {

namespace {

constexpr const char* kDbFailed = "Database operation failed";
constexpr const char* kNotRegular = "The SQLite database is not a regular file";

// Every file SQLite opens is opened without waiting (a FIFO would hold the
// open until a writer came, and every read after it) and kept only when it
// is a regular file or a directory (which SQLite opens to flush). SQLite
// answers the refusal as a file it cannot open; its randomness falls back
// from /dev/urandom to the clock.
int regular_open(const char* path, int flags, int mode) {
  posix::Fd fd(::open(path, flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd.valid()) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    fd.reset();
    errno = EACCES;
    return -1;
  }
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd.release();  // SQLite's from here on
}

void open_regular_files_only() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall)
      vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&regular_open));
  });
}

int on_progress(void* data) { return (*static_cast<std::function<bool()>*>(data))() ? 1 : 0; }

}  // namespace

Error error(sqlite3*, int) { return Error::db(kDbFailed); }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    interrupt_ = std::move(other.interrupt_);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

void Connection::execute(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  sqlite3_free(message);
  if (rc != SQLITE_OK) throw error(db_, rc);
}

std::vector<Row> Connection::query(std::string_view sql, const std::vector<std::string>& params) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &stmt, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
  if (rc != SQLITE_OK) throw error(db_, rc);
  for (std::size_t i = 0; i < params.size(); ++i)
    sqlite3_bind_text(stmt, int(i + 1), params[i].data(), int(params[i].size()), SQLITE_TRANSIENT);
  std::vector<Row> rows;
  int n = sqlite3_column_count(stmt);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row;
    for (int j = 0; j < n; ++j) {
      if (sqlite3_column_type(stmt, j) == SQLITE_NULL) {
        row.emplace_back();
      } else {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, j));
        row.emplace_back(std::string(text ? text : "", std::size_t(sqlite3_column_bytes(stmt, j))));
      }
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) throw error(db_, rc);
  return rows;
}

void Connection::execute_single(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size() + 1), &stmt, &tail);
  bool one = rc == SQLITE_OK && stmt;
  sqlite3_finalize(stmt);
  for (const char* p = tail; one && p && p < sql.c_str() + sql.size(); ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\f' && *p != '\r') one = false;
  if (!one) throw Error::db("SQLite requires one valid statement with no trailing SQL");
  execute(sql);
}

void Connection::interrupt_when(std::function<bool()> stop, int steps) {
  auto state = std::make_unique<std::function<bool()>>(std::move(stop));
  sqlite3_progress_handler(db_, steps, on_progress, state.get());
  interrupt_ = std::move(state);  // the previous handler's state goes only now
}

void Connection::limit_value_size(int bytes) { sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, bytes); }

void Connection::quoted_words_are_names() {
  int applied = -1;
  if (sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, &applied) != SQLITE_OK || applied != 0)
    throw Error::db(kDbFailed);
}

void Connection::interrupt() { sqlite3_interrupt(db_); }

void Connection::close_hard() {
  if (!db_) return;
  sqlite3_interrupt(db_);
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Connection open(const std::string& path, bool read_only, bool one_thread) {
  // A bare path only: "file:" names would be read as URIs (with options of
  // their own) and ":memory:" or "" as private databases.
  if (path.empty()) throw Error::db(kDbFailed);
  std::string bare = path.front() == '/' ? path : "./" + path;
  // The file as it stands (a missing one is SQLite's to refuse); the open
  // itself is judged again, since the path may change in between.
  struct stat st {};
  if (::stat(bare.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw Error::db(kNotRegular);
  open_regular_files_only();
  sqlite3* db = nullptr;
  int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
              (one_thread ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX);
  int rc = sqlite3_open_v2(bare.c_str(), &db, flags, nullptr);
  Connection conn(db);
  if (rc != SQLITE_OK) throw error(db, rc);
  if (read_only) conn.execute("PRAGMA query_only = ON");
  return conn;
}

}  // namespace quarvel::engines::sqlite
