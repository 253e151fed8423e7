#include "plugins.hpp"

#include "tunnel.hpp"

namespace quarvel {

void install_plugins(App& app) {
  // Modules add their states and exit hooks here as they land, in this order:
  // the AI-tool lifecycle, the project-watch registry, the document
  // lifecycle, then the tunnels.

  // Plugin "tunnels": no ssh process outlives the application.
  app.add_run_event_hook([](RunEvent event) {
    if (event == RunEvent::Exit) tunnel::shutdown();
    return false;
  });
}

}  // namespace quarvel
