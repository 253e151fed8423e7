#include "plugins.hpp"

namespace quarvel {

void install_plugins(App& app) {
  (void)app;
  // Modules add their states and exit hooks here as they land, in this order:
  // the AI-tool lifecycle, the project-watch registry, the document
  // lifecycle, then the tunnels.
}

}  // namespace quarvel
