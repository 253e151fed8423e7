/*
 * Registers claude_code_paths, which answers with the canonical paths of the claude-code folder
 * and of mcp/server.js under the resources directory; a directory that cannot be located, or a
 * path that does not exist, becomes a PlainRejection carrying that error's message.
 */
#include "ai_cli/integration.hpp"

#include <filesystem>

#include "ai_cli/ai_cli.hpp"
#include "framework/command_args.hpp"

namespace quarvel::ai_cli::integration {

void register_commands(CommandTable& table) {
  table.add({"claude_code_paths", Executor::Main, [](const Args&, App&) -> json {
               std::filesystem::path dir;
               try {
                 dir = ai_cli::resource_dir();
               } catch (const std::exception& e) {
                 throw PlainRejection(e.what());
               }
               std::error_code ec;
               auto plugin = std::filesystem::canonical(dir / "claude-code", ec);
               if (ec) throw PlainRejection(ec.message());
               auto server = std::filesystem::canonical(dir / "mcp" / "server.js", ec);
               if (ec) throw PlainRejection(ec.message());
               return {{"plugin", plugin.string()}, {"server", server.string()}};
             }});
}

}  // namespace quarvel::ai_cli::integration
