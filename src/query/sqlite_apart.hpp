#pragma once
// SQLite reads in a process of their own. One step of SQLite's engine (a
// function over a large value, a sort) neither returns to the progress
// handler nor answers an interrupt until it ends, which can take hours; a
// thread cannot be stopped meanwhile, and would keep its core, its memory
// and the database file. A process can: at the deadline or on a cancel it is
// killed, and it is gone before the query answers.
#include <optional>
#include <string>
#include <string_view>

#include "query/frame.hpp"
#include "query/read.hpp"

namespace quarvel::query {

// The argument that makes any executable of this program the reader.
inline constexpr std::string_view kSqliteReaderArgument = "--quarvel-sqlite-read";

// Runs the read on the SQLite file in a child process running this same
// executable. A cancellation answers Db "Query cancelled", the deadline
// Timeout "Query timed out after 10 seconds", each once the process has been
// stopped and reaped.
json run_apart(const std::string& path, const Read& read, Clock::time_point deadline,
               Cancellation& cancellation);

// Called first in every executable's main: when started as the reader, reads
// one request from standard input, writes its answer to standard output and
// gives the exit code; otherwise nothing.
std::optional<int> serve_sqlite_reader(int argc, char** argv);

}  // namespace quarvel::query
