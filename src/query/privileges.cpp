#include "query/privileges.hpp"

namespace quarvel::query {

namespace {

// The session's own role (a role set for it at login included) and the
// roles of server programs and files it is a member of.
constexpr const char* kElevated = R"SQL(
SELECT 'superuser' FROM pg_catalog.pg_roles WHERE rolname = current_user AND rolsuper
UNION ALL SELECT * FROM (SELECT b.rolname::text FROM pg_catalog.pg_roles b
  WHERE b.rolname IN ('pg_execute_server_program', 'pg_read_server_files', 'pg_write_server_files')
    AND pg_catalog.pg_has_role(current_user, b.oid, 'MEMBER') ORDER BY 1) roles
)SQL";

}  // namespace

nlohmann::json privileges_json(Session& session, const Bound& bound) {
  nlohmann::json out = {{"superuser", false}, {"serverRoles", nlohmann::json::array()}};
  auto* pg = session.db().as_pg();
  if (!pg) return out;
  for (const auto& row : pg->query(kElevated, bound)) {
    if (row.empty() || !row[0]) continue;
    if (*row[0] == "superuser")
      out["superuser"] = true;
    else
      out["serverRoles"].push_back(*row[0]);
  }
  return out;
}

}  // namespace quarvel::query
