#pragma once
// Export writes, the destination rules of automatic exports, and the store of
// automatic exports the user has allowed (trusted-exports.json under an
// advisory lock shared by every running instance).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/command_table.hpp"
#include "posix/fd.hpp"

namespace quarvel::project::file {

// How long a command waits for another holder of the trust store's lock
// before it gives up; the commands run on the main thread.
inline constexpr std::chrono::milliseconds kTrustLockWait{2000};

// One allowed automatic export: a document (canonical path), a format and a
// destination relative to the document's directory, exactly as the sidecar
// holds it.
struct ExportPermission {
  std::filesystem::path project_path;
  std::string format;
  std::string path;

  // Checks the format ("html" or "xlsx") and canonicalises the document.
  static ExportPermission make(const std::filesystem::path& project_path, const std::string& format,
                               const std::string& path);
  // Same format, same relative path as strings, same document file.
  bool matches(const ExportPermission& other) const;
};

// True when both paths are equal component by component, or name one file
// (device and inode); the status read's failure is an Error.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Applies the destination rules and returns the file to write: the project
// directory joined with the relative path (backslashes read as slashes).
std::filesystem::path auto_export_destination(const std::filesystem::path& project_path,
                                              const std::string& relative);

// <config>/trusted-exports.json; an empty configuration directory fails.
std::filesystem::path trust_path(const std::filesystem::path& config_dir);

// The store's lock: an exclusive flock on trusted-exports.lock, held while
// the object lives.
class PermissionLock {
 public:
  explicit PermissionLock(posix::Fd fd) : fd_(std::move(fd)) {}

 private:
  posix::Fd fd_;
};

PermissionLock lock_permissions(const std::filesystem::path& store,
                                std::chrono::milliseconds wait = kTrustLockWait);
std::vector<ExportPermission> read_permissions(const std::filesystem::path& store);
void write_permissions(const std::filesystem::path& store, const std::vector<ExportPermission>& list);
// Drops every permission of the document; true when something was dropped.
bool revoke_exports(std::vector<ExportPermission>& list, const std::filesystem::path& canonical_project);

struct AutoExportStatus {
  std::filesystem::path project_path;
  bool trusted = false;
  bool exists = false;
  nlohmann::ordered_json to_json() const;
};

AutoExportStatus auto_export_status(const std::filesystem::path& config_dir,
                                    const std::filesystem::path& project, const std::string& format,
                                    const std::string& path);
void trust_auto_export(const std::filesystem::path& config_dir, const std::filesystem::path& project,
                       const std::string& format, const std::string& path);
void revoke_auto_exports(const std::filesystem::path& config_dir, const std::filesystem::path& project);

// A manual export (no project) to `path` as given, or an automatic one to
// `path` relative to the project's directory, checked against the store.
void write_bytes(const std::filesystem::path& config_dir, const std::string& path,
                 std::span<const std::uint8_t> bytes, const std::optional<std::string>& project,
                 const std::optional<std::string>& format);

void register_export_commands(CommandTable& table);

}  // namespace quarvel::project::file
