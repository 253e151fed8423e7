#include "sql/grammar.hpp"

namespace quarvel::sql {

const Grammar& grammar(Dialect dialect) {
  switch (dialect) {
    case Dialect::Postgres:
      return postgres::grammar();
    case Dialect::Mysql:
      return mysql::grammar();
    case Dialect::Sqlite:
      return sqlite::grammar();
  }
  return sqlite::grammar();
}

}  // namespace quarvel::sql
