#include "plugins.hpp"

#include "lifecycle.hpp"
#include "tunnel.hpp"
#include "watch.hpp"

namespace quarvel {

void install_plugins(App& app) {
  // Modules add their states and exit hooks here as they land, in this order:
  // the AI-tool lifecycle, the project-watch registry, the document
  // lifecycle, then the tunnels.

  // The registry of watched documents; its exit hook stops every watcher.
  watch::install(app);
  // Plugin "document-lifecycle": close and quit wait for the page's answer.
  lifecycle::init(app);

  // Plugin "tunnels": no ssh process outlives the application.
  app.add_run_event_hook([](RunEvent event) {
    if (event == RunEvent::Exit) tunnel::shutdown();
    return false;
  });
}

}  // namespace quarvel
