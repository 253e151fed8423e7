#include "lib.hpp"
#include "query/sqlite_apart.hpp"

int main(int argc, char** argv) {
  if (auto code = quarvel::query::serve_sqlite_reader(argc, argv)) return *code;
  return quarvel_lib::run(argc, argv);
}
