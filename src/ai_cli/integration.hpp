#pragma once
// Where the Claude Code plugin folder and the MCP server script are among the
// application's resources, for the user to use Claude Code on their own files.
#include "framework/command_table.hpp"

namespace quarvel::ai_cli::integration {

// claude_code_paths.
void register_commands(CommandTable& table);

}  // namespace quarvel::ai_cli::integration
