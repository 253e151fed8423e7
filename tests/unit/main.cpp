// The unit tests' entry: the SQLite reads of the data tab start this same
// executable as their reader process, as they start the application's.
#include <gtest/gtest.h>

#include "query/sqlite_apart.hpp"

int main(int argc, char** argv) {
  if (auto code = quarvel::query::serve_sqlite_reader(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
