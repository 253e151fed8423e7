#pragma once
// Canonical paths for the page: the same file reached through a symbolic link
// or ".." must be recognised as one document.
#include "framework/command_table.hpp"

namespace quarvel::project::file_paths {

void register_commands(CommandTable& table);

}  // namespace quarvel::project::file_paths
