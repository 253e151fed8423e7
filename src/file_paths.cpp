/*
 * Resolves a path to an absolute path without symbolic links or dot components. A path whose last
 * component does not exist yet is resolved through its parent directory.
 */
#include "file_paths.hpp"

#include "error.hpp"

namespace quarvel::file_paths {

namespace fs = std::filesystem;

fs::path canonical(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) throw Error::from_error_code(ec);
  fs::path resolved = fs::canonical(absolute, ec);
  if (!ec) return resolved;
  // Only a missing file falls back; any other failure is reported.
  if (ec != std::errc::no_such_file_or_directory) throw Error::from_error_code(ec);
  // Not there yet (a save target): resolve the directory, keep the name.
  fs::path dir = fs::canonical(absolute.parent_path(), ec);
  if (ec) throw Error::from_error_code(ec);
  return dir / absolute.filename();
}

void register_commands(CommandTable& table) {
  table.add({"canonical_path", Executor::Main,
             [](const Args& args, App&) -> json { return canonical(args.path("path")).string(); }});
}

}  // namespace quarvel::file_paths
