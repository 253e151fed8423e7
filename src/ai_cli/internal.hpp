#pragma once
// What the parts of ai_cli share among themselves.
#include <atomic>
#include <optional>

#include "platform/process.hpp"

namespace quarvel::ai_cli {

// Set once by the exit hook: probes in progress end and later ones never start.
extern std::atomic<bool> STOPPING;

// TERM to the child's whole group, up to kGroupGrace for it to go, KILL to
// the group, then the child is reaped.
void stop_group(platform::process::Child& child);

// Starts a probe or the tool: standard input from the null device, standard
// output piped, a process group of its own. Nothing when it cannot start.
std::optional<platform::process::Child> spawn_in_group(platform::process::Options command,
                                                       platform::process::Stream err);

// Waits up to kDetectionExitWait for the detection thread; joins it if it
// finished, lets it go otherwise.
void wait_for_detection_thread();

}  // namespace quarvel::ai_cli
