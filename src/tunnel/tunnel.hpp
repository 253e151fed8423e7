#pragma once
// Routes and tunnels: how a database session reaches its server. A route is
// stored with its profile; a Tunnel is what a session holds while it uses a
// route that is not direct (a private Unix socket with an ssh process or proxy
// relay behind it).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/wait.hpp"
#include "posix/fd.hpp"
#include "tunnel/route.hpp"

namespace quarvel {
class CommandTable;
}

namespace quarvel::tunnel {

// ---- tunnels ----

// Options of the ssh client; the session opener always passes them unset.
struct SshOptions {
  std::optional<std::filesystem::path> config_file;  // "-F"
  std::optional<std::filesystem::path> known_hosts;  // "-o UserKnownHostsFile=..."
  bool drop_agent = false;                           // remove SSH_AUTH_SOCK
};

// A failure seen after start-up (ssh stderr reader, proxy relays), kept for
// the session opener.
class ErrorSlot {
 public:
  // Replaces whatever was recorded before: the newest failure is the one
  // the session just met.
  void record(RouteError error);
  std::optional<RouteError> take();

 private:
  std::mutex mutex_;
  std::optional<RouteError> error_;
};

// The ssh wrapper process: a child in a process group of its own, with the
// write end of its standard-input pipe held open for the tunnel's life.
class Process {
 public:
  // `stdin_fd` is the parent's end of its standard input; `pid` leads its own group.
  Process(pid_t pid, posix::Fd stdin_fd);
  ~Process();  // stops it, then closes what is still open
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the child has ended, without waiting; reaps it when it has.
  // Throws std::system_error when the system cannot tell.
  bool exited();
  // Closes standard input, sends TERM to the whole group, waits for the
  // child. Never fails; the second call does nothing.
  void stop();
  bool stopped();

 private:
  std::mutex mutex_;
  pid_t pid_;
  posix::Fd stdin_fd_;
  bool reaped_ = false;
};

// Adds a started process to the registry that `shutdown` stops; drops dead
// entries on the way.
void register_process(const std::shared_ptr<Process>& process);
// Stops every live registered process; the exit hook of plugin "tunnels".
void shutdown();

// A relay task of a proxy route; aborting it closes its listener and every
// connection it relays.
class RelayTask {
 public:
  virtual ~RelayTask() = default;
  virtual void abort() = 0;
};

// A private 0700 directory in TMPDIR (or /tmp), removed with everything in it
// when dropped. Its name carries its maker's process id, and its owner holds
// a lock on it for as long as it keeps it; the next directory made removes
// those of this user whose maker has ended (killed, crashed) and whose lock
// nobody holds, never one that a running process is still making.
class PrivateDir {
 public:
  // Throws Route "Connection" "Route connection failed".
  static PrivateDir create();
  PrivateDir() = default;
  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&& other) noexcept;
  ~PrivateDir();
  const std::filesystem::path& path() const { return path_; }
  explicit operator bool() const { return !path_.empty(); }
  void reset();

 private:
  PrivateDir(std::filesystem::path path, posix::Fd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  posix::Fd lock_;  // the directory itself, locked
};

class Tunnel {
 public:
  // A tunnel without relay: no socket, no process, no tasks.
  Tunnel();
  // A fresh private directory whose socket is ".s.PGSQL.<port>" in it
  // (PostgreSQL's socket naming; MySQL gets the full path). Nothing listens
  // yet. Throws Route "Connection" "Route connection failed".
  static Tunnel local(std::uint16_t database_port);

  Tunnel(Tunnel&&) noexcept = default;
  Tunnel& operator=(Tunnel&& other) noexcept;
  ~Tunnel();  // askpass, relay tasks, process, directory, in that order

  bool has_relay() const { return local_port != 0; }
  // The recorded route failure, once; empty afterwards.
  std::optional<RouteError> take_error();

  // The loopback TCP port (on 127.0.0.1) a session connects to; 0 without relay.
  std::uint16_t local_port = 0;
  std::filesystem::path socket_path;                    // ssh's forwarded socket; empty without it
  PrivateDir directory;                                 // holds the socket
  std::shared_ptr<Process> process;                     // ssh routes
  std::vector<std::unique_ptr<RelayTask>> relay_tasks;  // proxy routes
  PrivateDir askpass_directory;
  std::shared_ptr<void> askpass;  // only while `open` runs (held by open_ssh itself)
  std::shared_ptr<ErrorSlot> errors = std::make_shared<ErrorSlot>();
  // Brings the error slot up to date with what the route has reported so far
  // (ssh's standard error still in its pipe); empty for other routes.
  std::function<void()> flush_errors;

 private:
  void release();
};

// Opens the tunnel of a route towards the database host and port. Validates
// the route first; a direct route gives a tunnel without relay. Throws Route
// errors, or Interrupted (wait.hpp) when the bound ends first, after
// releasing whatever it had built.
Tunnel open(const Route& route, const std::string& database_host, std::uint16_t database_port,
            const std::optional<std::string>& route_secret, const SshOptions& options, const Bound& bound);

// ssh_config_hosts and ssh_trust_host_key.
void register_commands(CommandTable& table);

}  // namespace quarvel::tunnel
