#include "commands.hpp"

#include "file.hpp"

namespace quarvel {

CommandTable build_command_table() {
  CommandTable table;
  file::register_commands(table);
  return table;
}

}  // namespace quarvel
