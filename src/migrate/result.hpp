#pragma once
// The outcome of one migration apply, as the command answers it and the
// audit log records it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "introspect/schema.hpp"

namespace quarvel::migrate {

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

}  // namespace quarvel::migrate
