#pragma once
// Canonical paths for the page: the same file reached through a symbolic link
// or ".." must be recognised as one document.
#include <filesystem>

#include "command_table.hpp"

namespace quarvel::file_paths {

// The absolute path with every symbolic link and "." or ".." resolved. A file
// that does not exist yet resolves through its directory.
std::filesystem::path canonical(const std::filesystem::path& path);

void register_commands(CommandTable& table);

}  // namespace quarvel::file_paths
