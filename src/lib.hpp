#pragma once

namespace quarvel_lib {

// Starts the application and runs its event loop until it exits; returns the
// process's exit status.
int run(int argc, char** argv);

}  // namespace quarvel_lib
