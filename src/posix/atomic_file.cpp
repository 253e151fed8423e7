#include "posix/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "base/error.hpp"
#include "posix/fd.hpp"

namespace quarvel::posix {

namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string out;
  for (int i = 0; i < 6; ++i) out += kAlphabet[pick(engine)];
  return out;
}

Error at_path(int err, const fs::path& path) {
  Error base = Error::from_errno(err);
  // A path that is not UTF-8 is shown with replacement characters.
  return {base.kind(),
          base.message() + " at path " +
              nlohmann::json(path.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

fs::path directory_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

constexpr std::string_view kTempStart = ".tmp";
constexpr std::string_view kTempEnd = ".quarvel-tmp";
constexpr std::size_t kRandomLength = 6;

// ".tmp" + six random letters or digits + "." + the target's name +
// ".quarvel-tmp", so a file left behind says whose it is; a target name too
// long for that is shortened, the same way every time.
std::string temp_tail(std::string_view target_leaf) {
  const std::size_t room = NAME_MAX - kTempStart.size() - kRandomLength - 1 - kTempEnd.size();
  return "." + std::string(target_leaf.substr(0, room)) + std::string(kTempEnd);
}

std::string temp_name(std::string_view tail) {
  return std::string(kTempStart) + random_suffix() + std::string(tail);
}

bool is_temp_of(std::string_view name, std::string_view tail) {
  if (name.size() != kTempStart.size() + kRandomLength + tail.size() || !name.starts_with(kTempStart) ||
      !name.ends_with(tail))
    return false;
  for (char c : name.substr(kTempStart.size(), kRandomLength))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// Temporary files of earlier writes to the same target whose writer is gone:
// a writer holds a lock on its file until the rename, so a file that can be
// locked was left behind by a write that never finished.
void remove_stale_temps(int dir_fd, std::string_view tail) {
  std::vector<std::string> candidates = entry_names(dir_fd);
  std::erase_if(candidates, [&](const std::string& name) { return !is_temp_of(name, tail); });
  for (const auto& name : candidates) {
    Fd f(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!f.valid() || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;  // still being written
    ::unlinkat(dir_fd, name.c_str(), 0);
  }
}

}  // namespace

TempFile TempFile::create_in(int dir_fd, const fs::path& dir, std::string_view target_leaf, mode_t mode) {
  const std::string tail = temp_tail(target_leaf);
  remove_stale_temps(dir_fd, tail);
  TempFile t;
  t.dir_fd_ = dir_fd;
  for (;;) {
    t.name_ = temp_name(tail);
    t.path_ = dir / t.name_;
    t.fd_ = ::openat(dir_fd, t.name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (t.fd_ < 0) {
      if (errno == EEXIST) continue;
      int err = errno;
      t.name_.clear();
      throw at_path(err, t.path_);
    }
    // Another save's clean-up may have taken the file for stale between its
    // creation and this lock; then the name is no longer this file's.
    struct stat mine {
    }, named{};
    if (::flock(t.fd_, LOCK_EX) == 0 && ::fstat(t.fd_, &mine) == 0 &&
        ::fstatat(dir_fd, t.name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
      return t;
    ::close(t.fd_);
    t.fd_ = -1;
  }
}

TempFile::TempFile(TempFile&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)),
      owned_dir_fd_(std::exchange(other.owned_dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)) {
  other.name_.clear();
}

TempFile::~TempFile() {
  discard();
  if (owned_dir_fd_ >= 0) ::close(owned_dir_fd_);
}

void TempFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!name_.empty() && dir_fd_ >= 0) ::unlinkat(dir_fd_, name_.c_str(), 0);
  name_.clear();
}

void TempFile::write(std::span<const std::uint8_t> bytes) {
  if (write_all(fd_, bytes)) return;
  int err = errno;
  discard();
  throw at_path(err, path_);
}

void TempFile::sync() {
  if (!posix::sync(fd_)) {
    int err = errno;
    discard();
    throw Error::from_errno(err);
  }
}

void TempFile::copy_attributes(const struct stat& from) {
  // The owner first: changing it may clear set-id bits that chmod then restores.
  if (from.st_uid != ::geteuid() || from.st_gid != ::getegid()) (void)::fchown(fd_, from.st_uid, from.st_gid);
  if (::fchmod(fd_, from.st_mode & 07777) != 0) {
    int err = errno;
    discard();
    throw at_path(err, path_);
  }
}

void TempFile::commit(std::string_view name) {
  std::string target(name);
  if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) {
    int err = errno;
    discard();
    throw Error::from_errno(err);
  }
  name_.clear();  // it is the target now: never removed
  ::close(fd_);
  fd_ = -1;
}

TempFile prepare_write(const fs::path& target, std::span<const std::uint8_t> bytes, mode_t mode,
                       const struct stat* keep) {
  fs::path dir = directory_of(target);
  Fd dir_fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::string leaf = target.filename().string();
  if (!dir_fd.valid()) throw at_path(errno, dir / temp_name(temp_tail(leaf)));
  TempFile t = TempFile::create_in(dir_fd.get(), dir, leaf, mode);
  t.owned_dir_fd_ = dir_fd.release();
  if (keep) t.copy_attributes(*keep);
  t.write(bytes);
  t.sync();
  return t;
}

void replace_atomically(const fs::path& target, std::span<const std::uint8_t> bytes, mode_t mode) {
  TempFile t = prepare_write(target, bytes, mode);
  t.commit(target.filename().string());
}

}  // namespace quarvel::posix
