// Finding `node` and `claude`: a login-shell probe, nvm's installations and a
// few fixed places, then each program's version under a hard time limit.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "ai_cli/ai_cli.hpp"
#include "ai_cli/internal.hpp"
#include "base/utf8.hpp"

namespace quarvel::ai_cli {

// ---- process groups ----

void stop_group(platform::process::Child& child) {
  // The child was spawned with own_group, so its pid is also its group id. A pid of zero would
  // make -group address the caller's own group, hence the early return.
  pid_t group = child.pid();
  if (group <= 0) return;
  ::kill(-group, SIGTERM);
  // The pause ends early once the whole group is gone.
  auto end = std::chrono::steady_clock::now() + kGroupGrace;
  // try_wait reaps the leader once it exits, because an unreaped zombie still counts as a group
  // member. Without it, kill(-group, 0) would keep succeeding and the pause would always last the
  // full kGroupGrace.
  while (std::chrono::steady_clock::now() < end) {
    child.try_wait();
    if (::kill(-group, 0) != 0 && errno == ESRCH) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-group, SIGKILL);
  // KILL is sent even when the group is already gone, and then the call blocks until the leader is
  // reaped, so no zombie is left behind.
  child.wait();
}

// Probes pass Null for standard error and a run passes Pipe. Any exception from spawning is turned
// into an empty result, so callers only test for presence.
std::optional<platform::process::Child> spawn_in_group(platform::process::Options command,
                                                       platform::process::Stream err) {
  command.in = platform::process::Stream::Null;
  command.out = platform::process::Stream::Pipe;
  command.err = err;
  command.own_group = true;
  try {
    return platform::process::Child::spawn(command);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Read with acquire loads by probes, and set by shutdown in run.cpp before runs are cancelled.
std::atomic<bool> STOPPING{false};

// ---- probes ----

namespace {

// What a probe's reader hands over: the bytes it read, once it has finished.
struct ProbeChannel {
  std::mutex mutex;
  std::condition_variable ready;
  // Filled in together with finished, under the mutex, once the reader has stopped.
  std::optional<std::string> bytes;
  bool finished = false;
};

// Reads until end of file, a read error or the cap. Example: with the 65536 cap and 8192-byte
// buffer, want shrinks only when fewer than 8192 bytes remain, so out never exceeds the cap.
// Closing the descriptor afterwards leaves a still-writing probe with no reader.
void probe_output(posix::Fd fd, const std::shared_ptr<ProbeChannel>& channel) {
  std::string out;
  std::array<char, 8192> buffer;
  while (out.size() < kProbeOutputLimit) {
    std::size_t want = std::min(buffer.size(), kProbeOutputLimit - out.size());
    ssize_t n = ::read(fd.get(), buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer.data(), std::size_t(n));
  }
  fd.reset();
  std::lock_guard lock(channel->mutex);
  channel->bytes = std::move(out);
  channel->finished = true;
  channel->ready.notify_all();
}

std::string trim(std::string_view text) { return std::string(trim_unicode_space(text)); }

}  // namespace

// Used for every probe. Only a successful exit whose output the reader finished collecting by the
// same deadline yields text. Everything else yields ProbeFailure, with timed_out set only when a
// deadline passed.
ProbeResult bounded_output(platform::process::Options command) {
  // Once shutdown has begun, no probe starts; the result is a failure that did not time out.
  if (STOPPING.load(std::memory_order_acquire)) return ProbeFailure{};
  std::optional<platform::process::Child> child =
      spawn_in_group(std::move(command), platform::process::Stream::Null);
  if (!child) return ProbeFailure{};
  // Without a standard-output pipe there is nothing to read, so the group is stopped rather than
  // left running.
  if (child->stdout_fd() < 0) {
    stop_group(*child);
    return ProbeFailure{};
  }
  // One deadline covers both the wait for exit and the wait for the reader, so a probe never takes
  // much longer than kProbeLimit in total.
  const auto deadline = std::chrono::steady_clock::now() + kProbeLimit;
  auto channel = std::make_shared<ProbeChannel>();
  try {
    // The reader is detached and owns the descriptor and a share of the channel. If this function
    // returns early, the thread can still finish writing into a live channel.
    std::thread([fd = child->release_stdout(), channel]() mutable {
      probe_output(std::move(fd), channel);
    }).detach();
  } catch (const std::exception&) {
    stop_group(*child);
    return ProbeFailure{};
  }

  // Stays a plain failure when the loop ends through STOPPING or a non-zero exit.
  ProbeResult outcome = ProbeFailure{};
  bool exited_ok = false;
  for (;;) {
    auto status = child->try_wait();
    if (status) {
      exited_ok = status->success();
      break;
    }
    if (STOPPING.load(std::memory_order_acquire)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome = ProbeFailure{true};
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  // Called even after a normal exit, so processes the probe left in its group are ended too and
  // the pipe's writers go away, letting the reader reach end of file.
  stop_group(*child);
  if (!exited_ok) return outcome;

  std::unique_lock lock(channel->mutex);
  // A reader still unfinished at the deadline counts as a timeout, even though the process itself
  // exited.
  if (!channel->ready.wait_until(lock, deadline, [&] { return channel->finished; }))
    return ProbeFailure{true};
  if (!channel->bytes) return ProbeFailure{};
  return lossy_utf8(*channel->bytes);
}

// Relative paths are refused, so the result never depends on the working directory. stat follows
// symbolic links, so a link to an executable regular file passes and is returned as the link's
// path. X_OK is checked with access.
std::optional<std::filesystem::path> executable_path(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

// Example: node /opt/n/bin/node, claude /opt/c/claude and inherited PATH /usr/bin give
// PATH=/opt/n/bin:/opt/c:/usr/bin. Without a node that has a parent, PATH is left inherited.
platform::process::Options cli_command(const std::filesystem::path& claude,
                                       const std::optional<std::filesystem::path>& node) {
  platform::process::Options options;
  options.program = claude.string();
  if (node && node->has_parent_path()) {
    const char* inherited = std::getenv("PATH");
    std::vector<std::string> entries = {node->parent_path().string(), claude.parent_path().string()};
    bool joinable = true;
    // A ':' inside either directory would split it into wrong PATH entries, so PATH is then left
    // unchanged.
    for (const auto& e : entries) joinable = joinable && e.find(':') == std::string::npos;
    if (joinable) {
      std::string path = entries[0] + ":" + entries[1];
      if (inherited)
        path += std::string(":") + inherited;
      else
        path += ":";
      options.env.set.emplace_back("PATH", path);
    }
  }
  return options;
}

// ---- the search ----

namespace {

// key() puts the alias match before the numbers, so any version matching nvm's default alias beats
// every non-matching one. Among equals, the three numbers compare left to right.
struct Version {
  bool matches_alias = false;
  std::array<unsigned long, 3> numbers{};
  std::filesystem::path node;
  auto key() const { return std::make_tuple(matches_alias, numbers); }
};

std::optional<std::array<unsigned long, 3>> three_numbers(std::string_view text) {
  std::array<unsigned long, 3> out{};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    std::string_view part = i < 2 ? text.substr(0, dot) : text;
    if ((i < 2 && dot == std::string_view::npos) || part.empty() || part.size() > 19) return std::nullopt;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    out[i] = std::stoul(std::string(part));
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return out;
}

// NVM_DIR wins over HOME/.nvm; with neither, nvm is not searched. Example: versions v20.5.0,
// v22.1.0 and v22.3.1 with alias "v22.1" pick v22.1.0 ("22.1.0" starts with "22.1."). An alias
// matching nothing, or no alias file, picks v22.3.1.
std::optional<std::filesystem::path> nvm_node(const Environment& env) {
  std::filesystem::path dir;
  if (env.nvm_dir)
    dir = *env.nvm_dir;
  else if (env.home)
    dir = *env.home / ".nvm";
  else
    return std::nullopt;

  std::string alias;
  {
    std::ifstream in(dir / "alias" / "default", std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      alias = trim(text.str());
      while (alias.starts_with('v')) alias.erase(0, 1);
    }
  }
  std::optional<Version> best;
  std::error_code ec;
  // An unreadable or missing versions directory, or an iteration error, simply ends the search.
  for (auto it = std::filesystem::directory_iterator(dir / "versions" / "node", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with('v')) continue;
    std::string rest = name.substr(1);
    auto numbers = three_numbers(rest);
    if (!numbers) continue;
    // A version directory counts only if bin/node in it is an executable regular file.
    auto node = executable_path(it->path() / "bin" / "node");
    if (!node) continue;
    Version v{rest == alias || (!alias.empty() && rest.starts_with(alias + ".")), *numbers, *node};
    if (!best || v.key() > best->key()) best = v;
  }
  if (!best) return std::nullopt;
  return best->node;
}

std::optional<std::filesystem::path> first_executable(const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths)
    if (auto found = executable_path(p)) return found;
  return std::nullopt;
}

// The lines are already absolute executable paths; the first whose file name is exactly `name` is
// used.
std::optional<std::filesystem::path> shell_line(const std::vector<std::filesystem::path>& lines,
                                                const char* name) {
  for (const auto& line : lines)
    if (line.filename() == name) return line;
  return std::nullopt;
}

// The major version of "v22.1.0": digits after "v" up to the first "." (a
// leading "+" allowed).
std::optional<unsigned long> node_major(const std::string& text) {
  // Example: "v22.1.0" takes the substring at 1 of length 2, giving "22". "v22" has no dot, so the
  // rest of the text is used.
  if (!text.starts_with('v')) return std::nullopt;
  std::string major =
      text.substr(1, text.find('.') == std::string::npos ? std::string::npos : text.find('.') - 1);
  if (major.starts_with('+')) major.erase(0, 1);
  if (major.empty() || major.size() > 19 ||
      !std::all_of(major.begin(), major.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoul(major);
}

// The reason given both when no version text was obtained and when it does not parse.
constexpr const char* kNodeMissing = "Node.js が見つからないか、バージョンを確認できません";

}  // namespace

// Example: "v20.11.1" gives major 20 and is unavailable with its version kept. A failed probe has
// no version at all. A major above 21 means 22 or later.
Status node_status(const ProbeResult& probe) {
  if (!std::holds_alternative<std::string>(probe)) return {false, std::nullopt, kNodeMissing};
  std::string version = trim(std::get<std::string>(probe));
  auto major = node_major(version);
  if (!major) return {false, version, kNodeMissing};
  if (*major > 21) return {true, version, std::nullopt};
  return {false, version, "Node.js 22 以上が必要です"};
}

// Search order for each program: the login shell's `command -v`, then (for node) nvm or (for
// claude) the two places under HOME, then the fixed paths. After that come the two version probes.
Installation detect(const Environment& env) {
  platform::process::Options shell;
  shell.program = env.shell;
  // The trailing ':' makes the shell exit with success even when a `command -v` fails.
  // bounded_output drops the output of any non-zero exit, so a found node would otherwise be lost.
  shell.args = {"-lc", "command -v node; command -v claude; :"};
  ProbeResult shell_probe = bounded_output(shell);
  bool shell_timed_out =
      std::holds_alternative<ProbeFailure>(shell_probe) && std::get<ProbeFailure>(shell_probe).timed_out;
  std::vector<std::filesystem::path> lines;
  if (auto* text = std::get_if<std::string>(&shell_probe)) {
    std::istringstream in(*text);
    // Each line is trimmed, and anything that is not an absolute executable path, such as banner
    // text from login files, is dropped.
    for (std::string line; std::getline(in, line);)
      if (auto path = executable_path(trim(line))) lines.push_back(*path);
  }

  Installation result;
  result.node = shell_line(lines, "node");
  if (!result.node) result.node = nvm_node(env);
  if (!result.node) result.node = first_executable(env.node_paths);

  result.claude = shell_line(lines, "claude");
  if (!result.claude && env.home)
    result.claude = first_executable({*env.home / ".local/bin/claude", *env.home / ".claude/local/claude"});
  if (!result.claude) result.claude = first_executable(env.claude_paths);

  Status node;
  if (result.node) {
    platform::process::Options version;
    version.program = result.node->string();
    version.args = {"--version"};
    node = node_status(bounded_output(version));
  } else {
    node = node_status(ProbeFailure{});
  }

  Status claude;
  bool version_timed_out = false;
  if (result.claude) {
    // Run through cli_command so the probe sees the same PATH as a real run.
    platform::process::Options version = cli_command(*result.claude, result.node);
    version.args = {"--version"};
    ProbeResult probe = bounded_output(version);
    if (auto* text = std::get_if<std::string>(&probe)) {
      std::string v = trim(*text);
      // Empty version output leaves the version unset, which makes the tool unavailable.
      if (!v.empty()) claude.version = v;
    } else {
      version_timed_out = std::get<ProbeFailure>(probe).timed_out;
    }
  }
  // Needs node to have been found, not node's own status to be available, so a node older than 22
  // does not by itself block this.
  claude.available = result.node.has_value() && claude.version.has_value();
  // The first matching reason wins. The shell's timeout is blamed only when something is still
  // missing, and a missing node comes before claude's own problems.
  if (shell_timed_out && (!result.node || !result.claude))
    claude.reason = "見つからない（ログインシェルの起動に時間がかかりすぎます）";
  else if (!result.node)
    claude.reason = "node が見つかりません（Quarvel の MCP サーバの起動に必要です）";
  else if (version_timed_out)
    claude.reason = "見つからない（CLI のバージョン確認に時間がかかりすぎます）";
  else if (!claude.version)
    claude.reason = "CLI が見つからないか、起動できません";

  result.statuses["node"] = node;
  result.statuses["claude-code"] = claude;
  return result;
}

// SHELL must be non-empty and valid UTF-8; otherwise the account's shell is tried, and /bin/sh is
// used last.
Environment Environment::from_process() {
  Environment env;
  const char* shell = std::getenv("SHELL");
  if (shell && *shell && is_valid_utf8(shell)) {
    env.shell = shell;
  } else if (const passwd* account = ::getpwuid(::getuid());
             account && account->pw_shell && *account->pw_shell) {
    env.shell = account->pw_shell;
  } else {
    env.shell = "/bin/sh";
  }
  if (const char* home = std::getenv("HOME"); home && *home) env.home = home;
  if (const char* nvm = std::getenv("NVM_DIR"); nvm && *nvm) env.nvm_dir = nvm;
  env.node_paths = {"/usr/local/bin/node", "/usr/bin/node"};
  env.claude_paths = {"/usr/local/bin/claude", "/usr/bin/claude"};
  return env;
}

// Absent version or reason become JSON null, and the keys keep the order available, version,
// reason.
ordered_json status_json(const Status& status) {
  return {{"available", status.available},
          {"version", status.version ? ordered_json(*status.version) : ordered_json(nullptr)},
          {"reason", status.reason ? ordered_json(*status.reason) : ordered_json(nullptr)}};
}

// ---- once per process ----

namespace {

std::once_flag DETECTED;
// Allocated and never freed, so a detection thread left running at exit never writes into a
// destroyed object.
Installation& INSTALLATION = *new Installation();
// Guards DETECTION_THREAD between initialize and the exit hook.
std::mutex INITIALIZER;
// Never destroyed: a thread let go at exit must not meet a destructor.
std::optional<std::thread>& DETECTION_THREAD = *new std::optional<std::thread>();
// Set only after installation() has returned on the detection thread; the exit hook polls it
// because a thread cannot be joined with a time limit.
std::atomic<bool>& DETECTION_DONE = *new std::atomic<bool>(false);

}  // namespace

// call_once makes concurrent callers wait for the first. If detect throws, the flag stays unset
// and a later call runs detection again.
const Installation& installation() {
  std::call_once(DETECTED, [] { INSTALLATION = detect(Environment::from_process()); });
  return INSTALLATION;
}

void initialize() {
  std::lock_guard lock(INITIALIZER);
  try {
    std::thread thread([] {
      installation();
      DETECTION_DONE.store(true);
    });
    // A handle already there is let go.
    if (DETECTION_THREAD && DETECTION_THREAD->joinable()) DETECTION_THREAD->detach();
    DETECTION_THREAD = std::move(thread);
  } catch (const std::system_error&) {
    std::cerr << "failed to spawn thread\n";
    std::abort();
  }
}

// The handle is taken out under the lock, so initialize cannot swap it while this waits. Finished
// detection is joined, and otherwise the thread is detached after kDetectionExitWait.
void wait_for_detection_thread() {
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(INITIALIZER);
    thread = std::exchange(DETECTION_THREAD, std::nullopt);
  }
  if (!thread || !thread->joinable()) return;
  auto end = std::chrono::steady_clock::now() + kDetectionExitWait;
  while (!DETECTION_DONE.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(kPoll);
  if (DETECTION_DONE.load())
    thread->join();
  else
    thread->detach();
}

}  // namespace quarvel::ai_cli
