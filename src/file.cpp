/*
 * Reads project documents with their sidecars, and writes files by way of a temporary file that is
 * renamed over its target. read_text accepts only regular files holding UTF-8, and read_project
 * pairs a document with an optional sidecar and its modification time. A write goes prepare_write
 * → TempFile::create_in (which first clears abandoned temporaries of the same target) →
 * copy_attributes, write, sync → commit. A failure in write, sync, copy_attributes or commit
 * removes the temporary file. save_project prepares both temporaries before renaming either, and
 * it follows symbolic links to the files they point at.
 */
#include "file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

#include "error.hpp"
#include "utf8.hpp"

namespace quarvel::file {

namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it when the scope ends; -1 means none.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Symbolic links followed at most this many times, as the kernel does.
constexpr int kMaxLinkHops = 40;

// Returns six characters drawn uniformly from 62 letters and digits; each thread seeds its engine
// once.
std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // sizeof counts the trailing NUL, so 63 - 2 = 61 is the index of the last digit.
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string out;
  for (int i = 0; i < 6; ++i) out += kAlphabet[pick(engine)];
  return out;
}

// Keeps the errno's kind and appends " at path " followed by the path written as a JSON string
// literal.
Error at_path(int err, const fs::path& path) {
  Error base = Error::from_errno(err);
  // A path that is not UTF-8 is shown with replacement characters.
  return {base.kind(),
          base.message() + " at path " +
              nlohmann::json(path.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// A bare name such as "schema.dbml" has an empty parent; "." lets the open in prepare_write use
// the current directory.
fs::path directory_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string read_text(const fs::path& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) throw Error::from_errno(errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) throw Error::from_errno(errno);
  // A directory is reported through EISDIR, so the error carries that errno's kind.
  if (S_ISDIR(st.st_mode)) throw Error::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error::io("Not a regular file");
  // Blocking mode is restored so that the reads below wait instead of failing with EAGAIN.
  int flags = ::fcntl(f.fd, F_GETFL);
  ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string text;
  // st_size only sizes the reservation. The loop reads to end of file, so the whole file is read
  // even if it grew after fstat.
  text.reserve(std::size_t(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    if (n == 0) break;
    text.append(buffer, std::size_t(n));
  }
  // Checked once after the last read, so a multibyte sequence split across two 64 KiB buffers is
  // judged whole.
  if (!is_valid_utf8(text)) throw Error::io("stream did not contain valid UTF-8");
  return text;
}

std::string extension_of(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name: ".env" → "", "a.tar.gz" → "gz", "name." → "".
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

fs::path sidecar_path(const fs::path& document) {
  std::string name = document.filename().string();
  auto dot = name.rfind('.');
  // "schema.dbml" → "schema.quarvel.json"; ".env" keeps its whole name → ".env.quarvel.json".
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return document.parent_path() / (stem + ".quarvel.json");
}

double file_mtime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw Error::from_errno(errno);
  // Times before the epoch are refused.
  if (st.st_mtim.tv_sec < 0) throw Error::io("second time provided was later than self");
  // For example, 1 s and 500000 ns → (1 + 0.0005) × 1000 = 1000.5 ms.
  return (double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1'000'000'000.0) * 1000.0;
}

Project read_project(const fs::path& path) {
  Project p;
  p.dbml = read_text(path);
  try {
    p.sidecar = read_text(sidecar_path(path));
  } catch (const Error& e) {
    // Only a missing sidecar is tolerated; sidecar stays empty and to_json writes null.
    if (e.kind() != ErrorKind::NotFound) throw;
  }
  p.mtime_ms = file_mtime(path);
  return p;
}

nlohmann::ordered_json Project::to_json() const {
  nlohmann::ordered_json j;
  j["dbml"] = dbml;
  j["sidecar"] = sidecar ? nlohmann::ordered_json(*sidecar) : nlohmann::ordered_json(nullptr);
  j["mtimeMs"] = mtime_ms;
  return j;
}

nlohmann::ordered_json SavedProject::to_json() const {
  nlohmann::ordered_json j;
  j["mtimeMs"] = mtime_ms;
  return j;
}

fs::path canonical(const fs::path& path) {
  // With a null buffer, realpath allocates the result, which is freed once copied into the path.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) throw Error::from_errno(errno);
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// Each hop uses lstat. The first path that is not a link, or cannot be examined (for example,
// because it does not exist yet), is returned as the place where a write lands.
fs::path link_target(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // readlink does not NUL-terminate, so the buffer is cut to the n bytes it returned.
    std::string target(std::size_t(PATH_MAX), '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return current;
    target.resize(std::size_t(n));
    fs::path next(target);
    // A relative link target is resolved against the directory holding the link.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  // Forty hops without reaching a non-link end as ELOOP, as the kernel reports.
  throw Error::from_errno(ELOOP);
}

// ---- temporary files ----

namespace {

constexpr std::string_view kTempStart = ".tmp";
constexpr std::string_view kTempEnd = ".quarvel-tmp";
constexpr std::size_t kRandomLength = 6;

// ".tmp" + six random letters or digits + "." + the target's name +
// ".quarvel-tmp", so a file left behind says whose it is; a target name too
// long for that is shortened, the same way every time.
std::string temp_tail(std::string_view target_leaf) {
  // With Linux's NAME_MAX of 255, room is 255 - 4 - 6 - 1 - 12 = 232 bytes of target name, so the
  // whole temporary name fits in one path component.
  const std::size_t room = NAME_MAX - kTempStart.size() - kRandomLength - 1 - kTempEnd.size();
  return "." + std::string(target_leaf.substr(0, room)) + std::string(kTempEnd);
}

std::string temp_name(std::string_view tail) {
  return std::string(kTempStart) + random_suffix() + std::string(tail);
}

bool is_temp_of(std::string_view name, std::string_view tail) {
  // The tail is fixed per target, so a match must be exactly 4 + 6 + tail bytes long.
  if (name.size() != kTempStart.size() + kRandomLength + tail.size() || !name.starts_with(kTempStart) ||
      !name.ends_with(tail))
    return false;
  // The six middle bytes must be letters or digits, so other names that merely share the start and
  // the tail are left alone.
  for (char c : name.substr(kTempStart.size(), kRandomLength))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// Temporary files of earlier writes to the same target whose writer is gone:
// a writer holds a lock on its file until the rename, so a file that can be
// locked was left behind by a write that never finished.
void remove_stale_temps(int dir_fd, std::string_view tail) {
  // Opens "." through dir_fd to get a separate descriptor for listing; fdopendir takes it over and
  // closedir closes it. Failing to list only skips the clean-up.
  int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return;
  }
  // Names are collected and the directory closed before any unlink, so removal never happens
  // during iteration.
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir))
    if (is_temp_of(entry->d_name, tail)) candidates.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const auto& name : candidates) {
    Fd f{::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    // Only regular files owned by this user and reached without following a link are candidates.
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;  // still being written
    ::unlinkat(dir_fd, name.c_str(), 0);
  }
}

}  // namespace

TempFile TempFile::create_in(int dir_fd, const fs::path& dir, std::string_view target_leaf) {
  const std::string tail = temp_tail(target_leaf);
  // Cleaning up before creating means the new file can never be one of the candidates.
  remove_stale_temps(dir_fd, tail);
  TempFile t;
  t.dir_fd_ = dir_fd;
  for (;;) {
    t.name_ = temp_name(tail);
    t.path_ = dir / t.name_;
    // O_EXCL with a random name; EEXIST only means the name is taken, so the loop draws another.
    t.fd_ = ::openat(dir_fd, t.name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (t.fd_ < 0) {
      if (errno == EEXIST) continue;
      int err = errno;
      // The name is cleared so that discard never unlinks a file this object did not create.
      t.name_.clear();
      throw at_path(err, t.path_);
    }
    // Another save's clean-up may have taken the file for stale between its
    // creation and this lock; then the name is no longer this file's.
    struct stat mine {
    }, named{};
    // The lock waits if a clean-up holds it, and it stays held until commit or discard closes fd_,
    // which is what remove_stale_temps tests. Equal inode and device prove the name still refers
    // to this file.
    if (::flock(t.fd_, LOCK_EX) == 0 && ::fstat(t.fd_, &mine) == 0 &&
        ::fstatat(dir_fd, t.name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
      return t;
    ::close(t.fd_);
    // The descriptor of the lost file is dropped and the loop tries a fresh name.
    t.fd_ = -1;
  }
}

// The source is left with -1 descriptors and no name, so its destructor neither closes nor unlinks
// anything.
TempFile::TempFile(TempFile&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)),
      owned_dir_fd_(std::exchange(other.owned_dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)) {
  // A moved-from string is not guaranteed empty, and clearing it makes the source's discard a
  // no-op.
  other.name_.clear();
}

TempFile::~TempFile() {
  // Runs before the close below because prepare_write makes dir_fd_ the same descriptor as
  // owned_dir_fd_, and unlinkat needs it open.
  discard();
  if (owned_dir_fd_ >= 0) ::close(owned_dir_fd_);
}

void TempFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // After commit name_ is empty, so a committed target is never unlinked.
  if (!name_.empty() && dir_fd_ >= 0) ::unlinkat(dir_fd_, name_.c_str(), 0);
  name_.clear();
}

void TempFile::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Partial writes advance done, and the loop continues until every byte is written.
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      discard();
      throw at_path(err, path_);
    }
    done += std::size_t(n);
  }
}

void TempFile::sync() {
  int rc;
  do {
    // fsync interrupted by a signal is retried.
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    discard();
    throw Error::from_errno(err);
  }
}

void TempFile::copy_attributes(const struct stat& from) {
  // The owner first: changing it may clear set-id bits that chmod then restores.
  if (from.st_uid != ::geteuid() || from.st_gid != ::getegid()) (void)::fchown(fd_, from.st_uid, from.st_gid);
  // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits of st_mode.
  if (::fchmod(fd_, from.st_mode & 07777) != 0) {
    int err = errno;
    discard();
    throw at_path(err, path_);
  }
}

void TempFile::commit(std::string_view name) {
  std::string target(name);
  // Both names are resolved through the same directory descriptor, so the rename stays within one
  // directory and replaces the target in one step.
  if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) {
    int err = errno;
    discard();
    throw Error::from_errno(err);
  }
  name_.clear();  // it is the target now: never removed
  ::close(fd_);
  fd_ = -1;
}

TempFile prepare_write(const fs::path& target, std::span<const std::uint8_t> bytes, const struct stat* keep) {
  fs::path dir = directory_of(target);
  // An O_PATH descriptor serves only as the base for the *at calls.
  int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // No temporary file exists yet, so the message names the temporary path that would have been
  // used.
  if (dir_fd < 0) throw at_path(errno, dir / temp_name(temp_tail(target.filename().string())));
  // Until a TempFile owns dir_fd, this lambda must close it when create_in throws.
  TempFile t = [&] {
    try {
      return TempFile::create_in(dir_fd, dir, target.filename().string());
    } catch (...) {
      ::close(dir_fd);
      throw;
    }
  }();
  // From here the TempFile closes the directory descriptor, including when write or sync below
  // throws.
  t.owned_dir_fd_ = dir_fd;
  if (keep) t.copy_attributes(*keep);
  t.write(bytes);
  t.sync();
  return t;
}

void write_atomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
  TempFile t = prepare_write(target, bytes);
  t.commit(target.filename().string());
}

SavedProject save_project(const fs::path& path, std::string_view dbml, std::string_view sidecar) {
  // Writes land in the targets of symbolic links, and keep their modes.
  const fs::path doc_target = link_target(path);
  const fs::path side_target = link_target(sidecar_path(path));
  struct stat doc_st {
  }, side_st{};
  // stat follows links; a status is kept only for an existing regular file. A new file stays at
  // 0600.
  bool doc_exists = ::stat(doc_target.c_str(), &doc_st) == 0 && S_ISREG(doc_st.st_mode);
  bool side_exists = ::stat(side_target.c_str(), &side_st) == 0 && S_ISREG(side_st.st_mode);

  // If the second prepare_write throws, doc_tmp's destructor removes the first temporary file and
  // neither target has changed.
  TempFile doc_tmp = prepare_write(doc_target, as_bytes(dbml), doc_exists ? &doc_st : nullptr);
  TempFile side_tmp = prepare_write(side_target, as_bytes(sidecar), side_exists ? &side_st : nullptr);
  doc_tmp.commit(doc_target.filename().string());
  // If this rename fails, the document has already been replaced while the sidecar keeps its old
  // contents.
  side_tmp.commit(side_target.filename().string());
  // Read after both renames. Because stat follows links, this is the time of the document's
  // target.
  return SavedProject{file_mtime(path)};
}

void register_commands(CommandTable& table) {
  table.add({"read_text", Executor::Main,
             [](const Args& args, App&) -> json { return read_text(args.path("path")); }});
  table.add({"read_project", Executor::Main,
             [](const Args& args, App&) -> json { return read_project(args.path("path")).to_json(); }});
  table.add({"file_mtime", Executor::Main,
             [](const Args& args, App&) -> json { return file_mtime(args.path("path")); }});
}

}  // namespace quarvel::file
