#pragma once
// Child processes: spawned with posix_spawn in a process group of their own,
// with a chosen working directory and environment, standard streams either
// the null device or pipes. Two ways to use them:
//
//   * `process::run` starts a program, feeds it optional input, collects its
//     standard output and standard error whole, and waits for it within a time
//     limit; past the limit the whole group is stopped (TERM, then KILL).
//   * `process::Child` keeps a long-running process: the caller reads and
//     writes its pipes and stops its group when done. A Child that is dropped
//     while its process still runs stops the group and reaps it.
//
// Every descriptor made here is close-on-exec; the child gets only its three
// standard streams.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "posix/fd.hpp"

namespace quarvel::platform::process {

// How long a group gets between TERM and KILL when it is stopped.
inline constexpr std::chrono::milliseconds kStopGrace{200};

enum class Stream {
  Null,     // the null device
  Pipe,     // a pipe whose other end the parent holds
  Inherit,  // the parent's own descriptor
};

// The child's environment: the parent's own (`inherit`), or an empty one,
// then minus every variable that `remove` drops, then plus `set` (which
// replaces a variable of the same name).
struct Environment {
  bool inherit = true;
  std::vector<std::pair<std::string, std::string>> set;
  // Names to drop; an entry ending in '*' drops every name with that prefix.
  std::vector<std::string> remove;
};

struct Options {
  std::string program;            // looked up through PATH when it has no '/'
  std::vector<std::string> args;  // arguments after the program name
  std::optional<std::filesystem::path> cwd;
  Environment env;
  Stream in = Stream::Null;
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;
  bool own_group = true;  // a new process group whose id is the child's pid
};

struct ExitStatus {
  int code = -1;   // exit code when the process exited, else -1
  int signal = 0;  // the signal that ended it, else 0
  bool success() const { return signal == 0 && code == 0; }
};

class Child {
 public:
  // Starts the program. Throws std::system_error with the errno of the
  // failure: a program that cannot be found or run fails here (ENOENT, EACCES).
  static Child spawn(const Options& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes, -1 when the stream is not a pipe. The
  // Child keeps ownership unless the caller takes one with `release_*`.
  int stdin_fd() const { return in_.get(); }
  int stdout_fd() const { return out_.get(); }
  int stderr_fd() const { return err_.get(); }
  posix::Fd release_stdin() { return std::move(in_); }
  posix::Fd release_stdout() { return std::move(out_); }
  posix::Fd release_stderr() { return std::move(err_); }
  void close_stdin() { in_.reset(); }
  void close_stdout() { out_.reset(); }
  void close_stderr() { err_.reset(); }
  // Gives the process up: this Child neither stops nor reaps it any more, and
  // the caller answers for both. Its pipes stay with the Child.
  pid_t release_process() { return std::exchange(pid_, -1); }

  // The exit status once the process has ended, without waiting.
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  // Sends a signal to the whole group (or to the process alone when it has
  // no group of its own). Nothing happens once the process has been reaped.
  void signal_group(int sig);
  // TERM to the group, KILL after `grace` when it is still running, then reaps.
  ExitStatus stop(std::chrono::milliseconds grace = kStopGrace);

 private:
  Child() = default;

  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  posix::Fd in_, out_, err_;
};

struct RunOptions {
  std::optional<std::string> input;      // written to standard input, which is then closed
  std::chrono::milliseconds timeout{0};  // 0: no limit
  // Output beyond this many bytes per stream is dropped (the process keeps running).
  std::size_t max_output = std::size_t(256) << 20;
  // A stop requested while the program runs stops its group at once.
  std::stop_token stop;
};

struct Output {
  ExitStatus status;
  bool timed_out = false;  // the limit struck and the group was stopped
  bool stopped = false;    // the stop token asked and the group was stopped
  std::string out;
  std::string err;
};

// Runs a program to its end, or until the time limit or a stop. `options.in` is treated
// as Pipe when `run.input` is given. Throws std::system_error when the
// program cannot be started or a pipe fails.
Output run(Options options, const RunOptions& run = {});

// The environment a child would get (NAME=value strings), for inspection.
std::vector<std::string> build_environment(const Environment& env);

}  // namespace quarvel::platform::process
