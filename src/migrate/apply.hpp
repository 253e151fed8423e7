#pragma once
// Applying a generated ALTER script to the database of a saved connection:
// refusals before any connection (write permission, the statement checker,
// the production-name confirmation), then on one writable session the drift
// check against the compared snapshot and the statements block by block, an
// audit line for every decided outcome, and a read-back of the schema.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connections.hpp"
#include "migrate_checker.hpp"
#include "schema.hpp"
#include "wait.hpp"

namespace quarvel {
class App;
class CommandTable;
}  // namespace quarvel

namespace quarvel::migrate {

// Each wait of the preamble (transaction, lock query, each table lock) on a
// network session; a lock held elsewhere for longer fails the preflight.
inline constexpr std::chrono::seconds kPreflightWaitLimit{60};
// Each migration statement on a network session. A schema change on a large
// table may run long; this only stops a wait that would never end.
inline constexpr std::chrono::minutes kStatementWaitLimit{15};

enum class Status {
  Applied,
  PreflightFailed,
  RolledBack,
  Partial,
  RejectedWrite,
  RejectedDrift,
  RejectedSql,
  RejectedConfirmation,
};

// "applied", "preflight_failed", ... as the result and the audit line spell it.
std::string_view status_name(Status status);

struct MigrationResult {
  Status status = Status::RejectedWrite;
  std::uint64_t applied_statements = 0;
  std::uint64_t total_statements = 0;
  std::optional<std::uint64_t> failed_statement;  // 1-based, only when a statement failed
  std::optional<std::string> error;
  std::optional<introspect::Schema> after;
};

// {"status","appliedStatements","totalStatements"[,"failedStatement"][,"error"][,"after"]}
std::string result_json(const MigrationResult& result);

struct ApplyRequest {
  std::string profile_id;
  std::vector<std::string> schemas;
  std::string sql;
  std::string base_fingerprint;
  std::optional<std::string> confirm_database;
};

// The whole command. Decided outcomes are answered in the result; throws
// Error when it cannot prepare, when the preflight fails, or when the audit
// line of a refusal or a drift cannot be written.
MigrationResult apply_migration(App& app, const ApplyRequest& request);

// One statement on the session: PostgreSQL and MySQL as one prepared
// statement without parameters, SQLite after checking it is exactly one
// statement. Throws Error; Interrupted when the bound ends a network wait.
void execute(connections::DbConnection& session, const std::string& sql, const Bound& bound);

// ---- the audit log ----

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

// apply_migration
void register_commands(CommandTable& table);

}  // namespace quarvel::migrate
