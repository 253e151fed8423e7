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

// A top-level file name: no directories, nothing hidden that could collide
// with a staging directory, nothing that names the directory itself.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         !name.starts_with(kStagingPrefix);
}

}  // namespace

InstallLock::InstallLock(const fs::path& install_dir)
    : fd_(::open(install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_.valid()) throw InstallError("cannot open " + install_dir.string() + ": " + errno_text(errno));
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
  int err = errno;
  if (err == EWOULDBLOCK) throw InstallError("another update is being installed there");
  throw InstallError("cannot lock " + install_dir.string() + ": " + errno_text(err));
}

Staging::Staging(const fs::path& install_dir) {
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
    if (err != std::errc() || end == rest.data() || pid <= 0) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

std::vector<std::string> unpack(const fs::path& archive_path, const fs::path& into,
                                const std::string& executable_name, const UnpackLimits& limits) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) throw InstallError("cannot read the archive");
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
    if (end < 0) return;
    if (std::uint64_t(end) > limits.member)
      throw InstallError(name + " unpacks to more than " + std::to_string(limits.member) + " bytes");
    if (unpacked + std::uint64_t(end) > limits.total)
      throw InstallError("the archive unpacks to more than " + std::to_string(limits.total) + " bytes");
  };

  std::vector<std::string> names;
  std::set<std::string> seen;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) throw failure("the archive is damaged");
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (name.starts_with("./")) name.erase(0, 2);
    if (archive_entry_filetype(entry) == AE_IFDIR && (name.empty() || name == "." || name == "./")) continue;
    if (archive_entry_filetype(entry) != AE_IFREG || !plain_name(name))
      throw InstallError("the archive holds an entry that is not a plain file at its top: " + name);
    if (!seen.insert(name).second) throw InstallError("the archive holds " + name + " twice");
    if (seen.size() > limits.files)
      throw InstallError("the archive holds more than " + std::to_string(limits.files) + " files");
    // The size the entry announces, then what its data really reaches.
    if (archive_entry_size_is_set(entry)) check_size(name, archive_entry_size(entry));

    const fs::path target = into / name;
    posix::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) throw InstallError("cannot create " + target.string() + ": " + errno_text(errno));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    for (;;) {
      r = archive_read_data_block(a.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) throw failure("the archive is damaged at " + name);
      check_size(name, offset + la_int64_t(size));
      // Sparse entries leave holes; the file is written densely.
      if (offset > written) {
        if (::ftruncate(out.get(), offset) != 0 || ::lseek(out.get(), offset, SEEK_SET) < 0)
          throw InstallError("cannot write " + name + ": " + errno_text(errno));
      }
      if (!posix::write_all(out.get(), {static_cast<const std::uint8_t*>(block), size}))
        throw InstallError("cannot write " + name + ": " + errno_text(errno));
      written = offset + la_int64_t(size);
    }
    // Never set-id or writable by others; the executable is always runnable.
    mode_t mode = name == executable_name ? 0755 : (archive_entry_perm(entry) & 0755);
    if (::fchmod(out.get(), mode) != 0 || !posix::sync(out.get()))
      throw InstallError("cannot write " + name + ": " + errno_text(errno));
    names.push_back(name);
    unpacked += std::uint64_t(std::max<la_int64_t>(written, archive_entry_size(entry)));
  }
  if (std::find(names.begin(), names.end(), executable_name) == names.end())
    throw InstallError("the archive does not hold " + executable_name);
  return names;
}

void install(const fs::path& unpacked, const std::vector<std::string>& names, const fs::path& install_dir,
             const std::string& executable_name) {
  std::vector<std::string> order = names;
  std::stable_partition(order.begin(), order.end(),
                        [&](const std::string& n) { return n != executable_name; });
  for (const auto& name : order) {
    if (::rename((unpacked / name).c_str(), (install_dir / name).c_str()) != 0)
      throw InstallError("cannot put " + name + " in place in " + install_dir.string() + ": " +
                         errno_text(errno));
  }
  if (!posix::sync_directory(install_dir))
    throw InstallError("cannot flush " + install_dir.string() + ": " + errno_text(errno));
}

}  // namespace quarvel::platform::updater
