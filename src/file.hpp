#pragma once
// Project files: reading documents and writing them atomically.
#include <filesystem>
#include <string>

#include "command_table.hpp"

namespace quarvel::file {

// The whole file as UTF-8 text; regular files only.
std::string read_text(const std::filesystem::path& path);

void register_commands(CommandTable& table);

}  // namespace quarvel::file
