#pragma once
// Reading a live schema: the engine dispatch shared by the introspection
// commands and the migration apply, and the `introspect` command.
#include <string>
#include <vector>

#include "introspect/schema.hpp"

namespace quarvel {
class App;
class CommandTable;
namespace connections {
class DbConnection;
}
}  // namespace quarvel

namespace quarvel::introspect {

// Reads the named schemas through the session's engine reader, unchanged.
// Throws quarvel::Error.
Schema inspect(connections::DbConnection& session, const std::vector<std::string>& schemas);

// Opens the saved profile read-only, inspects, and closes the session.
Schema read_saved(App& app, const std::string& profile_id, const std::vector<std::string>& schemas);

// introspect
void register_commands(CommandTable& table);

}  // namespace quarvel::introspect
