#pragma once
// Reading a whole file as text: project files, the profiles file, the recent
// list and the trust store all read this way.
#include <filesystem>
#include <string>

namespace quarvel::posix {

// The whole file as UTF-8 text; regular files only (a FIFO, a device or a
// directory is refused rather than read). Throws Error (Io).
std::string read_text(const std::filesystem::path& path);

}  // namespace quarvel::posix
