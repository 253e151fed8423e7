// What the SSH tunnel hands to ssh and how it reads ssh back: the argument
// list, what the wrapper and askpass scripts do (with stand-ins for ssh and
// its agent), the classification of ssh's messages, and the endpoint parsing
// of the host-key challenge.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "temp_dir.hpp"
#include "tunnel/askpass.hpp"
#include "tunnel/host_keys.hpp"
#include "tunnel/ssh.hpp"

using namespace quarvel;
using quarvel::testing::failure_of;
using tunnel::Route;
using tunnel::SshAuth;
using Args = std::vector<std::string>;

namespace {

// Builds an SSH route to bastion on port 2222 as user me with the given auth; the expected lists
// below spell these out as "-p", "2222", "-l", "me" and the final "bastion".
Route ssh(SshAuth auth) {
  Route r;
  r.kind = Route::Kind::Ssh;
  r.host = "bastion";
  r.port = 2222;
  r.user = "me";
  r.auth = std::move(auth);
  return r;
}

// Every list checked here expects these options in exactly this order, after the forward and
// before the route's own options, so adding or reordering an option in ssh_args means changing
// this list too.
const Args kFixed = {"-o", "StreamLocalBindMask=0177",
                     "-o", "StreamLocalBindUnlink=yes",
                     "-o", "ExitOnForwardFailure=yes",
                     "-o", "ServerAliveInterval=15",
                     "-o", "StrictHostKeyChecking=yes",
                     "-o", "UpdateHostKeys=no",
                     "-o", "ControlMaster=no",
                     "-o", "ControlPath=none",
                     "-o", "ForkAfterAuthentication=no",
                     "-o", "PermitLocalCommand=no",
                     "-o", "LogLevel=DEBUG1",
                     "-o", "ForwardAgent=no",
                     "-o", "ForwardX11=no"};

// Concatenates the pieces in order, so an expected list reads as forward, then kFixed, then the
// route's part.
Args join(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

namespace {

namespace process = platform::process;
using quarvel::testing::TempDir;

void write_program(const std::filesystem::path& path, const std::string& text) {
  quarvel::testing::write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

// Waits up to ten seconds for `path` to appear.
bool appears(const std::filesystem::path& path) {
  // Polls every 10 ms, at most 1000 times, which is where the ten seconds come from.
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(path);
}

// The child's status once it has ended within ten seconds; nothing otherwise
// (the child is then stopped).
std::optional<process::ExitStatus> ends(process::Child& child) {
  // try_wait yields a status only once the child has ended; stopping it after the last try keeps a
  // hung wrapper from outliving the test, and the empty result fails the callers' EXPECT_TRUE.
  for (int i = 0; i < 1000; ++i) {
    if (auto status = child.try_wait()) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  child.stop();
  return std::nullopt;
}

// Also waits up to ten seconds: an empty read of /proc/<pid>/status is taken as the process no
// longer existing, and state Z counts as gone because a zombie has already ended and only waits to
// be reaped.
bool gone(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::string status = quarvel::testing::read_file("/proc/" + std::to_string(pid) + "/status");
    if (status.empty() || status.find("State:\tZ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::istringstream in(quarvel::testing::read_file(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The wrapper as open_ssh starts it, with stand-ins for ssh and its agent in
// `dir`/bin, each writing what it was given under `dir`.
process::Child start_wrapper(const TempDir& dir, const std::vector<std::string>& after_script,
                             std::vector<std::pair<std::string, std::string>> env = {}) {
  // The script runs as sh -c with "sh" as $0, so after_script becomes $1, $2 and so on, exactly as
  // open_ssh passes them.
  process::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", std::string(tunnel::kSshWrapper), "sh"};
  o.args.insert(o.args.end(), after_script.begin(), after_script.end());
  o.env.set = {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}, {"LOG", dir.path().string()}};
  // Extra variables are appended after the defaults, which is how a test can set
  // QUARVEL_ASKPASS_DIR although it is removed from the inherited environment below.
  o.env.set.insert(o.env.set.end(), env.begin(), env.end());
  o.env.remove = {"QUARVEL_ASKPASS_DIR"};
  // A pipe rather than a file, so the test can close it and play the application going away.
  o.in = process::Stream::Pipe;
  o.out = process::Stream::Null;
  o.err = process::Stream::Null;
  return process::Child::spawn(o);
}

// A stand-in ssh: its arguments, its standard input and its pid, then it
// waits (or, with SSH_EXIT set, exits with that status).
constexpr const char* kFakeSsh =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$LOG/ssh.args\"\n"
    "readlink /proc/self/fd/0 > \"$LOG/ssh.stdin\"\n"
    "echo $$ > \"$LOG/ssh.tmp\" && mv \"$LOG/ssh.tmp\" \"$LOG/ssh.pid\"\n"
    "[ -n \"$SSH_EXIT\" ] && exit \"$SSH_EXIT\"\n"
    "exec sleep 600\n";

}  // namespace

TEST(SshWrapper, RunsSshOnItsArgumentsAndEndsTheGroupWhenItsInputCloses) {
  TempDir dir;
  write_program(dir / "bin/ssh", kFakeSsh);
  // The first two arguments are the agent socket and the key path; everything after them is meant
  // for ssh.
  process::Child wrapper = start_wrapper(dir, {"", "", "-N", "-L", "/s:db:5432", "--", "bastion"});
  ASSERT_TRUE(appears(dir / "ssh.pid"));
  // The two empty places of the agent and the key are dropped.
  EXPECT_EQ(lines_of(dir / "ssh.args"), (Args{"-N", "-L", "/s:db:5432", "--", "bastion"}));
  // ssh reads /dev/null, not the wrapper's pipe, so it cannot consume or hold the input whose
  // closing ends the group.
  EXPECT_EQ(lines_of(dir / "ssh.stdin"), (Args{"/dev/null"}));
  const pid_t ssh = std::stoi(quarvel::testing::read_file(dir / "ssh.pid"));
  EXPECT_FALSE(wrapper.try_wait());  // the wrapper runs as long as ssh does

  wrapper.close_stdin();  // the application went away
  // Closing the input must end the wrapper itself and, through the group, the ssh it started.
  EXPECT_TRUE(ends(wrapper));
  EXPECT_TRUE(gone(ssh));
}

TEST(SshWrapper, WhenSshEndsItTakesTheAskpassDirectoryAndTheGroupWithIt) {
  TempDir dir;
  write_program(dir / "bin/ssh", kFakeSsh);
  quarvel::testing::write_file(dir / "askpass/askpass", "#!/bin/sh\n");
  process::Child wrapper =
      start_wrapper(dir, {"", "", "--", "bastion"},
                    {{"SSH_EXIT", "255"}, {"QUARVEL_ASKPASS_DIR", (dir / "askpass").string()}});
  auto status = ends(wrapper);
  ASSERT_TRUE(status);
  EXPECT_TRUE(std::filesystem::exists(dir / "ssh.args"));
  // The folder is removed even though it still holds a file.
  EXPECT_FALSE(std::filesystem::exists(dir / "askpass"));
  // The wrapper's last act is the KILL of its own group.
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(SshWrapper, AKeyIsLoadedIntoAPrivateAgentThatSshIsPointedAt) {
  // A stand-in ssh-agent listens on the socket it is given; ssh-add says
  // which agent it loaded which key into, and fails when told to.
  const std::string agent =
      "#!/bin/sh\n"
      "[ \"$1 $2\" = \"-D -a\" ] || exit 2\n"
      "exec python3 -c 'import socket, sys, time\n"
      "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(); time.sleep(600)' \"$3\"\n";
  // Records the SSH_AUTH_SOCK it saw and the key it was given; ADD_STATUS sets its exit status, 0
  // when unset.
  const std::string add =
      "#!/bin/sh\n"
      "echo \"$SSH_AUTH_SOCK $1\" > \"$LOG/ssh-add\"\n"
      "exit \"${ADD_STATUS:-0}\"\n";
  // Runs once with ssh-add succeeding and once with it failing, each in a fresh directory.
  for (bool loads : {true, false}) {
    SCOPED_TRACE(loads ? "the key loads" : "ssh-add fails");
    TempDir dir;
    write_program(dir / "bin/ssh", kFakeSsh);
    write_program(dir / "bin/ssh-agent", agent);
    write_program(dir / "bin/ssh-add", add);
    const std::string socket = (dir / "agent.sock").string();
    process::Child wrapper = start_wrapper(dir, {socket, "/keys/id", "-N", "--", "bastion"},
                                           {{"ADD_STATUS", loads ? "0" : "1"}, {"SSH_EXIT", "0"}});
    EXPECT_TRUE(ends(wrapper));
    // ssh-add ran with SSH_AUTH_SOCK pointed at the private socket and the key path as its only
    // argument.
    EXPECT_EQ(lines_of(dir / "ssh-add"), (Args{socket + " /keys/id"}));
    if (loads) {
      // The IdentityAgent option comes before the remaining arguments, and the socket and key
      // places are not passed on.
      EXPECT_EQ(lines_of(dir / "ssh.args"), (Args{"-o", "IdentityAgent=" + socket, "-N", "--", "bastion"}));
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "ssh.args"));  // ssh never starts
    }
  }
}

TEST(Askpass, TheScriptHandsOverWhatTheSocketServesThreeTimes) {
  TempDir dir;
  tunnel::write_askpass_script(dir / "askpass");
  // Owner-only read, write and execute.
  EXPECT_EQ(quarvel::testing::mode_of(dir / "askpass"), 0700u);
  // Never over a file that is there already, nor through a link put there.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
  for (const char* taken : {"askpass", "link"})
    EXPECT_THROW(tunnel::write_askpass_script(dir / taken), Error) << taken;
  // The symlink's target was never created, so nothing was written through the link.
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

  auto server = tunnel::Askpass::start(dir / "askpass.sock", "s3cret with spaces", ::geteuid());
  process::Options ask;
  ask.program = (dir / "askpass").string();
  ask.args = {"Password:"};
  // The script finds its server only through this variable.
  ask.env.set = {{"QUARVEL_ASKPASS_SOCKET", (dir / "askpass.sock").string()}};
  process::RunOptions limited;
  // A hanging script then fails the run instead of hanging the test.
  limited.timeout = std::chrono::seconds(10);
  // Each of the kAskpassAnswers prompts gets the same answer.
  for (int i = 0; i < tunnel::kAskpassAnswers; ++i) {
    process::Output out = process::run(ask, limited);
    EXPECT_TRUE(out.status.success());
    // The secret comes back whole, spaces included, with one trailing newline.
    EXPECT_EQ(out.out, "s3cret with spaces\n");
  }
  // The fourth prompt finds no one to answer it.
  for (int i = 0; i < 100 && std::filesystem::exists(dir / "askpass.sock"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Once the socket is gone, the script fails and prints nothing.
  process::Output fourth = process::run(ask, limited);
  EXPECT_FALSE(fourth.status.success());
  EXPECT_EQ(fourth.out, "");
}

TEST(SshTunnel, ArgumentLists) {
  const std::string sock = "/tmp/q/.s.PGSQL.5432";
  // The forward always comes first: -N, then -L with local socket:database host:port.
  const Args forward = {"-N", "-L", sock + ":db:5432"};
  tunnel::SshOptions none;
  // Agent auth puts BatchMode=yes before -p, so ssh never prompts.
  EXPECT_EQ(tunnel::ssh_args(ssh({SshAuth::Kind::Agent, ""}), "db", 5432, sock, none),
            join({forward, kFixed, {"-o", "BatchMode=yes", "-p", "2222", "-l", "me", "--", "bastion"}}));
  // Password auth leaves BatchMode out, since the password must be asked for, and allows only
  // password or keyboard-interactive with one prompt.
  EXPECT_EQ(tunnel::ssh_args(ssh({SshAuth::Kind::Password, ""}), "db", 5432, sock, none),
            join({forward,
                  kFixed,
                  {"-p", "2222", "-l", "me", "-o", "PreferredAuthentications=password,keyboard-interactive",
                   "-o", "NumberOfPasswordPrompts=1", "--", "bastion"}}));
  // The key path, space included, stays one argument, and IdentitiesOnly keeps ssh to that key.
  EXPECT_EQ(tunnel::ssh_args(ssh({SshAuth::Kind::Key, "/k ey"}), "db", 5432, sock, none),
            join({forward,
                  kFixed,
                  {"-o", "BatchMode=yes", "-p", "2222", "-l", "me", "-i", "/k ey", "-o", "IdentitiesOnly=yes",
                   "--", "bastion"}}));
  Route alias;
  alias.kind = Route::Kind::SshConfig;
  alias.host = "prod-db";
  // Config file and known-hosts file; with the config route there is no -p or -l, and the global
  // known-hosts file is pointed at /dev/null.
  tunnel::SshOptions files{"/cfg", "/kh", false};
  EXPECT_EQ(tunnel::ssh_args(alias, "db", 5432, sock, files),
            join({forward,
                  kFixed,
                  {"-o", "BatchMode=yes", "-F", "/cfg", "-o", "UserKnownHostsFile=/kh", "-o",
                   "GlobalKnownHostsFile=/dev/null", "--", "prod-db"}}));

  // Database hosts: IPv6 literals are bracketed once; brackets around anything else are refused.
  auto target = [&](const std::string& host) {
    // Element 2 is the -L specification, so only the formatting of the database host is checked.
    return tunnel::ssh_args(alias, host, 5432, sock, none).at(2);
  };
  // "::1" and "[::1]" both give "[::1]": brackets are added to a bare IPv6 literal and not
  // doubled.
  EXPECT_EQ(target("::1"), sock + ":[::1]:5432");
  EXPECT_EQ(target("[::1]"), sock + ":[::1]:5432");
  EXPECT_EQ(target("10.0.0.5"), sock + ":10.0.0.5:5432");
  // A host starting with "-" or holding a space is refused, so it cannot be read as an option or
  // split into two arguments; port 0 is refused too.
  for (const auto& [host, port, message] : std::vector<std::tuple<std::string, int, std::string>>{
           {"[db]", 5432, "Invalid database host"},
           {"-oProxyCommand=x", 5432, "Invalid route host or user"},
           {"db host", 5432, "Invalid route host or user"},
           {"db", 0, "Invalid route port"}}) {
    Error e = failure_of(
        [&, &host = host, port = port] { tunnel::ssh_args(alias, host, std::uint16_t(port), sock, none); });
    EXPECT_EQ(e.message(), message) << host;
  }
  Route proxy;
  proxy.kind = Route::Kind::Socks5;
  proxy.host = "p";
  proxy.port = 1080;
  // Only SSH and SshConfig routes have argument lists; a SOCKS5 route is refused.
  EXPECT_EQ(failure_of([&] { tunnel::ssh_args(proxy, "db", 5432, sock, none); }).message(),
            "Not an SSH route");
}

TEST(SshTunnel, MessagesClassifiedInOrder) {
  struct Case {
    std::string text, code;
  };
  // Order matters: the first text holds both a host-key warning and "Permission denied" and must
  // come out as HostKeyMismatch, so the host-key checks run before the authentication check.
  const std::vector<Case> cases = {
      {"@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @\nPermission denied", "HostKeyMismatch"},
      {"Offending ED25519 key in /k:3", "HostKeyMismatch"},
      {"Host key for [h]:22 has changed and you have requested strict checking.", "HostKeyMismatch"},
      {"No ED25519 host key is known for h and you have requested strict checking.", "HostKeyUnknown"},
      {"no other line\nhost key is known elsewhere", "HostKeyUnknown"},
      {"Host key verification failed.", "HostKeyUnknown"},
      {"me@h: PERMISSION DENIED (publickey).", "Authentication"},
      {"Load key: incorrect passphrase supplied", "Authentication"},
      {"ssh: Could not resolve hostname nowhere: Name or service not known", "NameResolution"},
      {"ssh: connect to host h port 22: Connection timed out", "Timeout"},
      {"ssh: connect to host h port 22: Connection refused", "Forwarding"},
      {"channel 2: open failed: connect failed: Connection refused", "Forwarding"},
      // Debug lines say nothing about the failure: every channel logs an "inactive timeout".
      {"debug1: channel 1: new direct-tcpip (inactive timeout: 0)\nchannel 1: open failed: connect failed",
       "Forwarding"},
  };
  for (const auto& c : cases) {
    Error e = tunnel::classify_ssh(c.text);
    ASSERT_TRUE(e.route()) << c.text;
    EXPECT_EQ(e.route()->code, c.code) << c.text;
    // classify_ssh never sets host_key for any of these texts.
    EXPECT_FALSE(e.route()->host_key);
  }
  // The message shown for an authentication failure.
  EXPECT_EQ(tunnel::classify_ssh("Permission denied").message(), "SSH authentication failed");
}

TEST(HostKeys, EndpointsOfSshMessages) {
  using E = tunnel::Endpoint;
  // Without brackets or port the port is 22; a leading "+" in the port is accepted, and an
  // unbracketed IPv6 literal is taken whole as the host.
  const std::vector<std::pair<std::string, std::optional<E>>> parsed = {
      {"[h.example]:2222", E{"h.example", 2222}},
      {"[h.example]", E{"h.example", 22}},
      {"h.example", E{"h.example", 22}},
      {"h.example:+2200", E{"h.example", 2200}},
      {"fe80::1", E{"fe80::1", 22}},
      {"[::1]:2022", E{"::1", 2022}},
      {"[h]x", std::nullopt},
      {"h:", std::nullopt},
      {"h:0", std::nullopt},
      {"h:65536", std::nullopt},
      {"me@h", std::nullopt},
      {"h/x", std::nullopt},
      {"-h", std::nullopt},
  };
  for (const auto& [text, expected] : parsed) EXPECT_EQ(tunnel::parse_ssh_endpoint(text), expected) << text;

  const std::string strict =
      "No ED25519 host key is known for [10.0.0.9]:2222 and you have requested strict checking.";
  const std::string authenticity =
      "The authenticity of host '[10.0.0.9]:2222 ([10.0.0.9]:2222)' can't be established.";
  EXPECT_EQ(tunnel::host_key_endpoint("debug1: x\n" + strict + "\n  " + authenticity + "  \n"),
            (E{"10.0.0.9", 2222}));
  EXPECT_EQ(tunnel::host_key_endpoint("Host key for gw has changed and you have requested strict checking."),
            (E{"gw", 22}));
  EXPECT_EQ(
      tunnel::host_key_endpoint(strict + "\nNo ED25519 host key is known for [10.0.0.9]:22 and you have "
                                         "requested strict checking."),
      std::nullopt);  // two ports for one host: which one ssh meant is in doubt
  // A verification failure that names no host gives no endpoint.
  EXPECT_EQ(tunnel::host_key_endpoint("Host key verification failed."), std::nullopt);
}

TEST(HostKeys, UnknownChallengeIsExpired) {
  // A challenge id that the process does not hold.
  Error e = failure_of([] { tunnel::ssh_trust_host_key("quarvel-host-key-nosuch"); });
  ASSERT_TRUE(e.route());
  EXPECT_EQ(e.route()->code, "HostKeyUnknown");
  EXPECT_EQ(e.message(), "SSH host key confirmation expired; test the connection again");
}
