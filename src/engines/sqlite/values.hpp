#pragma once
// SQLite result cells and column classes for the data tab.
#include <string>

#include "engines/values.hpp"

typedef struct sqlite3_stmt sqlite3_stmt;

namespace quarvel::engines::sqlite {

// The class of a declared column type; "NULL" for an expression column
// without one.
std::string declared_class(const char* declared);

// One cell of the current row, by its storage class.
void append_value(std::string& out, sqlite3_stmt* stmt, int column);

}  // namespace quarvel::engines::sqlite
