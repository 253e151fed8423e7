#pragma once
// A document's text as committed at git HEAD, read through the system's git.
#include <chrono>
#include <filesystem>
#include <string>

#include "framework/command_table.hpp"

namespace quarvel::project::git {

// How long each git run may take before its process group is stopped; a
// locked or hung repository must not freeze the window.
inline constexpr std::chrono::seconds kGitTimeout{10};

// The text of `path` at HEAD of the repository holding its directory. Every
// failure is an Error of kind Git with a sentence for the user.
std::string git_show_head(const std::filesystem::path& path);

void register_commands(CommandTable& table);

}  // namespace quarvel::project::git
