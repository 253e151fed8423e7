/*
 * Tests the tunnel side of connections: the Route model's validation, its strict JSON form,
 * equality and secret rule; Tunnel and PrivateDir lifetimes on disk; stopping registered process
 * groups; and posix::wait_fd under a Bound. Routes are built field by field by the small helpers,
 * and child processes come from fork or posix_spawn. The file replaces mkdtemp with its own
 * definition, which forwards to the next one found by dlsym and can run a one-shot hook in the gap
 * before the new directory is locked. Tests share process-wide state: TMPDIR, the registered
 * process list and that hook pointer.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "base/strict_json.hpp"
#include "posix/fd.hpp"
#include "posix/wait.hpp"
#include "temp_dir.hpp"
#include "tunnel/tunnel.hpp"

using namespace quarvel;
using quarvel::testing::failure_of;
using tunnel::Route;
using tunnel::SshAuth;

namespace {

// Sets only the fields an SSH route uses. The default auth is a default-constructed SshAuth, which
// the needs_secret cases below show needs no secret and which differs from Password auth.
Route ssh(std::string host, std::uint16_t port, std::string user, SshAuth auth = {}) {
  Route r;
  r.kind = Route::Kind::Ssh;
  r.host = std::move(host);
  r.port = port;
  r.user = std::move(user);
  r.auth = std::move(auth);
  return r;
}

// Proxy routes keep the default auth; only kind, host, port and user are set, so an empty user
// means no proxy login.
Route proxy(Route::Kind kind, std::string host, std::uint16_t port, std::string user) {
  Route r;
  r.kind = kind;
  r.host = std::move(host);
  r.port = port;
  r.user = std::move(user);
  return r;
}

// An ssh_config alias carries just the host name; port and user stay at their defaults.
Route alias(std::string host) {
  Route r;
  r.kind = Route::Kind::SshConfig;
  r.host = std::move(host);
  return r;
}

// Key auth whose second field is the key file path that validation checks.
SshAuth key(std::string file) { return {SshAuth::Kind::Key, std::move(file)}; }

}  // namespace

// validate() throws a Route-kind Error with code "Invalid". Per the cases, hosts and SSH users
// must be non-empty UTF-8 with no leading '-', no ASCII or Unicode white space (tab, U+00A0,
// U+3000, U+0085) and no control characters (U+009F, DEL). Port 0 is refused. A key path must be
// non-empty, must not start with '-' and must hold no newline or NUL, though spaces pass. Password
// auth passes with an empty file. Proxy users may be empty or start with space or '-', but ':' and
// CR are refused.
TEST(RouteModel, ValidationRules) {
  struct Case {
    Route route;
    std::string failure;  // empty: valid
  };
  const std::string host_or_user = "Invalid route host or user";
  const std::vector<Case> cases = {
      {Route::direct(), ""},
      {ssh("bastion", 22, "me"), ""},
      {ssh("bastion", 22, ""), host_or_user},  // required even with the agent
      {ssh("-oProxyCommand=x", 22, "me"), host_or_user},
      {ssh("bast ion", 22, "me"), host_or_user},
      {ssh("bast\tion", 22, "me"), host_or_user},
      {ssh("bast\u00A0ion", 22, "me"), host_or_user},
      {ssh("bast\u3000ion", 22, "me"), host_or_user},
      {ssh("bast\u0085ion", 22, "me"), host_or_user},
      {ssh("bast\u009Fion", 22, "me"), host_or_user},
      {ssh("bast\x7Fion", 22, "me"), host_or_user},
      {ssh("bastion", 22, "m e"), host_or_user},
      {ssh("\xFF\xFE", 22, "me"), host_or_user},  // not UTF-8
      {ssh("bastion", 0, "me"), "Invalid route port"},
      {ssh("bastion", 22, "me", key("-i")), "Invalid SSH key path"},
      {ssh("bastion", 22, "me", key("")), "Invalid SSH key path"},
      {ssh("bastion", 22, "me", key("/k\ney")), "Invalid SSH key path"},
      {ssh("bastion", 22, "me", key(std::string("/k\0ey", 5))), "Invalid SSH key path"},
      {ssh("bastion", 22, "me", key("/home/me/my keys/id")), ""},
      {ssh("bastion", 22, "me", {SshAuth::Kind::Password, ""}), ""},
      {alias("prod-db"), ""},
      {alias(""), host_or_user},
      {alias("-F/tmp/x"), host_or_user},
      {proxy(Route::Kind::Socks5, "proxy", 1080, ""), ""},
      {proxy(Route::Kind::Socks5, "proxy", 1080, " -lead"), ""},  // proxy users skip safe_name
      {proxy(Route::Kind::Socks5, "proxy", 1080, "a:b"), "Invalid proxy user"},
      {proxy(Route::Kind::HttpConnect, "proxy", 3128, "a\rb"), "Invalid proxy user"},
      {proxy(Route::Kind::HttpConnect, "proxy", 0, ""), "Invalid route port"},
      {proxy(Route::Kind::HttpConnect, "pro xy", 3128, ""), host_or_user},
  };
  for (const auto& c : cases) {
    // failure_of returns the thrown Error, or one whose message is "(no failure)" when the call
    // returns, which is what the valid cases expect. The trace uses the replace error handler
    // because some hosts here are not UTF-8 and a strict dump would throw.
    Error e = failure_of([&] { c.route.validate(); });
    SCOPED_TRACE(
        tunnel::route_to_json(c.route).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (c.failure.empty()) {
      EXPECT_EQ(e.message(), "(no failure)");
    } else {
      ASSERT_EQ(e.kind(), ErrorKind::Route);
      EXPECT_EQ(e.route()->code, "Invalid");
      EXPECT_EQ(e.message(), c.failure);
      // nlohmann::json keeps object keys sorted, so this dump checks that the error's JSON has
      // exactly code, kind and message with these values.
      EXPECT_EQ(e.to_json().dump(),
                nlohmann::json({{"code", "Invalid"}, {"kind", "Route"}, {"message", c.failure}}).dump());
    }
  }
}

// route_to_json writes fields in the order kind, host, port, user, auth rather than sorted. A
// direct route writes only its kind, and proxies write no auth.
TEST(RouteModel, JsonFormIsStrictAndWritesEveryField) {
  EXPECT_EQ(tunnel::route_to_json(ssh("h", 22, "u", key("/k"))).dump(),
            R"({"kind":"ssh","host":"h","port":22,"user":"u","auth":{"kind":"key","file":"/k"}})");
  EXPECT_EQ(tunnel::route_to_json(Route::direct()).dump(), R"({"kind":"direct"})");
  EXPECT_EQ(tunnel::route_to_json(proxy(Route::Kind::HttpConnect, "p", 8080, "")).dump(),
            R"({"kind":"http_connect","host":"p","port":8080,"user":""})");

  // Round trip: text parsed, read as a Route and written again must come back byte for byte, which
  // also proves the field order.
  for (const char* text :
       {R"({"kind":"ssh","host":"h","port":22,"user":"u","auth":{"kind":"password"}})",
        R"({"kind":"ssh_config","host":"prod"})", R"({"kind":"socks5","host":"p","port":1,"user":"x"})"}) {
    auto value = nlohmann::json::parse(text);
    EXPECT_EQ(tunnel::route_to_json(tunnel::route_from_json(value)).dump(), text);
  }

  struct Bad {
    const char* text;
    const char* detail;
  };
  // Each malformed form must throw ShapeError whose what() contains the given detail: a field from
  // another variant, a port outside u16, a missing field, a string port, an unknown kind, or a
  // bare string.
  for (const auto& c : std::vector<Bad>{
           {R"({"kind":"ssh_config","host":"a","port":22})", "unknown field `port`"},
           {R"({"kind":"ssh","host":"h","port":70000,"user":"u","auth":{"kind":"agent"}})",
            "invalid value: integer `70000`, expected u16"},
           {R"({"kind":"ssh","host":"h","port":-1,"user":"u","auth":{"kind":"agent"}})",
            "invalid value: integer `-1`, expected u16"},
           {R"({"kind":"ssh","host":"h","port":22,"user":"u"})", "missing field `auth`"},
           {R"({"kind":"ssh","host":"h","port":22,"user":"u","auth":{"kind":"agent","file":"/k"}})",
            "unknown field `file`"},
           {R"({"kind":"ssh","host":"h","port":22,"user":"u","auth":{"kind":"key"}})",
            "missing field `file`"},
           {R"({"kind":"ssh","host":"h","port":"22","user":"u","auth":{"kind":"agent"}})",
            "invalid type: string"},
           {R"({"kind":"telnet"})", "unknown variant `telnet`"},
           {R"({"host":"h"})", "missing field `kind`"},
           {R"("direct")", "invalid type: string \"direct\""},
           {R"({"kind":"direct","host":"h"})", "unknown field `host`"},
       }) {
    try {
      tunnel::route_from_json(nlohmann::json::parse(c.text));
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const ShapeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.detail), std::string::npos) << c.text << " -> " << e.what();
    }
  }
}

TEST(RouteModel, EqualityAndTheRouteSecretRule) {
  EXPECT_EQ(Route::direct(), Route::direct());
  EXPECT_FALSE(ssh("h", 22, "u", key("/a")) == ssh("h", 22, "u", key("/b")));
  EXPECT_FALSE(ssh("h", 22, "u") == ssh("h", 22, "u", {SshAuth::Kind::Password, ""}));
  EXPECT_FALSE(proxy(Route::Kind::Socks5, "p", 1, "u") == proxy(Route::Kind::HttpConnect, "p", 1, "u"));
  EXPECT_FALSE(ssh("h", 22, "u") == ssh("h", 2222, "u"));
  // Fields of other variants never take part.
  Route a = alias("prod"), b = alias("prod");
  b.port = 22;
  b.user = "stray";
  EXPECT_EQ(a, b);

  struct Case {
    Route route;
    bool needs;
  };
  // needs_secret is true for SSH key or password auth and for a proxy with a non-empty user.
  // Direct routes, aliases, SSH with the default auth and proxies without a user need none.
  for (const auto& c : std::vector<Case>{
           {Route::direct(), false},
           {alias("prod"), false},
           {ssh("h", 22, "u"), false},
           {ssh("h", 22, "u", key("/k")), true},
           {ssh("h", 22, "u", {SshAuth::Kind::Password, ""}), true},
           {proxy(Route::Kind::Socks5, "p", 1, ""), false},
           {proxy(Route::Kind::Socks5, "p", 1, "u"), true},
           {proxy(Route::Kind::HttpConnect, "p", 1, ""), false},
           {proxy(Route::Kind::HttpConnect, "p", 1, "u"), true},
       })
    EXPECT_EQ(c.route.needs_secret(), c.needs) << tunnel::route_to_json(c.route).dump();
}

// Tunnel::local makes a 0700 directory holding a socket path named after the port. The path stays
// under 100 bytes because Unix socket paths have a small fixed limit. Dropping the tunnel removes
// the directory with anything written into it.
TEST(Tunnel, LocalTunnelLivesInAPrivateDirectoryUntilDropped) {
  std::filesystem::path dir;
  {
    auto t = tunnel::Tunnel::local(3306);
    dir = t.directory.path();
    EXPECT_EQ(t.socket_path, dir / ".s.PGSQL.3306");
    EXPECT_FALSE(t.has_relay());  // until a relay listens on its loopback port
    EXPECT_EQ(quarvel::testing::mode_of(dir), 0700u);
    quarvel::testing::write_file(dir / "leftover", "x");  // removed with the directory
    EXPECT_LT(t.socket_path.string().size(), 100u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir));

  // A default-constructed Tunnel has no relay and no recorded error.
  tunnel::Tunnel plain;
  EXPECT_FALSE(plain.has_relay());
  EXPECT_FALSE(plain.take_error());
}

namespace {

// A child process that makes a private directory with a file in it and then
// waits to be killed; answers its pid and the directory.
std::pair<pid_t, std::filesystem::path> process_with_private_dir() {
  // The pipe carries the directory path back to the parent, ended by a newline. The parent reads
  // it byte by byte up to that newline. On pipe failure the pid is -1, which the caller's
  // ASSERT_GT catches.
  int ready[2];
  if (::pipe(ready) != 0) return {-1, {}};
  pid_t pid = ::fork();
  // The child keeps its PrivateDir alive and pauses forever, so the directory stays in use until
  // the child is killed. It never returns into the test.
  if (pid == 0) {
    ::close(ready[0]);
    auto dir = tunnel::PrivateDir::create();
    quarvel::testing::write_file(dir.path() / "askpass", "#!/bin/sh\n");
    std::string path = dir.path().string() + "\n";
    if (::write(ready[1], path.data(), path.size()) < 0) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  std::string path;
  char c = 0;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') path += c;
  ::close(ready[0]);
  return {pid, path};
}

// SIGKILL lets no clean-up run in the child, so its directory is left behind. waitpid reaps it so
// the pid is no longer live when the next create scans.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// TMPDIR pointed at a directory of the test's own while it lives.
class OwnTmpdir {
 public:
  // Saves TMPDIR and points it at a fresh TempDir, so PrivateDir::create makes and scans only this
  // test's directories. The destructor restores the old value or unsets it. Copying is deleted so
  // the restore happens once.
  OwnTmpdir()
      : saved_(std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt) {
    ::setenv("TMPDIR", base_.path().c_str(), 1);
  }
  ~OwnTmpdir() { saved_ ? ::setenv("TMPDIR", saved_->c_str(), 1) : ::unsetenv("TMPDIR"); }
  OwnTmpdir(const OwnTmpdir&) = delete;
  OwnTmpdir& operator=(const OwnTmpdir&) = delete;
  const quarvel::testing::TempDir& base() const { return base_; }

 private:
  quarvel::testing::TempDir base_;
  std::optional<std::string> saved_;
};

// Called once, right after the next directory the process makes with
// mkdtemp, before its maker goes on: the gap between a directory's making
// and its lock.
std::atomic<std::function<void(const char*)>*> after_mkdtemp{nullptr};

}  // namespace

// Every mkdtemp of this test program comes here first.
extern "C" char* mkdtemp(char* pattern) noexcept {
  // The real mkdtemp is looked up once. The hook is swapped out before it runs, so it fires at
  // most once, even when the hook itself creates a directory and so re-enters this function. It
  // fires only when a directory was made.
  static auto* real = reinterpret_cast<char* (*)(char*)>(::dlsym(RTLD_NEXT, "mkdtemp"));
  char* made = real(pattern);
  if (auto* hook = after_mkdtemp.exchange(nullptr); made && hook) (*hook)(made);
  return made;
}

// Each PrivateDir::create clears leftovers. The per-case checks show that only the killed
// process's own directory goes. A running process's directory stays. A symlink named for the dead
// pid is neither removed nor followed into its target. A dead pid's directory whose lock is still
// held stays. Names of other shapes are untouched. The new directory's name starts with
// "quarvel-<own pid>-".
TEST(Tunnel, PrivateDirectoriesThatAKilledProcessLeftAreRemovedByTheNextOne) {
  OwnTmpdir tmp;
  const auto& base = tmp.base();
  quarvel::testing::TempDir outside;

  auto [killed, left] = process_with_private_dir();
  auto [running, in_use] = process_with_private_dir();
  ASSERT_GT(killed, 0);
  ASSERT_GT(running, 0);
  kill_and_reap(killed);
  ASSERT_TRUE(std::filesystem::exists(left / "askpass"));  // nobody removed it on the way out
  // Named like one of the killed process, but a link to a directory of someone else's.
  quarvel::testing::write_file(outside / "keep", "x");
  const auto link = base / ("quarvel-" + std::to_string(killed) + "-link00");
  std::filesystem::create_directory_symlink(outside.path(), link);
  // Another of the killed process whose lock is held all the same, as by a
  // maker in a pid namespace of its own.
  const auto held = base / ("quarvel-" + std::to_string(killed) + "-held00");
  std::filesystem::create_directory(held);
  // This descriptor holds an exclusive flock on the directory until the test ends. That is the
  // lock the clean-up must respect despite the dead pid in the name.
  posix::Fd lock(::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  // Names of other kinds.
  for (const char* other : {"quarvel-abcdef", "quarvel-x-abcdef", "quarvel-test-abcdef"})
    std::filesystem::create_directory(base / other);

  auto own = tunnel::PrivateDir::create();
  auto next = tunnel::PrivateDir::create();
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(in_use / "askpass"));
  EXPECT_TRUE(std::filesystem::exists(own.path()));
  EXPECT_EQ(own.path().filename().string().rfind("quarvel-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep"));
  EXPECT_TRUE(std::filesystem::exists(held));
  for (const char* other : {"quarvel-abcdef", "quarvel-x-abcdef", "quarvel-test-abcdef"})
    EXPECT_TRUE(std::filesystem::exists(base / other)) << other;
  kill_and_reap(running);
}

TEST(Tunnel, ACleanUpBetweenADirectorysMakingAndItsLockLeavesItAlone) {
  // Two runs start together: the second one's clean-up comes while the
  // first has made its directory but not yet locked it.
  OwnTmpdir tmp;
  std::optional<tunnel::PrivateDir> second;
  std::string first_made;
  // Runs inside the first create, right after its mkdtemp: it records the path made and runs a
  // whole second create, clean-up included, before the first one locks.
  std::function<void(const char*)> other_run = [&](const char* made) {
    first_made = made;
    second = tunnel::PrivateDir::create();
  };
  after_mkdtemp = &other_run;
  std::optional<tunnel::PrivateDir> first;
  EXPECT_NO_THROW(first = tunnel::PrivateDir::create());
  // Clears the hook in case it never fired, so no later mkdtemp in this program is intercepted.
  after_mkdtemp = nullptr;
  // Both creates must succeed with different directories. The first keeps the very path its
  // mkdtemp made, still a 0700 directory.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path(), first_made);
  EXPECT_NE(first->path(), second->path());
  EXPECT_TRUE(std::filesystem::is_directory(first->path()));
  EXPECT_TRUE(std::filesystem::is_directory(second->path()));
  EXPECT_EQ(quarvel::testing::mode_of(first->path()), 0700u);
}

TEST(Tunnel, RecordedErrorIsTakenOnce) {
  auto t = tunnel::Tunnel::local(5432);
  // Only the newest recorded error is kept, and take_error hands it out once, then answers empty.
  t.errors->record({"Connection", "Route connection failed", std::nullopt});
  t.errors->record({"Forwarding", "SSH forwarding failed", std::nullopt});  // the newest replaces it
  auto first = t.take_error();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, "Forwarding");
  EXPECT_FALSE(t.take_error());
}

TEST(Tunnel, OpeningValidatesTheRouteFirst) {
  // open() validates the route before doing anything else, so a bad host fails with the validation
  // message. A direct route opens with no relay.
  Error e = failure_of([] { tunnel::open(ssh("-x", 22, "u"), "db", 5432, std::nullopt, {}, {}); });
  EXPECT_EQ(e.message(), "Invalid route host or user");
  EXPECT_FALSE(tunnel::open(Route::direct(), "db", 5432, std::nullopt, {}, {}).has_relay());
}

namespace {

// A child leading its own process group, with a pipe on its standard input,
// that starts a grandchild in the same group and records its pid.
std::shared_ptr<tunnel::Process> spawn_group(const std::filesystem::path& pid_file) {
  int fds[2];
  // Both ends are close-on-exec. The dup2 copy on the child's standard input does not keep that
  // flag, so the child holds only that copy of the read end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // With pgroup 0 the child leads a new process group, and the backgrounded sleep the script
  // starts joins it. That is the group that shutdown must stop as a whole.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // The script writes the grandchild's pid to the file and then waits on it.
  std::string script = "sleep 60 & echo $! > '" + pid_file.string() + "'; wait";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return nullptr;
  }
  // The Process owns the pipe's write end. On spawn failure both ends are closed and nullptr is
  // returned.
  return std::make_shared<tunnel::Process>(pid, posix::Fd(fds[1]));
}

// A pid counts as gone when its /proc stat file can't be read or its state is zombie. The state is
// the character two past the last ')', because the command name in parentheses may itself contain
// ')'.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

pid_t read_pid(const std::filesystem::path& file) {
  // The shell writes the pid file on its own schedule, so this polls up to 200 times at 10 ms,
  // about 2 s, and answers 0 if no positive pid appears.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace

TEST(Tunnel, ShutdownStopsTheWholeGroupOfEveryLiveProcessOnce) {
  quarvel::testing::TempDir dir;
  // An empty registry must make shutdown a no-op.
  tunnel::shutdown();  // nothing registered: nothing happens

  auto live = spawn_group(dir / "live.pid");
  auto dropped = spawn_group(dir / "dropped.pid");
  ASSERT_TRUE(live && dropped);
  pid_t grandchild = read_pid(dir / "live.pid");
  pid_t leader = live->pid();
  ASSERT_GT(grandchild, 0);
  tunnel::register_process(live);
  tunnel::register_process(dropped);
  dropped.reset();  // its tunnel ended: stopped on the way, a dead entry remains

  // shutdown must stop the live process's whole group, leader and grandchild. The dropped entry
  // has already stopped and must not trip it.
  tunnel::shutdown();
  EXPECT_TRUE(live->stopped());
  EXPECT_TRUE(gone(leader));
  // The grandchild is not this process's child, so its end is polled for up to a second before the
  // check.
  for (int i = 0; i < 100 && !gone(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone(grandchild));

  // A second stop and a second shutdown must change nothing.
  live->stop();  // a second stop does nothing
  tunnel::shutdown();
  EXPECT_TRUE(live->stopped());
}

TEST(Tunnel, DroppingATunnelStopsItsProcess) {
  quarvel::testing::TempDir dir;
  pid_t leader = 0;
  {
    auto t = tunnel::Tunnel::local(5432);
    t.process = spawn_group(dir / "p.pid");
    ASSERT_TRUE(t.process);
    leader = t.process->pid();
    // Registration must not keep the process running past the tunnel's drop: leaving the scope
    // stops it.
    tunnel::register_process(t.process);
    EXPECT_FALSE(gone(leader));
  }
  EXPECT_TRUE(gone(leader));
}

TEST(Wait, BoundEndsAWaitByDeadlineOrStop) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto started = Clock::now();
  try {
    // Nothing is written to the pipe, so only the 50 ms deadline can end the wait. It ends by
    // throwing Interrupted with reason Deadline, no earlier than the deadline.
    posix::wait_fd(fds[0], POLLIN, Bound::within(std::chrono::milliseconds(50)));
    ADD_FAILURE() << "returned";
  } catch (const Interrupted& e) {
    EXPECT_EQ(e.reason(), Interrupted::Reason::Deadline);
  }
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(50));

  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop.request_stop();
  });
  try {
    // With no deadline, only the stop requested after 30 ms can end this wait, and its reason is
    // Stop.
    posix::wait_fd(fds[0], POLLIN, Bound{Clock::time_point::max(), stop.get_token()});
    ADD_FAILURE() << "returned";
  } catch (const Interrupted& e) {
    EXPECT_EQ(e.reason(), Interrupted::Reason::Stop);
  }
  stopper.join();

  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  // Once a byte is ready, wait_fd returns the event mask instead of throwing.
  EXPECT_TRUE(posix::wait_fd(fds[0], POLLIN, Bound::within(std::chrono::seconds(5))) & POLLIN);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A thread's waits share one wake. A stop that lands during a wait may leave
// that wake set: the next wait, under a stop of its own, must neither end
// early on it nor miss its own stop.
TEST(Wait, AStopRacingItsWaitLeavesTheNextWaitAlone) {
  int ready[2], idle[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(idle, O_CLOEXEC), 0);
  // The byte is never read, so ready[0] stays readable and every wait on it returns at once.
  ASSERT_EQ(::write(ready[1], "x", 1), 1);
  // Fifty rounds make it likely that some racing stop lands in the middle of a wait.
  for (int round = 0; round < 50; ++round) {
    {
      std::stop_source racing;
      // The jthread joins at the end of the block, so the racing stop is complete before the next
      // wait starts.
      std::jthread stopper([&] { racing.request_stop(); });
      try {
        for (;;) posix::wait_fd(ready[0], POLLIN, Bound{Clock::time_point::max(), racing.get_token()});
      } catch (const Interrupted&) {
        // The stop came, during a wait or between two.
      }
    }
    std::stop_source own;
    try {
      // idle never becomes readable. Under a fresh stop source, a wake left over from the racing
      // stop must not end this wait; only the 2 ms deadline may.
      posix::wait_fd(idle[0], POLLIN, Bound{Clock::now() + std::chrono::milliseconds(2), own.get_token()});
      ADD_FAILURE() << "returned in round " << round;
    } catch (const Interrupted& e) {
      ASSERT_EQ(e.reason(), Interrupted::Reason::Deadline) << "round " << round;
    }
  }
  // After all rounds, a real stop must still wake a wait that has no deadline.
  std::stop_source own;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    own.request_stop();
  });
  try {
    posix::wait_fd(idle[0], POLLIN, Bound{Clock::time_point::max(), own.get_token()});
    ADD_FAILURE() << "returned";
  } catch (const Interrupted& e) {
    EXPECT_EQ(e.reason(), Interrupted::Reason::Stop);
  }
  stopper.join();
  for (int fd : {ready[0], ready[1], idle[0], idle[1]}) ::close(fd);
}
