/*
 * Unpacks a gzip-compressed tar archive into a staging directory and moves the result into the
 * install directory. unpack accepts only files and folders where place_of allows them, enforces
 * entry and size limits, and records the top files and bundle folders in Unpacked. install takes
 * that Unpacked and the staging path: it swaps each folder in with one rename, undoing earlier
 * swaps on failure, then renames the top files, executable last, and flushes. InstallLock holds an
 * exclusive flock on the install directory; Staging owns a pid-tagged folder there that its
 * destructor removes.
 */
#include "platform/updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

namespace quarvel::platform::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingPrefix = ".quarvel-update-";
constexpr std::size_t kReadBlock = 1 << 16;

std::string errno_text(int err) { return std::generic_category().message(err); }

// Where an entry of the archive may go.
enum class Place {
  TopFile,    // a plain file beside the executable
  Container,  // a folder that holds bundle folders ("resources")
  Folder,     // one of the bundle's folders
  InFolder,   // below one of them
  Outside,    // anywhere else
  Unsafe,     // absolute, or through "." or ".."
};

// `name` without its "./" and trailing slashes; "" is the archive's root.
Place place_of(const std::string& name, std::string* folder) {
  // Each '/'-separated part must be non-empty and neither "." nor "..", so "a//b", "a/./b" and a
  // trailing slash are Unsafe.
  if (name.empty() || name.starts_with('/')) return Place::Unsafe;
  std::string_view rest = name;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return Place::Unsafe;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  // The first bundle folder that matches decides. For a bundle folder "a/b": "a/b" is Folder,
  // "a/b/c" is InFolder, "a" is Container, and "a/bc" matches none of them.
  for (std::string_view known : kBundleFolders) {
    if (name == known) {
      *folder = known;
      return Place::Folder;
    }
    if (name.starts_with(known) && name[known.size()] == '/') {
      *folder = known;
      return Place::InFolder;
    }
    if (known.starts_with(name) && known[name.size()] == '/') return Place::Container;
  }
  // Nothing hidden at the top that could collide with a staging directory.
  if (name.find('/') == std::string::npos && !name.starts_with(kStagingPrefix)) return Place::TopFile;
  // Deeper paths that lie under no bundle folder, and top names with the staging prefix, end here.
  return Place::Outside;
}

std::string known_folders() {
  std::string out;
  for (std::string_view known : kBundleFolders) out += (out.empty() ? "" : ", ") + std::string(known);
  return out;
}

void make_folder(const fs::path& path) {
  // EEXIST is accepted, but the lstat below then requires a real directory, so a file or symbolic
  // link already at that name is refused.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    throw InstallError("cannot create " + path.string() + ": " + errno_text(errno));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw InstallError("cannot create " + path.string() + ": " + errno_text(ENOTDIR));
}

// Makes the folders from `root` down to `relative` (a checked path), each one a real folder.
void make_folders(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  // An empty `relative`, such as the parent of a top file, creates nothing.
  for (const auto& part : relative) {
    at /= part;
    make_folder(at);
  }
}

}  // namespace

InstallLock::InstallLock(const fs::path& install_dir)
    : fd_(::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_.valid()) throw InstallError("cannot open " + install_dir.string() + ": " + errno_text(errno));
  // LOCK_NB fails at once instead of waiting; the lock lasts as long as fd_ stays open.
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
  int err = errno;
  if (err == EWOULDBLOCK) throw InstallError("another update is being installed there");
  throw InstallError("cannot lock " + install_dir.string() + ": " + errno_text(err));
}

Staging::Staging(const fs::path& install_dir) {
  // The pid in the name lets remove_abandoned_staging tell whether the process that made the
  // folder still runs; mkdtemp fills in the six X's.
  std::string pattern =
      (install_dir / (std::string(kStagingPrefix) + std::to_string(::getpid()) + "-XXXXXX"));
  if (!::mkdtemp(pattern.data()))
    throw InstallError("cannot make a staging directory in " + install_dir.string() + ": " +
                       errno_text(errno));
  path_ = pattern;
}

Staging::~Staging() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void remove_abandoned_staging(const fs::path& install_dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(install_dir, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(kStagingPrefix)) continue;
    std::string_view rest = std::string_view(name).substr(kStagingPrefix.size());
    pid_t pid = 0;
    auto [end, err] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // from_chars stops at the '-' after the pid; a name with no digits there, or a pid of 0 or
    // less, is skipped.
    if (err != std::errc() || end == rest.data() || pid <= 0) continue;
    // Only ESRCH (no such process) removes the folder; a live process, or EPERM for one owned by
    // another user, keeps it.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

Unpacked unpack(const fs::path& archive_path, const fs::path& into, const std::string& executable_name,
                const UnpackLimits& limits) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) throw InstallError("cannot read the archive");
  // Only gzip and tar are enabled, so an archive in any other filter or format fails when it is
  // opened or read.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  auto failure = [&](const std::string& what) {
    const char* why = archive_error_string(a.get());
    return InstallError(what + (why ? std::string(": ") + why : std::string()));
  };
  if (archive_read_open_filename(a.get(), archive_path.c_str(), kReadBlock) != ARCHIVE_OK)
    throw failure("cannot read the archive");

  std::uint64_t unpacked = 0;  // the sizes of the files written before this one
  // `end`: how far the current file reaches.
  auto check_size = [&](const std::string& name, la_int64_t end) {
    // A negative reach is unknown and goes unchecked. Example: with a total of 100, 80 bytes
    // already unpacked and a reach of 30, the sum is 110 and the unpack throws.
    if (end < 0) return;
    if (std::uint64_t(end) > limits.member)
      throw InstallError(name + " unpacks to more than " + std::to_string(limits.member) + " bytes");
    if (unpacked + std::uint64_t(end) > limits.total)
      throw InstallError("the archive unpacks to more than " + std::to_string(limits.total) + " bytes");
  };

  Unpacked out;
  std::set<std::string> seen;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) throw failure("the archive is damaged");
    // A file entry with no pathname becomes "", which place_of rejects as Unsafe.
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    while (name.starts_with("./")) name.erase(0, 2);
    const bool is_folder = archive_entry_filetype(entry) == AE_IFDIR;
    while (is_folder && name.size() > 1 && name.ends_with('/')) name.pop_back();
    // The archive's own root, given as "./" or ".", creates nothing.
    if (is_folder && (name.empty() || name == ".")) continue;
    // Links (hard ones too, which arrive as files), devices and pipes are refused wherever they are.
    if ((archive_entry_filetype(entry) != AE_IFREG && !is_folder) || archive_entry_hardlink(entry))
      throw InstallError("the archive holds an entry that is neither a file nor a folder: " + name);
    std::string folder;
    const Place place = place_of(name, &folder);
    if (place == Place::Unsafe) throw InstallError("the archive holds an unsafe path: " + name);
    // Folders may be bundle folders, their containers or anything below a bundle folder. Files may
    // only be at the top or below a bundle folder, so a file named like a bundle folder is
    // refused.
    const bool fits = is_folder
                          ? place == Place::Container || place == Place::Folder || place == Place::InFolder
                          : place == Place::TopFile || place == Place::InFolder;
    if (!fits)
      throw InstallError("the archive holds " + name + " outside its top and the bundle's folders (" +
                         known_folders() + ")");
    // Duplicates are refused before anything is written for them, so no entry replaces another;
    // the entry limit counts folders too.
    if (!seen.insert(name).second) throw InstallError("the archive holds " + name + " twice");
    if (seen.size() > limits.entries)
      throw InstallError("the archive holds more than " + std::to_string(limits.entries) + " entries");
    // Unpacked.folders lists each bundle folder once, in the order in which it is first met.
    if (!folder.empty() && std::find(out.folders.begin(), out.folders.end(), folder) == out.folders.end())
      out.folders.push_back(folder);
    const fs::path relative = name;
    if (is_folder) {
      make_folders(into, relative);
      continue;
    }
    make_folders(into, relative.parent_path());
    // The size the entry announces, then what its data really reaches.
    if (archive_entry_size_is_set(entry)) check_size(name, archive_entry_size(entry));

    const fs::path target = into / relative;
    // O_EXCL and O_NOFOLLOW refuse any existing file or symbolic link at the target.
    posix::Fd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) throw InstallError("cannot create " + target.string() + ": " + errno_text(errno));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    for (;;) {
      r = archive_read_data_block(a.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) throw failure("the archive is damaged at " + name);
      // Checked against each block's reach, so data beyond the size an entry announces still
      // counts.
      check_size(name, offset + la_int64_t(size));
      // Sparse entries leave holes; the file is written densely.
      if (offset > written) {
        // ftruncate extends the file with zeros over the hole: with 100 bytes written and a block
        // at offset 4096, the file grows to 4096 and the block is written there.
        if (::ftruncate(file.get(), offset) != 0 || ::lseek(file.get(), offset, SEEK_SET) < 0)
          throw InstallError("cannot write " + name + ": " + errno_text(errno));
      }
      if (!posix::write_all(file.get(), {static_cast<const std::uint8_t*>(block), size}))
        throw InstallError("cannot write " + name + ": " + errno_text(errno));
      written = offset + la_int64_t(size);
    }
    // Never set-id or writable by others; the executable is always runnable.
    mode_t mode = name == executable_name ? 0755 : (archive_entry_perm(entry) & 0755);
    if (::fchmod(file.get(), mode) != 0 || !posix::sync(file.get()))
      throw InstallError("cannot write " + name + ": " + errno_text(errno));
    if (place == Place::TopFile) out.files.push_back(name);
    // The larger of the written reach and the announced size counts toward the total, so an entry
    // is never charged less than it announced.
    unpacked += std::uint64_t(std::max<la_int64_t>(written, archive_entry_size(entry)));
  }
  // The executable must be a top file; a file with that name inside a bundle folder does not
  // count.
  if (std::find(out.files.begin(), out.files.end(), executable_name) == out.files.end())
    throw InstallError("the archive does not hold " + executable_name);
  return out;
}

// `step` reports each name once it is in place: folders first, then the other top files, and the
// executable only after the final flush.
void install(const fs::path& unpacked, const Unpacked& what, const fs::path& install_dir,
             const std::string& executable_name, const InstalledStep& step) {
  auto flush = [](const fs::path& dir) {
    if (!posix::sync_directory(dir))
      throw InstallError("cannot flush " + dir.string() + ": " + errno_text(errno));
  };
  // Each folder in one rename: exchanged with its old version, or moved in
  // where there was none. A failure puts back what was swapped before it.
  struct Swapped {
    fs::path staged, target;
    bool exchanged;
  };
  std::vector<Swapped> swapped;
  try {
    for (const auto& folder : what.folders) {
      const fs::path staged = unpacked / folder, target = install_dir / folder;
      // Parents inside the install directory are created first, for a bundle folder nested in a
      // container.
      make_folders(install_dir, fs::path(folder).parent_path());
      struct stat st {};
      const bool exists = ::lstat(target.c_str(), &st) == 0;
      // RENAME_EXCHANGE swaps atomically and leaves the old version at the staging path;
      // RENAME_NOREPLACE fails rather than overwrite anything that appeared since the lstat.
      if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(),
                      exists ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0)
        throw InstallError("cannot put " + folder + " in place in " + install_dir.string() + ": " +
                           errno_text(errno));
      swapped.push_back({staged, target, exists});
      flush(target.parent_path());
      if (step) step(folder);
    }
  } catch (const InstallError&) {
    // Undone newest first: an exchange is exchanged back and a moved-in folder is moved back to
    // staging. Failures while undoing are ignored, so the original error is rethrown.
    for (auto it = swapped.rbegin(); it != swapped.rend(); ++it)
      ::renameat2(AT_FDCWD, it->target.c_str(), AT_FDCWD, it->staged.c_str(),
                  it->exchanged ? RENAME_EXCHANGE : RENAME_NOREPLACE);
    throw;
  }

  std::vector<std::string> order = what.files;
  // The other files keep their archive order and the executable moves to the end, so it is
  // replaced last.
  std::stable_partition(order.begin(), order.end(),
                        [&](const std::string& n) { return n != executable_name; });
  for (const auto& name : order) {
    // Each rename replaces an existing file atomically; a failure here does not undo the folders
    // or the files already moved.
    if (::rename((unpacked / name).c_str(), (install_dir / name).c_str()) != 0)
      throw InstallError("cannot put " + name + " in place in " + install_dir.string() + ": " +
                         errno_text(errno));
    if (step && name != executable_name) step(name);
  }
  // One flush of the install directory covers all the top-file renames.
  flush(install_dir);
  if (step) step(executable_name);
}

}  // namespace quarvel::platform::updater
