#pragma once
// Applying a generated ALTER script to the database of a saved connection:
// refusals before any connection (write permission, the statement checker,
// the production-name confirmation), then on one writable session the drift
// check against the compared snapshot and the statements block by block, an
// audit line for every decided outcome, and a read-back of the schema.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wait.hpp"
#include "connections/session.hpp"
#include "migrate/result.hpp"

namespace quarvel {
class App;
class CommandTable;
}  // namespace quarvel

namespace quarvel::migrate {

// Each wait of the preamble (transaction, lock query, each table lock) on a
// network session; a lock held elsewhere for longer fails the preflight.
inline constexpr std::chrono::seconds kPreflightWaitLimit{60};
// Each migration statement on a network session. A schema change on a large
// table may run long; this only ends one that would never end. Past it the
// statement is stopped on the server through a second session, and the
// apply waits for the statement to answer that it stopped.
inline constexpr std::chrono::minutes kStatementLimit{15};
// How long a statement asked to stop gets to answer; past it the session is
// dropped and the answer says the statement may still be running.
inline constexpr std::chrono::seconds kStopConfirmLimit{30};
// kStatementLimit, unless a test shortened it to see it strike.
Clock::duration statement_limit();
void set_statement_limit_for_tests(Clock::duration limit);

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

// apply_migration
void register_commands(CommandTable& table);

}  // namespace quarvel::migrate
