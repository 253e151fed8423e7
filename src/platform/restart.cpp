#include "platform/restart.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

namespace quarvel::platform {

namespace {

// How long the web view's helper processes get to end after TERM.
constexpr std::chrono::milliseconds kChildStopLimit{1000};
constexpr std::chrono::milliseconds kChildPoll{20};

// The processes this one started that still exist (the web view's helpers,
// by the time the exit hooks have stopped everything else).
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid …; comm may hold spaces and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    pid_t parent = 0;
    auto fields = line.substr(close + 4);
    std::from_chars(fields.data(), fields.data() + fields.size(), parent);
    if (parent == self) out.push_back(pid);
  }
  return out;
}

// Ends and reaps the children: after the exec nobody would wait for them.
void stop_children() {
  auto pids = children();
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + kChildStopLimit;
  while (!pids.empty()) {
    std::erase_if(pids, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    if (pids.empty() || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(kChildPoll);
  }
  for (pid_t pid : pids) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// Nothing but the standard streams reaches the new image: libraries open
// descriptors (the display, the web view's sockets) without close-on-exec.
void close_on_exec_beyond_standard_streams() {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::error_code ec;
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc() && fd > 2)
      fds.push_back(fd);
  }
  for (int fd : fds) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

std::filesystem::path running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::string exec_restart(const std::filesystem::path& executable, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 2);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>(executable.c_str()));
  args.push_back(nullptr);
  stop_children();
  close_on_exec_beyond_standard_streams();
  // The new process starts with no signal blocked, whatever this one's threads had.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(executable.c_str(), args.data());
  return std::generic_category().message(errno);
}

}  // namespace quarvel::platform
