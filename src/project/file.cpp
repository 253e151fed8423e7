/*
 * Reads and saves a document together with its sidecar JSON file, derives the sidecar name and the
 * extension from the last path component, and reports modification times as fractional
 * milliseconds. save_project resolves links and prepares both temporary files through
 * prepare_write, then commits the document before the sidecar. register_commands exposes
 * read_text, read_project and file_mtime on the main executor.
 */
#include "project/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "framework/command_args.hpp"
#include "posix/atomic_file.hpp"
#include "posix/fd.hpp"
#include "posix/paths.hpp"
#include "posix/read_text.hpp"

namespace quarvel::project::file {

namespace fs = std::filesystem;

namespace {

// A document or sidecar saved for the first time is readable by its owner only.
constexpr mode_t kNewFileMode = 0600;

}  // namespace

std::string extension_of(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // A leading dot is not an extension, so ".env" gives none and "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

fs::path sidecar_path(const fs::path& document) {
  std::string name = document.filename().string();
  auto dot = name.rfind('.');
  // "schema.dbml" gives the stem "schema", while ".env" keeps its whole name and becomes
  // ".env.quarvel.json".
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return document.parent_path() / (stem + ".quarvel.json");
}

double file_mtime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw Error::from_errno(errno);
  if (st.st_mtim.tv_sec < 0) throw Error::io("second time provided was later than self");
  // For example, tv_sec 1 and tv_nsec 500000 give (1 + 0.0005) * 1000 = 1000.5.
  return (double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1'000'000'000.0) * 1000.0;
}

Project read_project(const fs::path& path) {
  Project p;
  p.dbml = posix::read_text(path);
  try {
    p.sidecar = posix::read_text(sidecar_path(path));
  } catch (const Error& e) {
    // Only a missing sidecar is tolerated, leaving sidecar empty; any other failure propagates.
    if (e.kind() != ErrorKind::NotFound) throw;
  }
  // The time is the document's own, not the sidecar's.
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

SavedProject save_project(const fs::path& path, std::string_view dbml, std::string_view sidecar) {
  // Writes land in the targets of symbolic links, and keep their modes.
  const fs::path doc_target = posix::link_target(path);
  const fs::path side_target = posix::link_target(sidecar_path(path));
  struct stat doc_st {
  }, side_st{};
  // Only an existing regular file hands on its status. Anything else is written as a new file with
  // mode 0600.
  bool doc_exists = ::stat(doc_target.c_str(), &doc_st) == 0 && S_ISREG(doc_st.st_mode);
  bool side_exists = ::stat(side_target.c_str(), &side_st) == 0 && S_ISREG(side_st.st_mode);

  // Both temporary files are prepared before either commit. If the sidecar's preparation throws,
  // the document's TempFile is dropped and both targets stay as they were.
  posix::TempFile doc_tmp =
      posix::prepare_write(doc_target, posix::as_bytes(dbml), kNewFileMode, doc_exists ? &doc_st : nullptr);
  posix::TempFile side_tmp = posix::prepare_write(side_target, posix::as_bytes(sidecar), kNewFileMode,
                                                  side_exists ? &side_st : nullptr);
  doc_tmp.commit(doc_target.filename().string());
  // If this commit fails, the document has already been replaced; only the sidecar keeps its old
  // content.
  side_tmp.commit(side_target.filename().string());
  // stat follows the link, so this is the time of the document target just committed.
  return SavedProject{file_mtime(path)};
}

void register_commands(CommandTable& table) {
  table.add({"read_text", Executor::Main,
             [](const Args& args, App&) -> json { return posix::read_text(args.path("path")); }});
  table.add({"read_project", Executor::Main, [](const Args& args, App&) -> ordered_json {
               return read_project(args.path("path")).to_json();
             }});
  table.add({"file_mtime", Executor::Main,
             [](const Args& args, App&) -> json { return file_mtime(args.path("path")); }});
}

}  // namespace quarvel::project::file
