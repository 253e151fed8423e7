#pragma once
// The migration audit log: one compact JSON line per decided apply, appended
// and flushed under one process-wide lock.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "connections/profiles.hpp"
#include "migrate/result.hpp"

namespace quarvel::migrate {

// `migrations.log` in the application's data directory.
inline constexpr std::string_view kAuditFileName = "migrations.log";

// Serialises every append to the audit log (AUDIT_LOCK). An append that ends
// abnormally while holding it leaves it broken for the rest of the process.
class AuditLock {
 public:
  std::mutex mutex;
  bool broken = false;  // guarded by mutex
};
AuditLock& audit_lock();

// The compact line (without its line feed), keys in byte order.
std::string audit_line(const connections::Profile& profile, std::string_view sql,
                       const MigrationResult& result, std::int64_t timestamp_ms);

// Appends one line and flushes it to the device, all under the lock; a torn
// last line left by a crash is ended first. Throws Error.
void audit(const std::filesystem::path& log, const connections::Profile& profile, std::string_view sql,
           const MigrationResult& result);
void audit(AuditLock& lock, const std::filesystem::path& log, const connections::Profile& profile,
           std::string_view sql, const MigrationResult& result);

// Opens the log for appending (creating it) and closes it again. Throws Error.
void check_log(const std::filesystem::path& log);

}  // namespace quarvel::migrate
