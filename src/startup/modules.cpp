#include "startup/modules.hpp"

#include "ai/fetch_proxy.hpp"
#include "ai/keys.hpp"
#include "ai/pelk.hpp"
#include "ai_cli/ai_cli.hpp"
#include "ai_cli/integration.hpp"
#include "connections/commands.hpp"
#include "framework/app.hpp"
#include "framework/resources.hpp"
#include "introspect/read.hpp"
#include "introspect/sqlite_ddl.hpp"
#include "migrate/apply.hpp"
#include "migrate/fingerprint.hpp"
#include "platform/http.hpp"
#include "platform/updater/updater.hpp"
#include "project/file.hpp"
#include "project/file_export.hpp"
#include "project/file_paths.hpp"
#include "project/git.hpp"
#include "project/lifecycle.hpp"
#include "project/recent.hpp"
#include "project/watch.hpp"
#include "query/commands.hpp"
#include "tunnel/tunnel.hpp"
#include "updater/commands.hpp"

namespace quarvel {

namespace {

// Detection and every local AI run end before the process does, and before
// the tunnels are stopped.
void install_ai_cli(App& app) {
  app.add_run_event_hook([](RunEvent event) {
    if (event == RunEvent::Exit) ai_cli::shutdown();
    return false;
  });
}

// No ssh process outlives the application.
void install_tunnels(App& app) {
  app.add_run_event_hook([](RunEvent event) {
    if (event == RunEvent::Exit) tunnel::shutdown();
    return false;
  });
}

// The page's fetches and judgement requests in progress end rather than hold
// the exit up.
void install_fetches(App& app) {
  app.add_run_event_hook([](RunEvent event) {
    if (event == RunEvent::Exit) platform::http::close_all();
    return false;
  });
}

}  // namespace

const std::vector<Module>& modules() {
  // Start-up order: the objects the page holds by number, the AI-tool
  // lifecycle, the project-watch registry, the document lifecycle, the
  // tunnels, the page's fetches, then the updater.
  static const std::vector<Module> list = {
      {"resources", resources::register_commands, resources::install},
      {"ai-cli-lifecycle", ai_cli::register_commands, install_ai_cli},
      {"watch", project::watch::register_commands, project::watch::install},
      {"document-lifecycle", project::lifecycle::register_commands, project::lifecycle::install},
      {"tunnels", tunnel::register_commands, install_tunnels},
      {"http-fetch", ai::fetch_proxy::register_commands, install_fetches},
      {"updater", updater::register_commands, updater::install},
      {"file", project::file::register_commands},
      {"file-export", project::file::register_export_commands},
      {"file-paths", project::file_paths::register_commands},
      {"recent", project::recent::register_commands},
      {"git", project::git::register_commands},
      {"connections", connections::register_commands},
      {"sqlite-ddl", introspect::sqlite_ddl::register_commands},
      {"introspect", introspect::register_commands},
      {"query", query::register_commands},
      {"snapshot", migrate::register_snapshot_commands},
      {"migrate", migrate::register_commands},
      {"ai-keys", ai::register_commands},
      {"pelk", ai::pelk::register_commands},
      {"claude-code-integration", ai_cli::integration::register_commands},
  };
  return list;
}

CommandTable build_command_table() {
  CommandTable table;
  for (const auto& m : modules())
    if (m.add_commands) m.add_commands(table);
  return table;
}

void install_modules(App& app, platform::updater::Settings updater_settings) {
  updater::configure(app, std::move(updater_settings));
  for (const auto& m : modules())
    if (m.install) m.install(app);
}

}  // namespace quarvel
