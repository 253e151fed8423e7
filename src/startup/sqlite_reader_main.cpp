// quarvel-sqlite-reader: runs one SQLite read of the data tab for the
// application, which starts it beside itself and kills it at the query's
// deadline or on a cancel (query/sqlite_apart.hpp).
#include "query/sqlite_apart.hpp"

int main() { return quarvel::query::serve_sqlite_reader(); }
