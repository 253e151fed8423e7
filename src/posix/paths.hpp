#pragma once
// Resolving paths the way the kernel will when the file is opened.
#include <filesystem>

namespace quarvel::posix {

// Whether the last component has to exist already.
enum class Existence {
  MustExist,
  // A save target not written yet: its directory is resolved and its name kept.
  MayNotExist,
};

// The absolute path with every symbolic link, "." and ".." resolved. Failures
// are Errors: NotFound for a missing file (or, with MayNotExist, a missing
// directory).
std::filesystem::path canonical_path(const std::filesystem::path& path, Existence existence);

// Where a write to `path` lands: symbolic links at the last component are
// followed to their final target, which need not exist yet.
std::filesystem::path link_target(const std::filesystem::path& path);

}  // namespace quarvel::posix
