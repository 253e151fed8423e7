// The SQLite schema read inside one process, without the process around it:
// open the file read-only as the introspection's session does, read the main database, write the
// schema's JSON, close. Prints the median, the fastest and the slowest of RUNS,
// the answer's size and the time of the first read.
// Usage: bench_sqlite_read DB_FILE [RUNS]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "introspect/sqlite.hpp"

namespace {

std::size_t read_once(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "Cannot open %s: %s\n", path, db ? sqlite3_errmsg(db) : "out of memory");
    std::exit(1);
  }
  sqlite3_exec(db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
  std::size_t bytes = quarvel::introspect::sqlite::read_json(db, {"main"}).size();
  sqlite3_close(db);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DB_FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 15;
  try {
    // The first read in a fresh process also pays for the heap it grows; the
    // later ones reuse it.
    auto cold_start = std::chrono::steady_clock::now();
    read_once(argv[1]);
    double cold =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cold_start).count();
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
      auto start = std::chrono::steady_clock::now();
      bytes = read_once(argv[1]);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.1f %.1f %.1f %zu %.1f\n", ms[ms.size() / 2], ms.front(), ms.back(), bytes, cold);
  } catch (const quarvel::Error& e) {
    std::fprintf(stderr, "The read failed: %s\n", e.debug().c_str());
    return 1;
  }
  return 0;
}
