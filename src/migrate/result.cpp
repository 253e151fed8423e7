/*
 * Turns a migration's outcome into the JSON text the command answers with. status_name spells each
 * status, and result_json writes the fixed fields in order and then splices the schema in after
 * them.
 */
#include "migrate/result.hpp"

#include <nlohmann/json.hpp>

namespace quarvel::migrate {

std::string_view status_name(Status status) {
  switch (status) {
    case Status::Applied:
      return "applied";
    case Status::PreflightFailed:
      return "preflight_failed";
    case Status::RolledBack:
      return "rolled_back";
    case Status::Partial:
      return "partial";
    case Status::RejectedWrite:
      return "rejected_write";
    case Status::RejectedDrift:
      return "rejected_drift";
    case Status::RejectedSql:
      return "rejected_sql";
    case Status::RejectedConfirmation:
      return "rejected_confirmation";
  }
  return "applied";
}

std::string result_json(const MigrationResult& result) {
  nlohmann::ordered_json j;
  j["status"] = status_name(result.status);
  j["appliedStatements"] = result.applied_statements;
  j["totalStatements"] = result.total_statements;
  if (result.failed_statement) j["failedStatement"] = *result.failed_statement;
  if (result.error) j["error"] = *result.error;
  std::string out = j.dump();
  if (result.after) {
    // The dumped object always ends in '}', so dropping that brace lets the schema's own JSON
    // writer append "after" as the last member before the brace is put back.
    out.pop_back();
    out += ",\"after\":";
    introspect::write_json(out, *result.after);
    out += '}';
  }
  return out;
}

}  // namespace quarvel::migrate
