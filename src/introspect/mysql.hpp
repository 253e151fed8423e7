#pragma once
// Reads tables, columns, enum columns, indexes, checks and foreign keys of the
// given MySQL databases from information_schema into the schema model.
#include <string>
#include <string_view>
#include <vector>

#include "introspect/rows.hpp"
#include "introspect/schema.hpp"

namespace quarvel::introspect::mysql {

// MariaDB answers some catalog questions differently from MySQL 8 (no index
// expressions, quoted defaults, checks named per table, system-versioned
// tables), so its rows are asked and read its own way.
enum class Server { Mysql, Mariadb };

// Throws quarvel::Error; nothing is returned from a failed read.
Schema read(const Query& query, Server server, const std::vector<std::string>& schemas);

// The values of an enum column's COLUMN_TYPE text; Db "Invalid enum definition".
std::vector<std::string> enum_values(std::string_view column_type);

}  // namespace quarvel::introspect::mysql
