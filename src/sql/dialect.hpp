#pragma once
// The SQL dialects: each server's lexical rules and grammar. The order is the
// engine index 0, 1, 2 that per-engine tables use.

namespace quarvel::sql {

enum class Dialect { Postgres, Mysql, Sqlite };

}  // namespace quarvel::sql
