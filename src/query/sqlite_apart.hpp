#pragma once
// SQLite reads in a process of their own. One step of SQLite's engine (a
// function over a large value, a sort) neither returns to the progress
// handler nor answers an interrupt until it ends, which can take hours; a
// thread cannot be stopped meanwhile, and would keep its core, its memory
// and the database file. A process can: at the deadline or on a cancel it is
// killed, and it is gone before the query answers.
//
// The process is the small executable quarvel-sqlite-reader beside the
// running one: starting the application's own executable again would load
// GTK and WebKit for every read.
#include <filesystem>
#include <string>
#include <string_view>

#include "query/frame.hpp"
#include "query/read.hpp"

namespace quarvel::query {

// The reader's file name, beside the running executable.
inline constexpr std::string_view kSqliteReader = "quarvel-sqlite-reader";

// Runs the read on the SQLite file in the reader. A cancellation answers Db
// "Query cancelled", the deadline Timeout "Query timed out after 10 seconds",
// each once the process has been stopped and reaped. A reader that cannot be
// started is Io "Cannot start the SQLite reader: " and the system's reason.
json run_apart(const std::string& path, const Read& read, Clock::time_point deadline,
               Cancellation& cancellation);

// The reader's main: reads one request from standard input, writes its
// answer to standard output, and gives the exit code.
int serve_sqlite_reader();

// Test executables live elsewhere than the reader.
void set_sqlite_reader_for_tests(std::filesystem::path reader);

}  // namespace quarvel::query
