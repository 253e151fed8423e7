/*
 * Starts child processes with posix_spawnp and runs them to their end. Child::spawn turns Options
 * into file actions and spawn attributes: standard streams, every other descriptor closed, working
 * directory, process group, an empty signal mask and default handlers. It also builds argv and the
 * environment and keeps the parent's pipe ends. A Child owns the pid until it is reaped or
 * released; try_wait and wait cache the status in status_, and stop and the destructor send TERM,
 * then KILL. run drives one Child with a single poll loop that feeds input, drains both outputs
 * and watches the deadline and the stop token.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "posix/wait.hpp"

extern char** environ;

namespace quarvel::platform::process {

namespace {

std::system_error os_failure(int err, const char* what) { return {err, std::generic_category(), what}; }

// A close-on-exec pipe whose ends are never 0, 1 or 2, so that dup2 onto a
// standard stream always makes a fresh, inheritable copy.
void make_pipe(posix::Fd (&ends)[2]) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) throw os_failure(errno, "pipe");
  posix::Fd made[2] = {posix::Fd(raw[0]), posix::Fd(raw[1])};
  for (int i = 0; i < 2; ++i) {
    if (made[i].get() <= 2) {
      // F_DUPFD_CLOEXEC takes the lowest free descriptor at or above 3, so a pipe made while 0, 1
      // or 2 was closed still ends up outside the standard range.
      made[i] = posix::Fd(::fcntl(made[i].get(), F_DUPFD_CLOEXEC, 3));
      if (!made[i].valid()) throw os_failure(errno, "pipe");
    }
  }
  ends[0] = std::move(made[0]);
  ends[1] = std::move(made[1]);
}

// An exit fills only `code` and a fatal signal only `signal`: exit(3) gives {3, 0}, and a process
// killed by SIGKILL gives {-1, SIGKILL}.
ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

// A trailing '*' matches by prefix, so "LC_*" drops LC_ALL and LC_TIME and a lone "*" drops every
// name; an empty entry matches only an empty name.
bool dropped(const std::string& name, const std::vector<std::string>& remove) {
  for (const auto& r : remove) {
    if (!r.empty() && r.back() == '*') {
      if (name.compare(0, r.size() - 1, r, 0, r.size() - 1) == 0) return true;
    } else if (name == r) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Inherited entries come first in environ's order, then each `set` pair in its own order. An
// inherited name that `set` also holds is skipped, so only the set value appears. Example:
// PATH=/bin, LANG=en and LC_ALL=x with remove {"LC_*"} and set {LANG=C} give PATH=/bin, LANG=C.
// `remove` is not applied to `set`.
std::vector<std::string> build_environment(const Environment& env) {
  std::vector<std::string> out;
  if (env.inherit) {
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      // An entry without '=' uses its whole text as the name.
      std::string name = entry.substr(0, entry.find('='));
      if (dropped(name, env.remove)) continue;
      bool replaced = false;
      for (const auto& [k, v] : env.set) replaced = replaced || k == name;
      if (!replaced) out.push_back(std::move(entry));
    }
  }
  for (const auto& [k, v] : env.set) {
    std::string entry = k;
    entry += "=";
    entry += v;
    out.push_back(std::move(entry));
  }
  return out;
}

Child Child::spawn(const Options& options) {
  Child child;
  // Indexed by the child's descriptor (0, 1, 2), then by pipe end: [0] reads and [1] writes.
  // Streams that are not pipes leave both ends unset.
  posix::Fd pipes[3][2];
  const Stream streams[3] = {options.in, options.out, options.err};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Destroys the action list and attributes on every way out of spawn, including the throws from
  // make_pipe and posix_spawnp.
  struct Release {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* b;
    ~Release() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(b);
    }
  } release{&actions, &attr};

  for (int fd = 0; fd < 3; ++fd) {
    switch (streams[fd]) {
      case Stream::Null:
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stream::Pipe:
        make_pipe(pipes[fd]);
        // The child's end: the read end for its input, the write end for its output.
        posix_spawn_file_actions_adddup2(&actions, pipes[fd][fd == 0 ? 0 : 1].get(), fd);
        break;
      case Stream::Inherit:
        break;
    }
  }
  // Client libraries open sockets and files without close-on-exec now and
  // then; whatever slipped through stays out of the child all the same.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  // These two flags make the child start with the empty mask and the default handlers set below,
  // not with the spawning thread's.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group id 0 makes the child lead a new group whose id is its own pid, which kill(-pid_)
    // relies on.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Signals the parent ignores (SIGPIPE, say) are the child's default again.
  sigemptyset(&defaults);
  // Only the signals below 32 are reset, and SIGKILL and SIGSTOP are skipped because their
  // handling cannot be changed.
  for (int sig = 1; sig < NSIG && sig < 32; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  // argv and envp point into these strings, so the strings must outlive the posix_spawnp call;
  // argv[0] is the program as given.
  std::vector<std::string> argv_text;
  argv_text.push_back(options.program);
  for (const auto& a : options.args) argv_text.push_back(a);
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = build_environment(options.env);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp reports failure through its return value, not through errno.
  int rc = ::posix_spawnp(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
  if (rc != 0) throw os_failure(rc, "posix_spawn");
  child.pid_ = pid;
  child.own_group_ = options.own_group;
  // Keep the parent's ends; the child's close on the way out.
  child.in_ = std::move(pipes[0][1]);
  child.out_ = std::move(pipes[1][0]);
  child.err_ = std::move(pipes[2][0]);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(std::exchange(other.status_, std::nullopt)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Destroying first closes this Child's pipes and stops and reaps any process it still owns,
    // before it takes over `other`'s.
    this->~Child();
    new (this) Child(std::move(other));
  }
  return *this;
}

Child::~Child() {
  // The pipes close before the stop, so the child's standard input reaches end of file before any
  // TERM.
  in_.reset();
  out_.reset();
  err_.reset();
  if (pid_ > 0 && !status_) stop();
}

std::optional<ExitStatus> Child::try_wait() {
  // A cached status, or a released process, returns without a system call.
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // waitpid returns 0 while the child still runs, which leaves status_ empty.
  if (r == pid_) status_ = decode(raw);
  if (r < 0) status_ = ExitStatus{};  // reaped elsewhere: nothing left to wait for
  return status_;
}

ExitStatus Child::wait() {
  if (status_ || pid_ <= 0) return status_.value_or(ExitStatus{});
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  // Any failure other than EINTR is stored as the default status, so later calls return at once
  // instead of waiting on the pid again.
  status_ = r == pid_ ? decode(raw) : ExitStatus{};
  return *status_;
}

void Child::signal_group(int sig) {
  // Once the process has been reaped its pid may belong to another process, so no signal is sent.
  if (pid_ <= 0 || status_) return;
  if (own_group_) {
    ::kill(-pid_, sig);
  } else {
    ::kill(pid_, sig);
  }
}

ExitStatus Child::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return ExitStatus{};
  if (auto s = try_wait()) {
    // The leader has gone; members of its group may still run.
    if (own_group_) ::kill(-pid_, SIGKILL);
    return *s;
  }
  signal_group(SIGTERM);
  // Polls every 5 ms; with the default 200 ms grace that is about 40 checks before KILL.
  auto end = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < end) {
    if (auto s = try_wait()) {
      if (own_group_) ::kill(-pid_, SIGKILL);
      return *s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  signal_group(SIGKILL);
  return wait();
}

Output run(Options options, const RunOptions& run) {
  // Options is taken by value, so this change does not reach the caller's copy.
  if (run.input) options.in = Stream::Pipe;
  using clock = std::chrono::steady_clock;
  const bool limited = run.timeout.count() > 0;
  const auto deadline = clock::now() + run.timeout;
  auto remaining_ms = [&]() -> int {
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    // Clamped to 2^30 ms so the value fits poll's int timeout; -1 makes poll wait without limit,
    // and 0 means the deadline has passed.
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
  };

  Child child = Child::spawn(options);
  Output result;
  std::size_t written = 0;
  // A stdin pipe without input is closed at once, so the child reads end of file instead of
  // waiting for data.
  if (child.stdin_fd() >= 0 && !run.input) child.close_stdin();
  // Made non-blocking so that write_some returns what fits in the pipe and does not stall the loop
  // while the child is not reading.
  if (child.stdin_fd() >= 0)
    ::fcntl(child.stdin_fd(), F_SETFL, ::fcntl(child.stdin_fd(), F_GETFL) | O_NONBLOCK);

  // A stop wakes the poll below.
  posix::Wake wake(run.stop);
  auto stop_now = [&] {
    if (!run.stop.stop_requested()) return false;
    result.stopped = true;
    return true;
  };

  // One 64 KiB buffer serves both drains; each ready stream gets at most one read per round.
  char buffer[1 << 16];
  for (;;) {
    pollfd fds[4];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (stop_now()) break;
    if (child.stdin_fd() >= 0) {
      // run.input is set whenever this pipe is still open, because the pipe was closed above
      // otherwise.
      if (written >= run.input->size()) {
        child.close_stdin();
      } else {
        idx_in = n;
        fds[n++] = {child.stdin_fd(), POLLOUT, 0};
      }
    }
    if (child.stdout_fd() >= 0) {
      idx_out = n;
      fds[n++] = {child.stdout_fd(), POLLIN, 0};
    }
    if (child.stderr_fd() >= 0) {
      idx_err = n;
      fds[n++] = {child.stderr_fd(), POLLIN, 0};
    }
    // No pipe is left to serve, so only the child's exit remains.
    if (n == 0) break;
    fds[n++] = {wake.fd(), POLLIN, 0};
    int wait_ms = remaining_ms();
    // Checked before polling, so the loop ends on the first round past the deadline even while
    // output keeps arriving.
    if (limited && wait_ms == 0) {
      result.timed_out = true;
      break;
    }
    int rc = ::poll(fds, nfds_t(n), wait_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw os_failure(errno, "poll");
    }
    if (rc == 0) continue;  // the deadline check above ends the loop
    if (idx_in >= 0 && fds[idx_in].revents) {
      ssize_t w =
          posix::write_some(child.stdin_fd(), posix::as_bytes(std::string_view(*run.input).substr(written)));
      if (w > 0) written += std::size_t(w);
      // EAGAIN only means the pipe is full again; any other error closes it, so it is no longer
      // polled.
      if (w < 0 && errno != EAGAIN && errno != EINTR) child.close_stdin();  // the reader has gone
    }
    auto drain = [&](int idx, int fd, std::string& sink, bool is_out) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r > 0) {
        // Reading goes on past max_output so the child never blocks on a full pipe, and the excess
        // is dropped. With max_output 10, 8 bytes held and 5 read, room is 2 and 2 bytes are kept.
        std::size_t room = run.max_output > sink.size() ? run.max_output - sink.size() : 0;
        sink.append(buffer, std::min(room, std::size_t(r)));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // POLLHUP sets revents as well, so a hung-up pipe reaches read, which returns 0 and closes
        // the stream here.
        is_out ? child.close_stdout() : child.close_stderr();
      }
    };
    drain(idx_out, child.stdout_fd(), result.out, true);
    drain(idx_err, child.stderr_fd(), result.err, false);
  }

  // The pipes are finished but the child may still run; this loop waits for it under the same
  // deadline and stop token.
  if (!result.timed_out && !result.stopped) {
    for (;;) {
      if (stop_now()) break;
      if (auto s = child.try_wait()) {
        result.status = *s;
        return result;
      }
      int left = remaining_ms();
      if (limited && left == 0) {
        result.timed_out = true;
        break;
      }
      // Nothing could end the wait early, so a blocking wait replaces the sleeps.
      if (!limited && !run.stop.stop_possible()) {
        result.status = child.wait();
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(limited ? std::min(left, 5) : 5));
    }
  }
  // Reached on a timeout or a stop: TERM to the group, then KILL after the grace.
  result.status = child.stop();
  return result;
}

}  // namespace quarvel::platform::process
