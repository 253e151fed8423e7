#include "commands.hpp"

#include "connections.hpp"
#include "file.hpp"
#include "git.hpp"
#include "file_paths.hpp"
#include "sqlite_ddl.hpp"

namespace quarvel {

CommandTable build_command_table() {
  CommandTable table;
  file::register_commands(table);
  connections::register_commands(table);
  git::register_commands(table);
  file_paths::register_commands(table);
  sqlite_ddl::register_commands(table);
  return table;
}

}  // namespace quarvel
