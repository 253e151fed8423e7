#include "commands.hpp"

#include "connections.hpp"
#include "file.hpp"
#include "file_paths.hpp"
#include "fingerprint.hpp"
#include "git.hpp"
#include "introspect.hpp"
#include "lifecycle.hpp"
#include "migrate.hpp"
#include "query.hpp"
#include "recent.hpp"
#include "sqlite_ddl.hpp"
#include "tunnel.hpp"
#include "watch.hpp"

namespace quarvel {

CommandTable build_command_table() {
  CommandTable table;
  file::register_commands(table);
  connections::register_commands(table);
  git::register_commands(table);
  lifecycle::register_commands(table);
  recent::register_commands(table);
  watch::register_commands(table);
  file_paths::register_commands(table);
  sqlite_ddl::register_commands(table);
  introspect::register_commands(table);
  query::register_commands(table);
  migrate::register_snapshot_commands(table);
  migrate::register_commands(table);
  tunnel::register_commands(table);
  return table;
}

}  // namespace quarvel
