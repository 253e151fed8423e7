#pragma once
// Starting the application again in place of the running process, after an
// update has been installed over its executable.
#include <filesystem>
#include <string>
#include <vector>

namespace quarvel::platform {

// The running executable's path, read at start-up (once it has been replaced
// the kernel reports it as deleted). Empty when it cannot be read.
std::filesystem::path running_executable();

// Replaces the process with `executable` run with `argv` (argv[0] included).
// Returns only when that fails, with the cause.
std::string exec_restart(const std::filesystem::path& executable, const std::vector<std::string>& argv);

}  // namespace quarvel::platform
