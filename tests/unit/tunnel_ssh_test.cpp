// What the SSH tunnel hands to ssh and how it reads ssh back: the argument
// list, the wrapper and askpass scripts, the classification of ssh's
// messages, and the endpoint parsing of the host-key challenge.
#include <gtest/gtest.h>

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

Route ssh(SshAuth auth) {
  Route r;
  r.kind = Route::Kind::Ssh;
  r.host = "bastion";
  r.port = 2222;
  r.user = "me";
  r.auth = std::move(auth);
  return r;
}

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

Args join(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(SshTunnel, ScriptsAreExactlyWhatShRuns) {
  EXPECT_EQ(tunnel::kSshWrapper.size(), 718u);
  EXPECT_EQ(tunnel::kSshWrapper.front(), '\n');
  EXPECT_EQ(tunnel::kSshWrapper.back(), '\n');
  EXPECT_EQ(tunnel::kAskpassScript.size(), 56u);
}

TEST(SshTunnel, ArgumentLists) {
  const std::string sock = "/tmp/q/.s.PGSQL.5432";
  const Args forward = {"-N", "-L", sock + ":db:5432"};
  tunnel::SshOptions none;
  EXPECT_EQ(tunnel::ssh_args(ssh({SshAuth::Kind::Agent, ""}), "db", 5432, sock, none),
            join({forward, kFixed, {"-o", "BatchMode=yes", "-p", "2222", "-l", "me", "--", "bastion"}}));
  EXPECT_EQ(tunnel::ssh_args(ssh({SshAuth::Kind::Password, ""}), "db", 5432, sock, none),
            join({forward,
                  kFixed,
                  {"-p", "2222", "-l", "me", "-o", "PreferredAuthentications=password,keyboard-interactive",
                   "-o", "NumberOfPasswordPrompts=1", "--", "bastion"}}));
  EXPECT_EQ(tunnel::ssh_args(ssh({SshAuth::Kind::Key, "/k ey"}), "db", 5432, sock, none),
            join({forward,
                  kFixed,
                  {"-o", "BatchMode=yes", "-p", "2222", "-l", "me", "-i", "/k ey", "-o", "IdentitiesOnly=yes",
                   "--", "bastion"}}));
  Route alias;
  alias.kind = Route::Kind::SshConfig;
  alias.host = "prod-db";
  tunnel::SshOptions files{"/cfg", "/kh", false};
  EXPECT_EQ(tunnel::ssh_args(alias, "db", 5432, sock, files),
            join({forward,
                  kFixed,
                  {"-o", "BatchMode=yes", "-F", "/cfg", "-o", "UserKnownHostsFile=/kh", "-o",
                   "GlobalKnownHostsFile=/dev/null", "--", "prod-db"}}));

  // Database hosts: IPv6 literals are bracketed once; brackets around anything else are refused.
  auto target = [&](const std::string& host) {
    return tunnel::ssh_args(alias, host, 5432, sock, none).at(2);
  };
  EXPECT_EQ(target("::1"), sock + ":[::1]:5432");
  EXPECT_EQ(target("[::1]"), sock + ":[::1]:5432");
  EXPECT_EQ(target("10.0.0.5"), sock + ":10.0.0.5:5432");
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
  EXPECT_EQ(failure_of([&] { tunnel::ssh_args(proxy, "db", 5432, sock, none); }).message(),
            "Not an SSH route");
}

TEST(SshTunnel, MessagesClassifiedInOrder) {
  struct Case {
    std::string text, code;
  };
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
    EXPECT_FALSE(e.route()->host_key);
  }
  EXPECT_EQ(tunnel::classify_ssh("Permission denied").message(), "SSH authentication failed");
}

TEST(HostKeys, EndpointsOfSshMessages) {
  using E = tunnel::Endpoint;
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
  EXPECT_EQ(tunnel::host_key_endpoint("Host key verification failed."), std::nullopt);
}

TEST(HostKeys, UnknownChallengeIsExpired) {
  Error e = failure_of([] { tunnel::ssh_trust_host_key("quarvel-host-key-nosuch"); });
  ASSERT_TRUE(e.route());
  EXPECT_EQ(e.route()->code, "HostKeyUnknown");
  EXPECT_EQ(e.message(), "SSH host key confirmation expired; test the connection again");
}
