#include "plugins.hpp"

#include "ai_cli.hpp"
#include "lifecycle.hpp"
#include "platform/http.hpp"
#include "resources.hpp"
#include "tunnel.hpp"
#include "updater.hpp"
#include "watch.hpp"

namespace quarvel {

void install_plugins(App& app, platform::updater::Settings updater_settings) {
  // Objects the page holds by number, such as an offered update.
  resources::install(app);

  // Modules add their states and exit hooks here as they land, in this order:
  // the AI-tool lifecycle, the project-watch registry, the document
  // lifecycle, then the tunnels.

  // Plugin "ai-cli-lifecycle": detection and every local AI run end before
  // the process does, and before the tunnels below are stopped.
  app.add_run_event_hook([](RunEvent event) {
    if (event == RunEvent::Exit) ai_cli::shutdown();
    return false;
  });

  // The registry of watched documents; its exit hook stops every watcher.
  watch::install(app);
  // Plugin "document-lifecycle": close and quit wait for the page's answer.
  lifecycle::init(app);

  // Plugin "tunnels": no ssh process outlives the application.
  app.add_run_event_hook([](RunEvent event) {
    if (event == RunEvent::Exit) tunnel::shutdown();
    return false;
  });

  // Plugin "HTTP fetch": the page's fetches and judgement requests in
  // progress end rather than hold the exit up.
  app.add_run_event_hook([](RunEvent event) {
    if (event == RunEvent::Exit) platform::http::close_all();
    return false;
  });

  // Plugin "updater": the manifest, the archive and its key.
  updater::install(app, std::move(updater_settings));
}

}  // namespace quarvel
