#pragma once
// The commands that keep connection profiles and try them out.
#include <optional>
#include <string>
#include <vector>

#include "connections/profiles.hpp"

namespace quarvel {
class CommandTable;
}

namespace quarvel::connections {

// Both hold the profile lock for their whole read-modify-write, keychain work
// included, and answer the list as written. A password or route secret that
// is not given keeps the stored one.
std::vector<Profile> connection_save(App& app, const Profile& profile,
                                     const std::optional<std::string>& password,
                                     const std::optional<std::string>& route_secret);
std::vector<Profile> connection_delete(App& app, const std::string& id);

// connections_list, connection_save, connection_delete, test_connection, list_schemas.
void register_commands(CommandTable& table);

}  // namespace quarvel::connections
