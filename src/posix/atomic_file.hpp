#pragma once
// Replacing a file whole: the new content goes into a temporary file beside
// the target, is flushed to stable storage, then renamed over the target, so
// a reader sees the old file or the new one, never a part.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quarvel::posix {

// A temporary file ".tmp" + six random letters or digits + "." + the
// target's name + ".quarvel-tmp", created exclusively beside its target and
// locked while it lives, written and flushed, then either renamed over its
// target or removed when dropped. Creating one first removes such files of
// the same target whose writer died before its rename.
class TempFile {
 public:
  // Creates the file for the target `target_leaf` with permission `mode`
  // (less the umask) in the directory `dir_fd` refers to; `dir` names that
  // directory in messages. `dir_fd` is borrowed, not owned, and must outlive
  // the TempFile. On failure: the I/O error ending in ` at path "<temp path>"`.
  static TempFile create_in(int dir_fd, const std::filesystem::path& dir, std::string_view target_leaf,
                            mode_t mode);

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
                                mode_t mode, const struct stat* keep);
};

// Writes `bytes` into a new temporary file beside `target` and flushes it;
// the caller commits it over the target's name or drops it. A new file gets
// `mode`; with `keep`, it takes that status's permission bits (and owner,
// where allowed) instead.
TempFile prepare_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, mode_t mode,
                       const struct stat* keep = nullptr);

// prepare_write followed by the rename over `target`: the file then has
// permission `mode` less the umask, whatever the one it replaced had.
void replace_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        mode_t mode);

}  // namespace quarvel::posix
