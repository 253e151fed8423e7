#pragma once
// The local AI command-line tool (Claude Code): finding it and `node` once per
// process, its commands, and stopping everything when the application exits.
// One run of a prompt is run.hpp's.
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/command_table.hpp"
#include "platform/process.hpp"

namespace quarvel {
class App;
}

namespace quarvel::ai_cli {

// ---- detection ----

// Each probe: a hard limit, and at most this much of its output read.
inline constexpr std::chrono::seconds kProbeLimit{3};
inline constexpr std::size_t kProbeOutputLimit = 65536;
// How often a running probe or run looks at its child and its stop flags.
inline constexpr std::chrono::milliseconds kPoll{20};
// Between TERM and KILL when a probe's or a run's process group is stopped.
inline constexpr std::chrono::milliseconds kGroupGrace{200};
// How long the exit hook waits for the detection thread.
inline constexpr std::chrono::seconds kDetectionExitWait{3};

struct Status {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> reason;
  bool operator==(const Status&) const = default;
};
ordered_json status_json(const Status& status);

struct Installation {
  std::optional<std::filesystem::path> node;
  std::optional<std::filesystem::path> claude;
  std::map<std::string, Status> statuses;  // "node" and "claude-code"
};

// What detection looks at. `from_process` reads the real environment; tests
// build their own.
struct Environment {
  std::string shell;  // the login shell to probe
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> nvm_dir;
  // Fixed places tried after the shell and nvm, in order.
  std::vector<std::filesystem::path> node_paths;
  std::vector<std::filesystem::path> claude_paths;  // after the two under HOME

  static Environment from_process();
};

// Starts detection on a thread of its own (first thing at start-up); a thread
// that cannot be started ends the process with "failed to spawn thread".
void initialize();
// The detection result, computed once per process; waits while it runs.
const Installation& installation();
Installation detect(const Environment& env);

struct ProbeFailure {
  bool timed_out = false;
};
using ProbeResult = std::variant<std::string, ProbeFailure>;
// Runs a probe in a group of its own under kProbeLimit, reading at most
// kProbeOutputLimit bytes of its standard output.
ProbeResult bounded_output(platform::process::Options command);
// The path itself when it is absolute and names an executable regular file.
std::optional<std::filesystem::path> executable_path(const std::filesystem::path& path);
// A command that runs `claude`, with node's and claude's directories first in PATH.
platform::process::Options cli_command(const std::filesystem::path& claude,
                                       const std::optional<std::filesystem::path>& node);
// A version text of node that is 22 or later; used by the node status.
Status node_status(const ProbeResult& probe);

// The exit hook: stops detection and every run. Returns once every run has
// ended; each run's own wait is bounded, so this is too.
void shutdown();

// ai_cli_run, ai_cli_status, ai_cli_cancel.
void register_commands(CommandTable& table);

// The application's resources: the "resources" directory beside the executable.
std::filesystem::path resource_dir();

}  // namespace quarvel::ai_cli
