/*
 * Builds the application's single command table: each module's registration function adds the
 * commands it owns into the same table, one call after another, and the finished table is returned
 * by value for the bridge to dispatch from.
 */
#include "commands.hpp"

#include "ai.hpp"
#include "ai_cli.hpp"
#include "connections.hpp"
#include "fetch_proxy.hpp"
#include "file.hpp"
#include "file_paths.hpp"
#include "fingerprint.hpp"
#include "git.hpp"
#include "integration.hpp"
#include "introspect.hpp"
#include "lifecycle.hpp"
#include "migrate.hpp"
#include "pelk.hpp"
#include "query.hpp"
#include "recent.hpp"
#include "resources.hpp"
#include "sqlite_ddl.hpp"
#include "tunnel.hpp"
#include "updater.hpp"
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
  ai::register_commands(table);
  ai_cli::register_commands(table);
  pelk::register_commands(table);
  fetch_proxy::register_commands(table);
  integration::register_commands(table);
  resources::register_commands(table);
  updater::register_commands(table);
  // The table keeps its commands in a std::map keyed by name, so names() lists them sorted and the
  // order of the calls above does not show there.
  return table;
}

}  // namespace quarvel
