#pragma once
// Project files: reading documents and writing them atomically.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/command_table.hpp"

namespace quarvel::project::file {

// A document read with its sidecar (null when there is none) and its time.
struct Project {
  std::string dbml;
  std::optional<std::string> sidecar;
  double mtime_ms = 0;
  nlohmann::ordered_json to_json() const;
};

struct SavedProject {
  double mtime_ms = 0;
  nlohmann::ordered_json to_json() const;
};

Project read_project(const std::filesystem::path& path);

// Modification time in milliseconds since the epoch, symbolic links followed,
// with the sub-millisecond fraction kept: an exact change marker.
double file_mtime(const std::filesystem::path& path);

// schema.dbml -> schema.quarvel.json; a name without extension gets it appended.
std::filesystem::path sidecar_path(const std::filesystem::path& document);

// The extension as the file rules see it: the text after the last dot of the
// last component, a dot at the very start not counting; empty when none.
std::string extension_of(const std::filesystem::path& path);

// Both files of a document, both temporary files written and flushed before
// either target changes; the document is put in place first, the sidecar
// second. Existing permission bits are kept, and a document or sidecar that
// is a symbolic link is written into the link's target.
SavedProject save_project(const std::filesystem::path& path, std::string_view dbml, std::string_view sidecar);

void register_commands(CommandTable& table);

}  // namespace quarvel::project::file
