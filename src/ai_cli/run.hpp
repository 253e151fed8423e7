#pragma once
// One run of the local AI tool: a prompt through it on a staged copy of the
// document with the application's MCP server, its progress streamed to the
// page as events on "ai-cli-<request id>", and its reply read back.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::ai_cli {

using json = nlohmann::json;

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

}  // namespace quarvel::ai_cli
