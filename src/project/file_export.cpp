/*
 * Guards auto exports. A relative destination is checked by its text, then against the resolved
 * project directory, and it is written only when a trust store in the config directory holds a
 * matching permission. The store is a JSON array of project path, format and path. It is read
 * strictly and rewritten atomically while an flock is held on a sibling .lock file. write_bytes
 * without a project writes anywhere atomically. With a project it takes the lock, checks
 * permission and destination, opens the destination's directories one descriptor at a time from
 * the project directory, and commits a temporary file there.
 */
#include "project/file_export.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>
#include <thread>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "framework/app.hpp"
#include "framework/command_args.hpp"
#include "posix/atomic_file.hpp"
#include "posix/fd.hpp"
#include "posix/paths.hpp"
#include "posix/read_text.hpp"
#include "project/file.hpp"

namespace quarvel::project::file {

namespace fs = std::filesystem;

namespace {

const char* const kRelativeOnly = "Auto export requires a relative path inside the project directory";
const char* const kHtmlOrXlsx = "Auto export only writes .html or .xlsx files outside hidden directories";
const char* const kOutside = "Auto export directory is outside the project";
const char* const kNotTheDocument = "Auto export cannot overwrite the DBML or sidecar file";
const char* const kNeedsPermission = "Auto export requires explicit permission";

// Exports and the trust store are readable by their owner only.
constexpr mode_t kExportMode = 0600;
constexpr mode_t kStoreMode = 0600;

// How often a waiting command tries the trust store's lock again.
constexpr std::chrono::milliseconds kLockRetry{20};

// Components as a path parser reads them: repeated slashes collapse, a "."
// survives only at the start of a relative path, ".." is kept, a trailing
// slash adds nothing.
std::vector<std::string> components(const std::string& text) {
  // Examples: "a//./b/" gives ["a","b"], "./a" gives [".","a"], and "/x/../y" gives
  // ["/","x","..","y"].
  std::vector<std::string> out;
  const bool absolute = !text.empty() && text[0] == '/';
  if (absolute) out.push_back("/");
  bool at_start = true;
  std::size_t i = 0;
  // The <= lets the last part be visited when there is no trailing slash; i becomes size + 1 and
  // the loop ends.
  while (i <= text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    std::string part = text.substr(i, j - i);
    if (!part.empty()) {
      // at_start is cleared only by a non-empty part, so ".//a" keeps its leading "." but "././a"
      // drops the second one.
      if (part != "." || (at_start && !absolute)) out.push_back(part);
      at_start = false;
    }
    i = j + 1;
  }
  return out;
}

bool has_prefix(const std::vector<std::string>& whole, const std::vector<std::string>& prefix) {
  if (prefix.size() > whole.size()) return false;
  // Whole components are compared, so ["/","p"] is a prefix of ["/","p","out"] but not of
  // ["/","pp"].
  return std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// Wraps the system's text as an Io error, so a missing file is not reported as NotFound.
Error io_from_errno(int err) { return Error::io(os_error_text(err)); }

// The directory a descriptor refers to, as the kernel names it.
std::string fd_path(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string out(std::size_t(PATH_MAX), '\0');
  // On Linux this link holds the path the kernel keeps for the open descriptor. readlink adds no
  // terminator, so the string is cut to n.
  ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
  if (n < 0) throw Error::from_errno(errno);
  out.resize(std::size_t(n));
  return out;
}

// The resolved path of a file that exists; none when it (or a directory on
// its way) does not.
std::optional<fs::path> existing_canonical(const fs::path& path) {
  try {
    return posix::canonical_path(path, posix::Existence::MustExist);
  } catch (const Error& e) {
    // Only NotFound becomes "none"; other failures, such as a permission error, propagate.
    if (e.kind() == ErrorKind::NotFound) return std::nullopt;
    throw;
  }
}

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string normalise(const std::string& relative) {
  std::string out = relative;
  // "out\\x.html" is checked exactly as "out/x.html".
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

fs::path project_directory(const fs::path& project_path) {
  fs::path parent = project_path.parent_path();
  // A document given as a bare name has an empty parent, which is resolved as ".".
  return posix::canonical_path(parent.empty() ? fs::path(".") : parent, posix::Existence::MustExist);
}

// The rules that need no file system (steps 1 to 3); returns the components.
std::vector<std::string> checked_components(const std::string& normalised) {
  // Rejects an empty path, any colon anywhere, and a leading slash.
  bool ok = !normalised.empty() && normalised.find(':') == std::string::npos && normalised[0] != '/';
  std::size_t start = 0;
  while (ok && start <= normalised.size()) {
    std::size_t end = normalised.find('/', start);
    if (end == std::string::npos) end = normalised.size();
    // The raw text is scanned for a ".." component before parsing, so "a/../b.html" fails here.
    if (normalised.compare(start, end - start, "..") == 0 && end - start == 2) ok = false;
    start = end + 1;
  }
  std::vector<std::string> parts = ok ? components(normalised) : std::vector<std::string>{};
  for (std::size_t i = 0; ok && i < parts.size(); ++i)
    if (parts[i] == ".." || parts[i] == "/" || (parts[i] == "." && i != 0)) ok = false;
  if (!ok) throw Error::io(kRelativeOnly);

  // The extension comes from the last component and is lowercased: "Report.HTML" gives "html",
  // which is accepted.
  std::string ext = lower_ascii(extension_of(fs::path(normalised)));
  bool ext_ok = ext == "htm" || ext == "html" || ext == "xlsx";
  for (const auto& p : parts)
    if (p != "." && p[0] == '.') ext_ok = false;
  // "out/" has an empty filename, so its extension is empty and it fails here, as does "." alone.
  if (!ext_ok || parts.empty() || parts.back() == ".") throw Error::io(kHtmlOrXlsx);
  // A leading "." is dropped, so "./out/x.html" gives ["out","x.html"].
  if (parts.front() == ".") parts.erase(parts.begin());
  return parts;
}

// Is the document or its sidecar the file `st` describes?
bool is_document_or_sidecar(const struct stat& st, const fs::path& project_path) {
  // The comparison is by device and inode, so a hard link or another spelling of the document
  // matches too.
  for (const fs::path& p : {project_path, sidecar_path(project_path)}) {
    struct stat other {};
    if (::stat(p.c_str(), &other) != 0) {
      if (errno == ENOENT) continue;  // no such file: it cannot be this one
      throw Error::from_errno(errno);
    }
    if (other.st_dev == st.st_dev && other.st_ino == st.st_ino) return true;
  }
  return false;
}

// Opens the destination's directory, one component at a time from the
// project directory, creating missing ones; each step is checked on the
// descriptor actually opened, so a symbolic link swapped in after the rules
// were checked cannot lead the write elsewhere.
posix::Fd open_destination_directory(const fs::path& project_dir, const std::vector<std::string>& dirs,
                                     fs::path& shown) {
  // root is the project directory's components. Every descriptor opened below is compared with it
  // through the name the kernel reports.
  const auto root = components(project_dir.string());
  // O_PATH is enough to serve as the base for openat and mkdirat and to be named through /proc; no
  // read access is needed.
  posix::Fd dir(::open(project_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) throw Error::from_errno(errno);
  // The first descriptor must name exactly the project directory.
  if (components(fd_path(dir.get())) != root) throw Error::io(kOutside);
  shown = project_dir;
  for (const auto& name : dirs) {
    posix::Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next.valid() && errno == ENOENT) {
      // A missing directory is created with 0777 less the umask. EEXIST is accepted when another
      // process made it in between, and the reopen below picks it up.
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) throw Error::from_errno(errno);
      next = posix::Fd(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!next.valid()) throw Error::from_errno(errno);
    // A component that is a link to somewhere outside names a path outside root and fails with
    // kOutside.
    if (!has_prefix(components(fd_path(next.get())), root)) throw Error::io(kOutside);
    dir = std::move(next);
    // shown only names the directory in TempFile's messages.
    shown /= name;
  }
  return dir;
}

// A reader that refuses duplicate keys in any object.
nlohmann::json parse_strict(const std::string& text) {
  // One key set per open object: {"a":1,"b":{"a":2}} passes, while {"a":1,"a":2} throws.
  std::vector<std::set<std::string>> seen;
  return nlohmann::json::parse(text, [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) seen.emplace_back();
    if (event == E::object_end && !seen.empty()) seen.pop_back();
    if (event == E::key && !seen.empty() && !seen.back().insert(value.get<std::string>()).second)
      throw std::runtime_error("duplicate field `" + value.get<std::string>() + "`");
    return true;
  });
}

}  // namespace

// ---- destination rules ----

bool same_file(const fs::path& a, const fs::path& b) {
  // Equal components count as the same file without any stat. Otherwise both paths must exist, or
  // stat throws.
  if (components(a.string()) == components(b.string())) return true;
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0) throw Error::from_errno(errno);
  if (::stat(b.c_str(), &sb) != 0) throw Error::from_errno(errno);
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

fs::path auto_export_destination(const fs::path& project_path, const std::string& relative) {
  const std::string rel = normalise(relative);
  const auto parts = checked_components(rel);
  const fs::path dir = project_directory(project_path);
  const auto root = components(dir.string());

  fs::path reached = dir;
  // Only directory components are checked here. Missing ones are skipped because
  // open_destination_directory creates them later.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    reached /= parts[i];
    struct stat st {};
    if (::stat(reached.c_str(), &st) != 0) continue;
    // An existing directory that resolves outside, such as "out" linking to /tmp, throws kOutside.
    if (!has_prefix(components(posix::canonical_path(reached, posix::Existence::MustExist).string()), root))
      throw Error::io(kOutside);
  }

  const fs::path destination = dir / rel;
  auto canonical_destination = existing_canonical(destination);
  // A destination that does not exist yet cannot be the document or its sidecar.
  if (!canonical_destination) return destination;
  fs::path canonical_project = posix::canonical_path(project_path, posix::Existence::MustExist);
  // same_file also matches by device and inode, so a hard link to the document is caught.
  if (same_file(canonical_project, *canonical_destination)) throw Error::io(kNotTheDocument);
  // A document without a sidecar file: nothing to protect on that side.
  auto canonical_sidecar = existing_canonical(sidecar_path(canonical_project));
  if (canonical_sidecar && same_file(*canonical_sidecar, *canonical_destination))
    throw Error::io(kNotTheDocument);
  return destination;
}

// ---- the trust store ----

ExportPermission ExportPermission::make(const fs::path& project_path, const std::string& format,
                                        const std::string& path) {
  // Only the format strings "html" and "xlsx" are accepted, even though the extension rule also
  // allows "htm".
  if (format != "html" && format != "xlsx") throw Error::io("Unsupported auto export format");
  try {
    // The project path is stored resolved, so permissions given through different spellings of one
    // document compare equal.
    return {posix::canonical_path(project_path, posix::Existence::MustExist), format, path};
  } catch (const Error& e) {
    // The message is kept, but the kind becomes Io, so a missing document is not NotFound.
    throw Error::io(e.message());  // a missing document is an I/O failure here
  }
}

bool ExportPermission::matches(const ExportPermission& other) const {
  // format and path are compared as plain text, so "out/a.html" and "./out/a.html" differ; the
  // project is compared by file identity.
  if (format != other.format || path != other.path) return false;
  try {
    return same_file(project_path, other.project_path);
  } catch (const Error&) {
    // A stored project that no longer exists never matches.
    return false;
  }
}

fs::path trust_path(const fs::path& config_dir) {
  if (config_dir.empty()) throw Error::io("Cannot locate application config directory");
  return config_dir / "trusted-exports.json";
}

PermissionLock lock_permissions(const fs::path& store, std::chrono::milliseconds wait) {
  std::error_code ec;
  // The parent directory is created first so that the lock file can be opened on the first run.
  fs::create_directories(store.parent_path(), ec);
  if (ec) throw Error::io(os_error_text(ec.value()));
  fs::path lock_file = store;
  // "trusted-exports.json" becomes "trusted-exports.lock".
  lock_file.replace_extension("lock");
  // Closing the descriptor releases the lock.
  posix::Fd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) throw io_from_errno(errno);
  // The raw number is kept because the Fd moves into the PermissionLock, which holds it for as
  // long as the lock lives.
  const int locked = fd.get();
  PermissionLock lock(std::move(fd));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // A non-blocking attempt, retried every kLockRetry until the deadline; EINTR is retried as
    // well.
    if (::flock(locked, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) throw io_from_errno(errno);
    // The deadline is checked only after a failed attempt, so a zero wait still tries once.
    if (std::chrono::steady_clock::now() >= deadline)
      throw Error::io("Timed out waiting for the auto export permissions lock");
    std::this_thread::sleep_for(kLockRetry);
  }
}

std::vector<ExportPermission> read_permissions(const fs::path& store) {
  std::string text;
  try {
    text = posix::read_text(store);
  } catch (const Error& e) {
    // A missing store means no permissions. Any other read failure becomes an Io error carrying
    // the same message.
    if (e.kind() == ErrorKind::NotFound) return {};
    throw Error::io(e.message());
  }
  nlohmann::json doc;
  try {
    doc = parse_strict(text);
  } catch (const std::exception& e) {
    throw Error::io(e.what());
  }
  if (!doc.is_array()) throw Error::io(invalid_type(doc, "a sequence"));
  std::vector<ExportPermission> out;
  for (const auto& item : doc) {
    if (!item.is_object()) throw Error::io(invalid_type(item, "struct ExportPermission"));
    ExportPermission p;
    // All three fields must be present and be strings before any is read; extra fields are
    // ignored.
    for (const char* key : {"projectPath", "format", "path"}) {
      auto it = item.find(key);
      if (it == item.end()) throw Error::io(std::string("missing field `") + key + "`");
      if (!it->is_string()) throw Error::io(invalid_type(*it, "a string"));
    }
    p.project_path = item["projectPath"].get<std::string>();
    p.format = item["format"].get<std::string>();
    p.path = item["path"].get<std::string>();
    out.push_back(std::move(p));
  }
  return out;
}

void write_permissions(const fs::path& store, const std::vector<ExportPermission>& list) {
  // An empty list is written as the literal "[]".
  std::string text = "[]";
  if (!list.empty()) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    for (const auto& p : list) {
      nlohmann::ordered_json item;
      item["projectPath"] = p.project_path.string();
      item["format"] = p.format;
      item["path"] = p.path;
      doc.push_back(std::move(item));
    }
    try {
      // nlohmann's dump throws when a string is not valid UTF-8; that becomes an Io error.
      text = doc.dump(2);
    } catch (const std::exception& e) {
      throw Error::io(e.what());
    }
  }
  std::error_code ec;
  fs::create_directories(store.parent_path(), ec);
  if (ec) throw Error::io(os_error_text(ec.value()));
  // The store is replaced whole with mode 0600 less the umask.
  posix::replace_atomically(store, posix::as_bytes(text), kStoreMode);
}

bool revoke_exports(std::vector<ExportPermission>& list, const fs::path& canonical_project) {
  auto before = list.size();
  std::erase_if(list, [&](const ExportPermission& p) {
    try {
      // Every entry for this document is removed, whatever its format or path.
      return same_file(p.project_path, canonical_project);
    } catch (const Error&) {
      return false;  // its document is gone: it stays
    }
  });
  // The result is true only when something was removed, which lets the caller skip a rewrite.
  return list.size() != before;
}

nlohmann::ordered_json AutoExportStatus::to_json() const {
  nlohmann::ordered_json j;
  j["projectPath"] = project_path.string();
  j["trusted"] = trusted;
  j["exists"] = exists;
  return j;
}

AutoExportStatus auto_export_status(const fs::path& config_dir, const fs::path& project,
                                    const std::string& format, const std::string& path) {
  const fs::path store = trust_path(config_dir);
  ExportPermission wanted = ExportPermission::make(project, format, path);
  // The destination rules run before the lock. A rule failure throws rather than being reported as
  // untrusted.
  const fs::path destination = auto_export_destination(wanted.project_path, path);
  AutoExportStatus status;
  status.project_path = wanted.project_path;
  try {
    auto lock = lock_permissions(store);
    for (const auto& p : read_permissions(store))
      if (p.matches(wanted)) status.trusted = true;
  } catch (const Error&) {
    status.trusted = false;  // no lock or no readable store: not trusted
  }
  struct stat st {};
  // lstat is used, so a dangling link at the destination counts as existing.
  if (::lstat(destination.c_str(), &st) == 0) {
    status.exists = true;
  } else if (errno != ENOENT) {
    throw Error::from_errno(errno);
  }
  return status;
}

void trust_auto_export(const fs::path& config_dir, const fs::path& project, const std::string& format,
                       const std::string& path) {
  ExportPermission wanted = ExportPermission::make(project, format, path);
  // Called only for its checks: a destination the rules refuse throws before the store is touched.
  auto_export_destination(wanted.project_path, path);
  const fs::path store = trust_path(config_dir);
  auto lock = lock_permissions(store);
  auto list = read_permissions(store);
  // A matching entry already present leaves the store unwritten.
  for (const auto& p : list)
    if (p.matches(wanted)) return;
  list.push_back(std::move(wanted));
  write_permissions(store, list);
}

void revoke_auto_exports(const fs::path& config_dir, const fs::path& project) {
  const fs::path store = trust_path(config_dir);
  auto lock = lock_permissions(store);
  // The project is resolved while the lock is held; a missing document throws.
  const fs::path canonical_project = posix::canonical_path(project, posix::Existence::MustExist);
  auto list = read_permissions(store);
  // The store is rewritten only when an entry was removed.
  if (revoke_exports(list, canonical_project)) write_permissions(store, list);
}

// ---- export writes ----

void write_bytes(const fs::path& config_dir, const std::string& path, std::span<const std::uint8_t> bytes,
                 const std::optional<std::string>& project, const std::optional<std::string>& format) {
  if (!project) {
    // Without a project, no rules or permissions apply, and the path is used as given.
    posix::replace_atomically(path, bytes, kExportMode);
    return;
  }
  const fs::path store = trust_path(config_dir);
  // The lock is held until the write is committed. A revoke or trust through the same lock file
  // waits for it.
  auto lock = lock_permissions(store);
  // A missing format becomes "", which make rejects as unsupported.
  ExportPermission wanted = ExportPermission::make(*project, format.value_or(""), path);
  auto_export_destination(wanted.project_path, path);
  std::vector<ExportPermission> stored;
  try {
    stored = read_permissions(store);
  } catch (const Error&) {
    // An unreadable store holds no permission.
  }
  if (std::none_of(stored.begin(), stored.end(), [&](const auto& p) { return p.matches(wanted); }))
    throw Error::io(kNeedsPermission);

  // The components are derived again from the path; the last one is the file name, and the rest
  // are directories.
  auto parts = checked_components(normalise(path));
  const std::string leaf = parts.back();
  parts.pop_back();
  fs::path shown;
  // Opening through descriptors catches a directory that has been swapped for a link since
  // auto_export_destination ran.
  posix::Fd dir = open_destination_directory(project_directory(wanted.project_path), parts, shown);
  struct stat st {};
  // fstatat follows a link at the leaf, so a leaf that links to the document or sidecar is refused
  // at write time.
  if (::fstatat(dir.get(), leaf.c_str(), &st, 0) == 0 && is_document_or_sidecar(st, wanted.project_path))
    throw Error::io(kNotTheDocument);
  // The temporary file lives in the directory just opened, so the commit renames within that same
  // directory.
  posix::TempFile tmp = posix::TempFile::create_in(dir.get(), shown, leaf, kExportMode);
  tmp.write(bytes);
  tmp.sync();
  tmp.commit(leaf);
}

void register_export_commands(CommandTable& table) {
  // write_bytes and write_text both go through write_bytes; each answers null.
  table.add({"write_bytes", Executor::Main, [](const Args& args, App& app) -> json {
               auto path = args.path("path");
               auto bytes = args.required("bytes", shape::bytes);
               auto project = args.optional_path("projectPath");
               auto format = args.optional_string("format");
               write_bytes(app.dirs().config, path, bytes, project, format);
               return nullptr;
             }});
  table.add({"write_text", Executor::Main, [](const Args& args, App& app) -> json {
               auto path = args.path("path");
               auto text = args.string("text");
               auto project = args.optional_path("projectPath");
               auto format = args.optional_string("format");
               write_bytes(app.dirs().config, path, posix::as_bytes(text), project, format);
               return nullptr;
             }});
  table.add({"trust_auto_export", Executor::Main, [](const Args& args, App& app) -> json {
               auto project = args.path("projectPath");
               auto format = args.string("format");
               auto path = args.path("path");
               trust_auto_export(app.dirs().config, project, format, path);
               return nullptr;
             }});
  // The status command is the only one here that answers data: projectPath, trusted and exists.
  table.add({"auto_export_status", Executor::Main, [](const Args& args, App& app) -> ordered_json {
               auto project = args.path("projectPath");
               auto format = args.string("format");
               auto path = args.path("path");
               return auto_export_status(app.dirs().config, project, format, path).to_json();
             }});
  table.add({"revoke_auto_exports", Executor::Main, [](const Args& args, App& app) -> json {
               revoke_auto_exports(app.dirs().config, args.path("projectPath"));
               return nullptr;
             }});
}

}  // namespace quarvel::project::file
