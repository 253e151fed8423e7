#pragma once
// MySQL result cells and type names for the data tab.
#include <string>
#include <string_view>

#include "engines/values.hpp"

namespace quarvel::engines::mysql {

// From a column definition. Binary types are those with the BINARY flag in
// the binary character set (63): MariaDB also flags text with a _bin
// collation and its JSON, which are text.
std::string type_name(unsigned type, unsigned long length, unsigned flags, unsigned charsetnr);
bool binary_type(std::string_view type_name);

// One text-protocol cell; a null `data` is NULL.
void append_value(std::string& out, const char* data, unsigned long length, bool binary, ValueRule rule);

}  // namespace quarvel::engines::mysql
