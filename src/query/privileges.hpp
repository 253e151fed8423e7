#pragma once
// What the session's role may do on the server beyond its data: a superuser,
// or a member of the roles that run programs or read and write files there.
// For such a role the read-only guarantee of the data tab is only as strong
// as the check of each query, and the data tab says so.
#include <nlohmann/json.hpp>

#include "query/frame.hpp"

namespace quarvel::query {

// {"superuser": bool, "serverRoles": [role names]}; PostgreSQL only, the
// other engines answer false and no roles.
nlohmann::json privileges_json(Session& session, const Bound& bound);

}  // namespace quarvel::query
