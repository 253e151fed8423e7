#pragma once
// Installing an update beside the running executable without ever leaving a
// half-written file in place: the archive is downloaded and unpacked into a
// private staging directory in the install directory itself (same file
// system), checked, and only then each file is renamed over its old version,
// the executable last. An interruption before that leaves the old version
// untouched; a later install removes the staging directories of processes
// that have ended.
//
// The archive is a tar (gzip-compressed or not) of regular files at its top
// level: the executable, named like the running one, and its resource files.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/updater/http.hpp"
#include "posix/fd.hpp"

namespace quarvel::platform::updater {

class InstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How large an archive may unpack, in proportion to the largest download: a
// few compressed megabytes must not fill the disk beside the application.
struct UnpackLimits {
  std::uint64_t member = 2 * kMaxArchiveBytes;  // each file
  std::uint64_t total = 4 * kMaxArchiveBytes;   // all files together
  std::size_t files = 4096;
};

// A lock on the install directory for one whole install; another process (or
// another install in this one) that asks for it meanwhile is refused.
class InstallLock {
 public:
  // Throws InstallError when the directory is locked already or cannot be opened.
  explicit InstallLock(const std::filesystem::path& install_dir);
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

 private:
  posix::Fd fd_;
};

class Staging {
 public:
  // Makes the staging directory in `install_dir`; throws InstallError.
  explicit Staging(const std::filesystem::path& install_dir);
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Removes staging directories left behind by processes that no longer run.
void remove_abandoned_staging(const std::filesystem::path& install_dir);

// Unpacks `archive` into the empty directory `into`; answers the file names.
// Refuses anything but regular files at the top level, an archive without
// `executable_name`, and one that unpacks past `limits`. Throws InstallError.
std::vector<std::string> unpack(const std::filesystem::path& archive, const std::filesystem::path& into,
                                const std::string& executable_name, const UnpackLimits& limits = {});

// Renames the unpacked files over those in `install_dir`, the executable last,
// and flushes the directory. Throws InstallError.
void install(const std::filesystem::path& unpacked, const std::vector<std::string>& names,
             const std::filesystem::path& install_dir, const std::string& executable_name);

}  // namespace quarvel::platform::updater
