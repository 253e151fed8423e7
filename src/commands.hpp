#pragma once
#include "command_table.hpp"

namespace quarvel {

// The application's command table: every module adds the commands it owns.
CommandTable build_command_table();

}  // namespace quarvel
