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
// level (the executable, named like the running one, among them) and of the
// bundle's folders (kBundleFolders) with files and folders inside them. Each
// folder is unpacked beside its old version and swapped in whole with one
// rename, so a process killed meanwhile leaves the old folder or the new one,
// never a mix; the folders go first, the executable last.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// The folders of the bundle an archive may carry, each swapped in whole.
inline constexpr std::array<std::string_view, 3> kBundleFolders = {"resources/mcp", "resources/claude-code",
                                                                   "resources/icons"};

// How large an archive may unpack, in proportion to the largest download: a
// few compressed megabytes must not fill the disk beside the application.
struct UnpackLimits {
  std::uint64_t member = 2 * kMaxArchiveBytes;  // each file
  std::uint64_t total = 4 * kMaxArchiveBytes;   // all files together
  std::size_t entries = 4096;                   // files and folders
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

// Removes staging directories left behind by processes that no longer run,
// with the old folders a killed install had swapped into them.
void remove_abandoned_staging(const std::filesystem::path& install_dir);

struct Unpacked {
  std::vector<std::string> files;    // the plain files at the top, in the archive's order
  std::vector<std::string> folders;  // the bundle's folders it carries
};

// Unpacks `archive` into the empty directory `into`. Refuses any entry but
// regular files at the top level and regular files and folders inside the
// bundle's folders (and the folders that hold those), an archive without
// `executable_name`, and one that unpacks past `limits`. Throws InstallError.
Unpacked unpack(const std::filesystem::path& archive, const std::filesystem::path& into,
                const std::string& executable_name, const UnpackLimits& limits = {});

// Told each folder or file once it is in place (a test stops the process there).
using InstalledStep = std::function<void(const std::string& name)>;

// Swaps each unpacked folder with its old version (or moves it in), then
// renames the unpacked files over those in `install_dir`, the executable last,
// flushing the directories. The old folders end where the new ones were, in
// the staging directory. A folder that cannot be swapped puts back those
// swapped before it. Throws InstallError.
void install(const std::filesystem::path& unpacked, const Unpacked& what,
             const std::filesystem::path& install_dir, const std::string& executable_name,
             const InstalledStep& step = {});

}  // namespace quarvel::platform::updater
