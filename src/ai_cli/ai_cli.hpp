#pragma once
// The local AI command-line tool (Claude Code): finding it and `node` once per
// process, running one prompt through it on a staged copy of the document
// with the application's MCP server, streaming its progress to the page as
// events on "ai-cli-<request id>", cancelling runs, and stopping everything
// when the application exits.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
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

// ---- runs ----

// What the page sends to `ai_cli_run` as `request`.
// NOLINTNEXTLINE(bugprone-exception-escape): a json member's assignment only looks throwing to the check
struct Request {
  std::string request_id;
  std::string prompt;
  std::string system_prompt;
  std::string text;
  json sidecar;
  std::optional<std::string> resume_id;
  bool refine_groups = false;
};
Request request_from_json(const json& value);

// NOLINTNEXTLINE(bugprone-exception-escape): a json member's assignment only looks throwing to the check
struct Reply {
  std::string text;
  json sidecar;
  std::optional<std::string> resume_id;
  std::string output;
};
json reply_json(const Reply& reply);

inline constexpr const char* kGenericFailure = "ローカル CLI の処理に失敗しました。設定を確認してください";
inline constexpr const char* kCancelled = "中断しました";
inline constexpr const char* kLoginFailure = "ターミナルで claude を起動してログインしてください";

// The progress of one run's stream of JSON lines.
class Stream {
 public:
  using Emit = std::function<void(const json& payload)>;
  explicit Stream(Emit emit) : emit_(std::move(emit)) {}
  void read(const json& value);

  const std::optional<std::string>& session_id() const { return session_id_; }
  const std::string& result_text() const { return result_text_; }
  bool error_seen() const { return error_seen_; }
  bool login_error_seen() const { return login_error_seen_; }
  bool result_seen() const { return result_seen_; }

 private:
  void send(const json& payload);
  void read_content(const json& message);

  Emit emit_;
  std::map<std::string, std::string> tool_names_;
  std::optional<std::string> session_id_;
  std::string result_text_;
  bool error_seen_ = false, login_error_seen_ = false, result_seen_ = false;
};

// A session id or resume id: 1 to 128 ASCII letters, digits, "-" or "_",
// beginning with a letter or digit.
bool valid_session_id(std::string_view id);
bool is_login_error(std::string_view text);
std::string failure(const std::string& stderr_text, bool login_error);
std::vector<std::string> arguments(const Request& request, const std::filesystem::path& workdir,
                                   const std::filesystem::path& mcp_config);

// Standard error is kept as its last lines, each cut short.
inline constexpr std::size_t kStderrLines = 8;
inline constexpr std::size_t kStderrLineChars = 1024;
inline constexpr std::size_t kLineBuffer = 8192;
// A staged file read back larger than this fails the run.
inline constexpr std::size_t kReadBackLimit = std::size_t(64) << 20;
// After the process group is stopped, how long its output readers may still
// take: a process that left the group can keep the pipes open.
inline constexpr std::chrono::seconds kReaderDeadline{2};

struct RunPaths {
  std::filesystem::path claude;
  std::filesystem::path node;
  std::filesystem::path server_script;
};
// Runs one request to its end; throws PlainRejection with the page's message.
Reply run(const Request& request, const RunPaths& paths, const std::shared_ptr<std::atomic<bool>>& cancel,
          const Stream::Emit& emit);

// The exit hook: stops detection and every run. Returns once every run has
// ended; each run's own wait is bounded, so this is too.
void shutdown();

// ai_cli_run, ai_cli_status, ai_cli_cancel.
void register_commands(CommandTable& table);

// The application's resources: the "resources" directory beside the executable.
std::filesystem::path resource_dir();

}  // namespace quarvel::ai_cli
