/*
 * Builds an ssh command that forwards a private Unix socket to the database host and port, and
 * runs it through a shell wrapper. Once ssh is ready, the socket is fronted with a loopback relay.
 * A detached thread reads ssh's standard error into a shared SshStderr, which both open_ssh and
 * the tunnel's flush_errors use. That text decides readiness, and if ssh exits first, classify_ssh
 * turns it into the Route error that open_ssh throws. Secrets reach ssh only through an askpass
 * service in a private directory, which is stopped once the forward is ready.
 */
#include "tunnel/ssh.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/utf8.hpp"
#include "platform/process.hpp"
#include "posix/wait.hpp"
#include "tunnel/askpass.hpp"
#include "tunnel/host_keys.hpp"
#include "tunnel/relay.hpp"

namespace quarvel::tunnel {

namespace {

Error invalid(std::string message) { return route::failure("Invalid", std::move(message)); }
Error connection_failed() { return route::failure("Connection", "Route connection failed"); }

// Strips every bracket at either end, so "[[::1]]" becomes "::1". Brackets inside the text remain.
std::string trim_brackets(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return std::string(host);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// ssh's standard error, shared by the reader thread and the opening.
struct SshStderr {
  std::mutex mutex;
  std::string buffer;  // the newest kSshStderrLimit bytes
  posix::Fd fd;        // non-blocking; read under the lock
  bool done = false;   // end of file or a read error
  std::condition_variable ended;
  std::shared_ptr<ErrorSlot> errors;

  // Reads whatever the pipe holds now. Called with the lock held.
  void drain_locked() {
    char chunk[1024];
    while (!done) {
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      // Both end of file and any read error other than EINTR or EAGAIN end the reading, and every
      // waiter on `ended` is woken.
      if (n <= 0) {
        done = true;
        ended.notify_all();
        return;
      }
      buffer.append(chunk, std::size_t(n));
      // A forward that failed after start-up is reported through the slot.
      if (contains(buffer, kSshOpenFailed)) {
        if (auto route = classify_ssh(buffer).route()) errors->record(*route);
      }
      // Keeps only the newest kSshStderrLimit bytes, so the buffer stops growing during a long
      // session.
      if (buffer.size() > kSshStderrLimit) buffer.erase(0, buffer.size() - kSshStderrLimit);
    }
  }

  // Lets the tunnel pull pending output on demand without waiting for the reader thread's next
  // poll.
  void drain() {
    std::lock_guard lock(mutex);
    drain_locked();
  }

  std::string text() {
    std::lock_guard lock(mutex);
    return buffer;
  }
};

// Runs detached and holds its own shared_ptr, so the state outlives open_ssh. It waits in poll
// without the lock and drains under the lock. A poll error other than EINTR also marks the stream
// done, so waiters cannot hang.
void read_stderr(const std::shared_ptr<SshStderr>& state) {
  for (;;) {
    pollfd p{state->fd.get(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
    std::lock_guard lock(state->mutex);
    state->drain_locked();
    if (state->done) return;
  }
  std::lock_guard lock(state->mutex);
  state->done = true;
  state->ended.notify_all();
}

// A connected Unix socket at `path`; an invalid descriptor when there is none.
posix::Fd connect_unix(const std::filesystem::path& path) {
  // sun_path must hold the path plus its NUL, so a path of sizeof sun_path bytes or more returns
  // an invalid descriptor instead of being cut short.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return {};
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  posix::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.valid() && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
  return fd;
}

}  // namespace

// Validates the route and target, then builds ssh's arguments for a local forward from `socket` to
// the database. Fixed options come first, then route-specific ones, and finally "--" and the host,
// so the host is never read as an option.
std::vector<std::string> ssh_args(const Route& route, const std::string& database_host,
                                  std::uint16_t database_port, const std::filesystem::path& socket,
                                  const SshOptions& options) {
  route.validate();
  safe_name(database_host);
  if (database_port == 0) throw invalid("Invalid route port");
  std::string target = database_host;
  // Brackets are allowed only around an IPv6 literal: "[::1]" passes inet_pton, while "[db]" fails
  // and is rejected.
  if (database_host.find_first_of("[]") != std::string::npos) {
    target = trim_brackets(database_host);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, target.c_str(), &v6) != 1) throw invalid("Invalid database host");
  }
  // Any host with a colon is bracketed so the forward spec's own colons stay unambiguous. Host
  // "::1" with port 5432 gives "<socket>:[::1]:5432".
  if (target.find(':') != std::string::npos) target = "[" + trim_brackets(target) + "]";

  std::vector<std::string> args = {"-N", "-L",
                                   socket.string() + ":" + target + ":" + std::to_string(database_port)};
  // LogLevel=DEBUG1 makes ssh write the debug line holding the readiness marker that open_ssh
  // waits for. ExitOnForwardFailure makes a failed forward end ssh, so a forward that cannot work
  // is never reported ready.
  for (const char* option :
       {"StreamLocalBindMask=0177", "StreamLocalBindUnlink=yes", "ExitOnForwardFailure=yes",
        "ServerAliveInterval=15", "StrictHostKeyChecking=yes", "UpdateHostKeys=no", "ControlMaster=no",
        "ControlPath=none", "ForkAfterAuthentication=no", "PermitLocalCommand=no", "LogLevel=DEBUG1",
        // The user's configuration must not add forwarding to a database tunnel.
        "ForwardAgent=no", "ForwardX11=no"}) {
    args.push_back("-o");
    args.push_back(option);
  }
  bool password = route.kind == Route::Kind::Ssh && route.auth.kind == SshAuth::Kind::Password;
  // A password route must be able to prompt, and the askpass program answers that prompt. Every
  // other route runs in batch mode and fails instead of asking.
  if (!password) args.insert(args.end(), {"-o", "BatchMode=yes"});
  if (options.config_file) args.insert(args.end(), {"-F", options.config_file->string()});
  if (options.known_hosts)
    args.insert(args.end(), {"-o", "UserKnownHostsFile=" + options.known_hosts->string(), "-o",
                             "GlobalKnownHostsFile=/dev/null"});
  if (route.kind == Route::Kind::Ssh) {
    args.insert(args.end(), {"-p", std::to_string(route.port), "-l", route.user});
    if (password) {
      args.insert(args.end(), {"-o", "PreferredAuthentications=password,keyboard-interactive", "-o",
                               "NumberOfPasswordPrompts=1"});
    } else if (route.auth.kind == SshAuth::Kind::Key) {
      args.insert(args.end(), {"-i", route.auth.file, "-o", "IdentitiesOnly=yes"});
    }
  } else if (route.kind != Route::Kind::SshConfig) {
    throw invalid("Not an SSH route");
  }
  // An SshConfig route adds no -p, -l or authentication options, so port, user and keys come from
  // the ssh configuration for that host.
  args.insert(args.end(), {"--", route.host});
  return args;
}

// Drops every line that starts with "debug" and lowercases the rest. It then tests known ssh
// phrases in a fixed order, where the first match wins and anything unmatched becomes Forwarding.
Error classify_ssh(std::string_view text) {
  // ssh's own messages decide. Its debug lines (there for the readiness
  // marker) would mislead: every channel it opens logs "(inactive timeout: 0)".
  std::string messages;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.rfind("debug", 0) != 0) messages.append(line).push_back('\n');
    pos = end + 1;
  }
  std::string t = ascii_lower(messages);
  // A changed or revoked key is tested before the unknown-key phrases, because ssh's changed-key
  // warning also ends with "Host key verification failed".
  if (contains(t, "remote host identification has changed") || contains(t, "offending") ||
      contains(t, "revoked host key") || (contains(t, "host key for ") && contains(t, " has changed")))
    return route::failure("HostKeyMismatch",
                          "SSH host key has changed. Connection refused; verify the host independently.");
  if ((contains(t, "no ") && contains(t, "host key is known")) ||
      contains(t, "host key verification failed") || contains(t, "the authenticity of host "))
    return route::failure("HostKeyUnknown", "SSH host key is not trusted");
  if (contains(t, "permission denied") || contains(t, "authentication failed") ||
      contains(t, "incorrect passphrase"))
    return route::failure("Authentication", "SSH authentication failed");
  if (contains(t, "could not resolve hostname") || contains(t, "name or service not known"))
    return route::failure("NameResolution", "SSH host name resolution failed");
  // For example, "connect to host db port 22: Connection timed out" lands here once the earlier
  // tests find nothing.
  if (contains(t, "timed out") || contains(t, "timeout"))
    return route::failure("Timeout", "SSH connection timed out");
  return route::failure("Forwarding", "SSH forwarding failed");
}

// Spawns the wrapper with ssh's arguments, then sleeps kSshReadyPoll under `bound` between checks.
// It stops when ssh has logged the readiness marker and its socket accepts, or when the process
// has exited.
Tunnel open_ssh(const Route& route, const std::string& database_host, std::uint16_t database_port,
                const std::optional<std::string>& route_secret, const SshOptions& options,
                const Bound& bound) {
  Tunnel tunnel = Tunnel::local(database_port);
  std::vector<std::string> args = ssh_args(route, database_host, database_port, tunnel.socket_path, options);

  platform::process::Options command;
  command.program = "/bin/sh";
  // sh runs kSshWrapper with "sh" as $0. The two arguments appended next become $1 and $2: the
  // agent socket path and key file, or two empty strings. ssh's arguments follow them.
  command.args = {"-c", std::string(kSshWrapper), "sh"};
  command.env.remove = {"QUARVEL_ASKPASS_DIR"};
  if (options.drop_agent) command.env.remove.push_back("SSH_AUTH_SOCK");

  bool password = route.kind == Route::Kind::Ssh && route.auth.kind == SshAuth::Kind::Password;
  bool key = route.kind == Route::Kind::Ssh && route.auth.kind == SshAuth::Kind::Key;
  if (password && !route_secret)
    throw route::failure("Authentication", "Enter the SSH password in Manage Connections");
  std::unique_ptr<Askpass> askpass;
  // Askpass is set up for a password, and for a key only when a non-empty secret was given. A key
  // with no secret runs in batch mode with no askpass.
  if (password || (key && route_secret && !route_secret->empty())) {
    tunnel.askpass_directory = PrivateDir::create();
    const auto& dir = tunnel.askpass_directory.path();
    try {
      write_askpass_script(dir / "askpass");
    } catch (const Error&) {
      throw connection_failed();
    }
    struct stat st {};
    // The directory owner's uid from stat is passed to Askpass::start.
    if (::stat(dir.c_str(), &st) != 0) throw connection_failed();
    command.env.set = {{"QUARVEL_ASKPASS_DIR", dir.string()},
                       {"SSH_ASKPASS", (dir / "askpass").string()},
                       {"SSH_ASKPASS_REQUIRE", "force"},
                       {"DISPLAY", "quarvel:0"},
                       {"QUARVEL_ASKPASS_SOCKET", (dir / "askpass.sock").string()}};
    askpass = Askpass::start(dir / "askpass.sock", *route_secret, st.st_uid);
    if (key) {
      command.args.push_back((dir / "agent.sock").string());
      command.args.push_back(route.auth.file);
    } else {
      // The two empty strings keep ssh's arguments at the same positions in every case.
      command.args.insert(command.args.end(), {"", ""});
    }
  } else {
    command.args.insert(command.args.end(), {"", ""});
  }
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.in = platform::process::Stream::Pipe;
  command.out = platform::process::Stream::Null;
  command.err = platform::process::Stream::Pipe;
  // Per the comment further down, the wrapper ends its whole group when ssh ends, so the stderr
  // pipe closes.
  command.own_group = true;

  auto state = std::make_shared<SshStderr>();
  state->errors = tunnel.errors;
  try {
    auto child = platform::process::Child::spawn(command);
    state->fd = child.release_stderr();
    tunnel.process = std::make_shared<Process>(child.release_process(), child.release_stdin());
  } catch (const std::system_error&) {
    throw connection_failed();
  }
  register_process(tunnel.process);
  ::fcntl(state->fd.get(), F_SETFL, ::fcntl(state->fd.get(), F_GETFL) | O_NONBLOCK);
  std::thread(read_stderr, state).detach();
  tunnel.flush_errors = [state] { state->drain(); };

  for (;;) {
    bool exited = false;
    try {
      exited = tunnel.process->exited();
    } catch (const std::system_error&) {
      throw connection_failed();
    }
    if (exited) break;
    // The test connection from connect_unix is closed at once, and only its validity counts.
    if (contains(state->text(), kSshReadyMarker) && connect_unix(tunnel.socket_path).valid()) {
      askpass.reset();  // the secret is no longer served; its directory stays with the tunnel
      auto socket = tunnel.socket_path;
      auto relay = LoopbackRelay::start(
          [socket](const std::stop_token&) {
            // Each local connection gets its own connection to ssh's socket. A failure becomes
            // Route "Connection", which relay_one records in the tunnel's error slot.
            posix::Fd fd = connect_unix(socket);
            if (!fd.valid()) throw connection_failed();
            return fd;
          },
          tunnel.errors);
      tunnel.local_port = relay->port();
      tunnel.relay_tasks.push_back(std::move(relay));
      return tunnel;
    }
    posix::sleep_for(kSshReadyPoll, bound);
  }

  // ssh has ended; the wrapper took its whole group with it, so the pipe closes.
  {
    std::unique_lock lock(state->mutex);
    // Waits for the reader thread to reach end of file so the text holds ssh's last messages. It
    // checks `bound` between waits of at most kSshReadyPoll.
    while (!state->done) {
      bound.check();
      state->ended.wait_for(lock, kSshReadyPoll);
    }
  }
  std::string text = state->text();
  Error failure = classify_ssh(text);
  // ssh-add refusing the passphrase ends the wrapper before ssh ever starts
  // (ssh would have logged at debug level at once), and says nothing itself.
  if (key && askpass && !contains(text, "debug1: "))
    failure = route::failure("Authentication", "SSH authentication failed");
  // For an unknown host key, scan_host_key fetches the host's key, and it is attached to the
  // thrown error.
  if (failure.route() && failure.route()->code == "HostKeyUnknown") {
    RouteError unknown = *failure.route();
    unknown.host_key = scan_host_key(text, route, options, bound);
    throw Error(std::move(unknown));
  }
  throw failure;
}

}  // namespace quarvel::tunnel
