#pragma once

namespace quarvel {

// Starts the application and runs its event loop until it exits; returns the
// process's exit status.
int run_app(int argc, char** argv);

}  // namespace quarvel
