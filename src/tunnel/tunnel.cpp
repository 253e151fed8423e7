#include "tunnel/tunnel.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "base/strict_json.hpp"
#include "base/utf8.hpp"
#include "framework/command_args.hpp"
#include "framework/command_table.hpp"
#include "tunnel/host_keys.hpp"
#include "tunnel/proxy.hpp"
#include "tunnel/ssh.hpp"
#include "tunnel/ssh_config.hpp"

namespace quarvel::tunnel {

// ---- error slot ----

void ErrorSlot::record(RouteError error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::optional<RouteError> ErrorSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(error_, std::nullopt);
}

// ---- processes ----

namespace {

// The wrapper ends its group within about 50 ms of TERM; this only guards
// against a child that ignores it.
constexpr auto kStopGrace = std::chrono::seconds(2);

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<Process>> entries;
};

Registry& processes() {
  static Registry registry;
  return registry;
}

// Waits for the child up to `limit`; true when it was reaped (or is gone).
bool reap_within(pid_t pid, std::chrono::steady_clock::duration limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

Process::Process(pid_t pid, posix::Fd stdin_fd) : pid_(pid), stdin_fd_(std::move(stdin_fd)) {}

Process::~Process() { stop(); }

bool Process::exited() {
  std::lock_guard lock(mutex_);
  if (reaped_ || pid_ <= 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    reaped_ = true;
    return true;
  }
  if (r < 0) throw std::system_error(errno, std::generic_category(), "waitpid");
  return false;
}

bool Process::stopped() {
  std::lock_guard lock(mutex_);
  return !stdin_fd_.valid();
}

void Process::stop() {
  std::lock_guard lock(mutex_);
  if (!stdin_fd_.valid()) return;
  stdin_fd_.reset();
  if (reaped_ || pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);  // the whole group: ssh, its agent and the watcher
  if (!reap_within(pid_, kStopGrace)) {
    ::kill(-pid_, SIGKILL);
    reap_within(pid_, kStopGrace);
  }
  reaped_ = true;
}

void register_process(const std::shared_ptr<Process>& process) {
  auto& registry = processes();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.entries, [](const std::weak_ptr<Process>& p) { return p.expired(); });
  registry.entries.push_back(process);
}

void shutdown() {
  auto& registry = processes();
  std::lock_guard lock(registry.mutex);
  auto entries = std::exchange(registry.entries, {});
  for (auto& weak : entries)
    if (auto process = weak.lock()) process->stop();
}

// ---- private directories ----

namespace {

// Unix socket paths are limited to 107 bytes; a long TMPDIR would not fit the
// directory name plus ".s.PGSQL.65535".
constexpr std::size_t kMaxTempBase = 64;
// "quarvel-", the process id of its maker, "-" and six random characters.
constexpr std::string_view kPrivatePrefix = "quarvel-";
constexpr std::string_view kPrivateRandom = "XXXXXX";

std::filesystem::path temp_base() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp == '/' && std::string_view(tmp).size() <= kMaxTempBase) return tmp;
  return "/tmp";
}

// The maker named in a private directory's name; nothing for other names.
std::optional<pid_t> maker_of(std::string_view name) {
  if (!name.starts_with(kPrivatePrefix) || name.size() < kPrivatePrefix.size() + kPrivateRandom.size() + 2)
    return std::nullopt;
  std::string_view pid_text = name.substr(kPrivatePrefix.size());
  pid_text.remove_suffix(kPrivateRandom.size() + 1);
  if (name[name.size() - kPrivateRandom.size() - 1] != '-') return std::nullopt;
  pid_t pid = 0;
  auto [end, err] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (err != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Directories of this user whose maker has ended without removing them
// (killed, crashed). A directory is made before it can be locked, so a lock
// that nobody holds does not tell a directory being made from one left
// behind; a maker that still runs does. The lock still keeps out a maker
// whose process id this process cannot see (another pid namespace sharing
// TMPDIR) and a second clean-up at the same time. Links and other users'
// entries are never followed or touched.
void remove_abandoned(const std::filesystem::path& base) {
  posix::Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd.valid()) return;
  for (const auto& name : posix::entry_names(base_fd.get())) {
    std::optional<pid_t> maker = maker_of(name);
    if (!maker || ::kill(*maker, 0) == 0 || errno != ESRCH) continue;
    posix::Fd dir(::openat(base_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code ignored;
    std::filesystem::remove_all(base / name, ignored);
  }
}

}  // namespace

PrivateDir PrivateDir::create() {
  const std::filesystem::path base = temp_base();
  remove_abandoned(base);
  std::string pattern =
      (base / (std::string(kPrivatePrefix) + std::to_string(::getpid()) + "-" + std::string(kPrivateRandom)))
          .string();
  if (!::mkdtemp(pattern.data())) throw route::io_error(std::error_code(errno, std::generic_category()));
  posix::Fd lock(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock.valid() || ::fchmod(lock.get(), 0700) != 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    lock.reset();
    ::rmdir(pattern.c_str());
    throw route::io_error(std::error_code(err, std::generic_category()));
  }
  return PrivateDir(pattern, std::move(lock));
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

PrivateDir& PrivateDir::operator=(PrivateDir&& other) noexcept {
  if (this != &other) {
    reset();
    path_ = std::exchange(other.path_, {});
    lock_ = std::move(other.lock_);
  }
  return *this;
}

PrivateDir::~PrivateDir() { reset(); }

void PrivateDir::reset() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }
  lock_.reset();
}

// ---- tunnels ----

Tunnel::Tunnel() = default;

Tunnel Tunnel::local(std::uint16_t database_port) {
  Tunnel t;
  t.directory = PrivateDir::create();
  t.socket_path = t.directory.path() / (".s.PGSQL." + std::to_string(database_port));
  return t;
}

Tunnel& Tunnel::operator=(Tunnel&& other) noexcept {
  if (this != &other) {
    release();
    local_port = std::exchange(other.local_port, 0);
    socket_path = std::move(other.socket_path);
    other.socket_path.clear();
    directory = std::move(other.directory);
    process = std::move(other.process);
    relay_tasks = std::move(other.relay_tasks);
    askpass_directory = std::move(other.askpass_directory);
    askpass = std::move(other.askpass);
    errors = std::move(other.errors);
    flush_errors = std::move(other.flush_errors);
  }
  return *this;
}

Tunnel::~Tunnel() { release(); }

void Tunnel::release() {
  askpass.reset();
  for (auto& task : relay_tasks)
    if (task) task->abort();
  relay_tasks.clear();
  if (process) {
    process->stop();
    process.reset();
  }
  directory.reset();
  local_port = 0;
  socket_path.clear();
  askpass_directory.reset();
  errors = std::make_shared<ErrorSlot>();
  flush_errors = nullptr;
}

std::optional<RouteError> Tunnel::take_error() {
  if (!errors) return std::nullopt;
  if (flush_errors) flush_errors();
  return errors->take();
}

Tunnel open(const Route& route, const std::string& database_host, std::uint16_t database_port,
            const std::optional<std::string>& route_secret, const SshOptions& options, const Bound& bound) {
  route.validate();
  bound.check();
  switch (route.kind) {
    case Route::Kind::Direct:
      return Tunnel();
    case Route::Kind::Ssh:
    case Route::Kind::SshConfig:
      return open_ssh(route, database_host, database_port, route_secret, options, bound);
    case Route::Kind::Socks5:
    case Route::Kind::HttpConnect:
      return open_proxy(route, database_host, database_port, route_secret, bound);
  }
  return Tunnel();
}

void register_commands(CommandTable& table) {
  table.add(
      {"ssh_config_hosts", Executor::Main, [](const Args&, App&) -> json { return ssh_config_hosts(); }});
  table.add({"ssh_trust_host_key", Executor::Main, [](const Args& args, App&) -> json {
               ssh_trust_host_key(args.string("challengeId"));
               return nullptr;
             }});
}

}  // namespace quarvel::tunnel
