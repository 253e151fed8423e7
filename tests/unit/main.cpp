// The unit tests' entry: the data tab's SQLite reads start the reader the
// build put beside the application, not beside this executable.
#include <gtest/gtest.h>

#include "query/sqlite_apart.hpp"

int main(int argc, char** argv) {
  quarvel::query::set_sqlite_reader_for_tests(QUARVEL_SQLITE_READER);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
