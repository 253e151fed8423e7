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
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel::platform::updater {

class InstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
// Refuses anything but regular files at the top level, and an archive without
// `executable_name`. Throws InstallError.
std::vector<std::string> unpack(const std::filesystem::path& archive, const std::filesystem::path& into,
                                const std::string& executable_name);

// Renames the unpacked files over those in `install_dir`, the executable last,
// and flushes the directory. Throws InstallError.
void install(const std::filesystem::path& unpacked, const std::vector<std::string>& names,
             const std::filesystem::path& install_dir, const std::string& executable_name);

}  // namespace quarvel::platform::updater
