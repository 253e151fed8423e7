#pragma once
// Project files: reading documents and writing them atomically.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command_table.hpp"

namespace quarvel::file {

// The whole file as UTF-8 text; regular files only (a FIFO, a device or a
// directory is refused rather than read).
std::string read_text(const std::filesystem::path& path);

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

// realpath(3) with the failure as an Error (NotFound for a missing file).
std::filesystem::path canonical(const std::filesystem::path& path);

// Where a write to `path` lands: symbolic links at the last component are
// followed to their final target, which need not exist yet.
std::filesystem::path link_target(const std::filesystem::path& path);

// A temporary file ".tmp" + six random letters or digits + "." + the
// target's name + ".quarvel-tmp", created exclusively with permission 0600 beside its
// target and locked while it lives, written and flushed, then either renamed
// over its target or removed when dropped. Creating one first removes such
// files of the same target whose writer died before its rename.
class TempFile {
 public:
  // Creates the file in the directory `dir_fd` refers to; `dir` names that
  // directory in messages. `dir_fd` is borrowed, not owned, and must outlive
  // the TempFile. On failure: the I/O error ending in ` at path "<temp path>"`.
  static TempFile create_in(int dir_fd, const std::filesystem::path& dir, std::string_view target_leaf);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  void write(std::span<const std::uint8_t> bytes);
  // Full flush to stable storage.
  void sync();
  // Gives the file the permission bits (and, where allowed, the owner) of an
  // existing file it is about to replace.
  void copy_attributes(const struct stat& from);
  // One rename over `name` in the same directory; the file is then no longer
  // removed when dropped. On failure the temporary file is removed.
  void commit(std::string_view name);

 private:
  TempFile() = default;
  void discard();

  int dir_fd_ = -1;  // borrowed
  int owned_dir_fd_ = -1;
  int fd_ = -1;
  std::string name_;
  std::filesystem::path path_;
  friend TempFile prepare_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                const struct stat* keep);
};

// Writes `bytes` into a new temporary file beside `target` and flushes it;
// the caller commits it over the target's name or drops it. With `keep`, the
// file takes that status's permission bits (and owner, where allowed).
TempFile prepare_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                       const struct stat* keep = nullptr);

// prepare_write followed by the rename over `target`.
void write_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

std::span<const std::uint8_t> as_bytes(std::string_view text);

// Both files of a document, both temporary files written and flushed before
// either target changes; the document is put in place first, the sidecar
// second. Existing permission bits are kept, and a document or sidecar that
// is a symbolic link is written into the link's target.
SavedProject save_project(const std::filesystem::path& path, std::string_view dbml, std::string_view sidecar);

void register_commands(CommandTable& table);

}  // namespace quarvel::file
