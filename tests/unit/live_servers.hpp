#pragma once
// Direct access to the test servers that tests/servers/ starts, for the live
// tests' fixtures and for looking at what a command left behind; nothing of
// the product's own session code is used here.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quarvel::testing {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// `prefix` with a suffix of this test process's own: the databases, schemas
// and users a test makes (and drops) under it are no other run's, on a server
// that earlier runs left things on or that another run uses at the same time.
inline std::string unique_name(const std::string& prefix) {
  static const std::string tag = [] {
    std::random_device random;
    char text[32];
    std::snprintf(text, sizeof text, "%d_%08x", int(::getpid()), unsigned(random()));
    return std::string(text);
  }();
  return prefix + "_" + tag;
}

// The test user on the PostgreSQL test server, in `database`.
inline std::string pg_conninfo(const std::string& database) {
  return "host=" + env("QUARVEL_PG_HOST") + " port=" + env("QUARVEL_PG_PORT") +
         " user=" + env("QUARVEL_PG_USER") + " password=" + env("QUARVEL_PG_PASSWORD") +
         " dbname=" + database;
}

// Runs a script; answers the first cell of its last result, if it has one.
inline std::optional<std::string> pg_first_cell(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  EXPECT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  PGresult* r = PQexec(c, sql.c_str());
  EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
      << PQerrorMessage(c) << sql;
  std::optional<std::string> out;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
    out = PQgetvalue(r, 0, 0);
  PQclear(r);
  PQfinish(c);
  return out;
}

// The MariaDB test server's root, over its socket, taking several statements at once.
inline MYSQL* my_root() {
  MYSQL* m = mysql_init(nullptr);
  EXPECT_TRUE(mysql_real_connect(m, nullptr, "root", nullptr, nullptr, 0, env("QUARVEL_MY_SOCKET").c_str(),
                                 CLIENT_MULTI_STATEMENTS))
      << mysql_error(m);
  mysql_set_character_set(m, "utf8mb4");
  return m;
}

// Runs a script as root; answers, for each result set, the first cell of its
// first row (nullopt when it has none or it is NULL).
inline std::vector<std::optional<std::string>> my_script(const std::string& sql) {
  MYSQL* m = my_root();
  std::vector<std::optional<std::string>> cells;
  EXPECT_EQ(mysql_real_query(m, sql.data(), sql.size()), 0) << mysql_error(m) << sql;
  do {
    if (MYSQL_RES* res = mysql_store_result(m)) {
      MYSQL_ROW row = mysql_fetch_row(res);
      cells.push_back(row && row[0] ? std::optional<std::string>(row[0]) : std::nullopt);
      mysql_free_result(res);
    }
    EXPECT_EQ(mysql_errno(m), 0u) << mysql_error(m) << sql;
  } while (mysql_next_result(m) == 0);
  mysql_close(m);
  return cells;
}

// Holds a lock named `name` on each test server while it lives. Fixtures
// that keep fixed names (a read compared byte for byte with a file that
// names them, a database an integration script reads afterwards) are then
// made, read and dropped by one run at a time.
class ServerLock {
 public:
  explicit ServerLock(const std::string& name) {
    if (!env("QUARVEL_PG_SOCKET_DIR").empty()) {
      pg_ = PQconnectdb(("host=" + env("QUARVEL_PG_SOCKET_DIR") + " port=" + env("QUARVEL_PG_PORT") +
                         " user=" + env("QUARVEL_PG_SUPERUSER") + " dbname=postgres")
                            .c_str());
      PGresult* r = PQexec(
          pg_, ("SET lock_timeout = '15min'; SELECT pg_advisory_lock(hashtext('" + name + "'))").c_str());
      EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(pg_);
      PQclear(r);
    }
    if (!env("QUARVEL_MY_SOCKET").empty()) {
      my_ = my_root();
      const std::string sql = "SELECT GET_LOCK('" + name + "', 900)";
      EXPECT_EQ(mysql_real_query(my_, sql.data(), sql.size()), 0) << mysql_error(my_);
      MYSQL_RES* res = mysql_store_result(my_);
      MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
      EXPECT_TRUE(row && row[0] && std::string(row[0]) == "1") << "no lock " << name;
      if (res) mysql_free_result(res);
    }
  }
  ~ServerLock() {
    if (pg_) PQfinish(pg_);
    if (my_) mysql_close(my_);
  }
  ServerLock(const ServerLock&) = delete;
  ServerLock& operator=(const ServerLock&) = delete;

 private:
  PGconn* pg_ = nullptr;
  MYSQL* my_ = nullptr;
};

inline void lite_exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

}  // namespace quarvel::testing
