// Sessions through every route kind against real servers: sshd (and a jump
// host), Dante, `ssh -D` and tinyproxy in front of PostgreSQL and MariaDB.
// Run by tests/integration/routes.sh, which starts the servers, an ssh agent
// and a test home for ssh; skipped when their variables are absent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "connections_support.hpp"
#include "tunnel/host_keys.hpp"
#include "tunnel/ssh_config.hpp"

using namespace quarvel;
using namespace quarvel::connections;
using quarvel::testing::failure_of;
using quarvel::testing::read_file;
using quarvel::testing::TempDir;
using quarvel::testing::TestApp;
using quarvel::testing::write_file;
using tunnel::Route;
using tunnel::SshAuth;

namespace {

// Gives an empty string for an unset variable, so every caller tests presence with `.empty()` and
// never deals with a null pointer.
std::string env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

// An unset variable reads as empty, and std::stoi then throws std::invalid_argument, so the test
// errors instead of skipping. The cast keeps only the low 16 bits of the parsed int.
std::uint16_t port_of(const std::string& name) { return static_cast<std::uint16_t>(std::stoi(env(name))); }

// Skips the test when any of the six variables is empty; otherwise it points the tunnel code at
// the test ssh home. The local whose destructor clears that home runs when the test body's scope
// ends, so no later test inherits it. GTEST_SKIP returns from the enclosing function, so this must
// head a test body. The caller supplies the final semicolon, and the fixed name `reset_home`
// allows one use per scope.
#define REQUIRE_ROUTE_SERVERS()                                                   \
  if (env("QUARVEL_SSH_PORT").empty() || env("QUARVEL_SOCKS_PORT").empty() ||     \
      env("QUARVEL_HTTP_PROXY_PORT").empty() || env("QUARVEL_PG_PORT").empty() || \
      env("QUARVEL_MY_PORT").empty() || env("QUARVEL_TEST_SSH_HOME").empty())     \
    GTEST_SKIP() << "no route test servers (tests/integration/routes.sh)";        \
  tunnel::set_test_home(std::filesystem::path(env("QUARVEL_TEST_SSH_HOME")));     \
  struct ResetHome {                                                              \
    ~ResetHome() { tunnel::set_test_home(std::nullopt); }                         \
  } reset_home

// A port of 0 means "use QUARVEL_SSH_PORT", so a caller cannot ask for port 0 itself. For password
// auth the auth value carries an empty string, because the password travels as the case's keychain
// secret.
Route ssh_route(const std::string& user, SshAuth auth, std::uint16_t port = 0) {
  Route r;
  r.kind = Route::Kind::Ssh;
  r.host = env("QUARVEL_SSH_HOST");
  r.port = port ? port : port_of("QUARVEL_SSH_PORT");
  r.user = user;
  r.auth = std::move(auth);
  return r;
}

// Sets only the kind and the alias name ("target" or "via-jump"), leaving port, user and auth at
// their defaults for ssh_config to resolve.
Route alias(const std::string& name) {
  Route r;
  r.kind = Route::Kind::SshConfig;
  r.host = name;
  return r;
}

// Every proxy sits on loopback. Cases that need credentials pass a user here and keep the password
// as the case's secret.
Route proxy(Route::Kind kind, std::uint16_t port, const std::string& user = "") {
  Route r;
  r.kind = kind;
  r.host = "127.0.0.1";
  r.port = port;
  r.user = user;
  return r;
}

// A null secret means nothing is placed in the keychain for the route.
struct RouteCase {
  std::string name;
  Route route;
  std::optional<std::string> secret;  // the route secret kept in the keychain
};

// Builds ten cases, reading the environment at call time, after REQUIRE_ROUTE_SERVERS has run. The
// order is relied on: index 6 is the Dante proxy without authentication. Key routes carry the key
// path in their auth, and a locked key's passphrase travels as the secret.
std::vector<RouteCase> every_route_kind() {
  const std::string key_user = env("QUARVEL_SSH_KEY_USER");
  return {
      {"ssh password", ssh_route(env("QUARVEL_SSH_PASSWORD_USER"), {SshAuth::Kind::Password, ""}),
       env("QUARVEL_SSH_PASSWORD")},
      {"ssh key", ssh_route(key_user, {SshAuth::Kind::Key, env("QUARVEL_SSH_KEY")}), std::nullopt},
      {"ssh key with passphrase", ssh_route(key_user, {SshAuth::Kind::Key, env("QUARVEL_SSH_LOCKED_KEY")}),
       env("QUARVEL_SSH_PASSPHRASE")},
      {"ssh agent", ssh_route(key_user, {SshAuth::Kind::Agent, ""}), std::nullopt},
      {"ssh_config alias", alias("target"), std::nullopt},
      {"ssh_config alias through a jump host", alias("via-jump"), std::nullopt},
      {"socks5 dante", proxy(Route::Kind::Socks5, port_of("QUARVEL_SOCKS_PORT")), std::nullopt},
      {"socks5 dante with a password",
       proxy(Route::Kind::Socks5, port_of("QUARVEL_SOCKS_AUTH_PORT"), env("QUARVEL_SOCKS_USER")),
       env("QUARVEL_SOCKS_PASSWORD")},
      {"socks5 ssh -D", proxy(Route::Kind::Socks5, port_of("QUARVEL_SSH_SOCKS_PORT")), std::nullopt},
      {"http_connect tinyproxy",
       proxy(Route::Kind::HttpConnect, port_of("QUARVEL_HTTP_PROXY_PORT"), env("QUARVEL_HTTP_PROXY_USER")),
       env("QUARVEL_HTTP_PROXY_PASSWORD")},
  };
}

// A profile of the user that the servers admit over TLS only.
Profile tls_profile(Kind kind, const Route& route, const std::string& ssl_mode = "require") {
  // Picks the variable family by engine. For example, Postgres reads QUARVEL_PG_PORT and
  // QUARVEL_PG_TLS_USER, and any other kind reads the QUARVEL_MY_ variables. The profile id
  // becomes "p-" plus the engine name.
  std::string prefix = kind == Kind::Postgres ? "QUARVEL_PG_" : "QUARVEL_MY_";
  Profile p = quarvel::testing::server_profile("p-" + std::string(kind_name(kind)), kind, "127.0.0.1",
                                               port_of(prefix + "PORT"), ssl_mode);
  p.user = env(prefix + "TLS_USER");
  p.route = route;
  return p;
}

// The database user's password, kept apart from the route secret that open_through stores in the
// keychain.
std::string db_password(Kind kind) {
  return env(kind == Kind::Postgres ? "QUARVEL_PG_PASSWORD" : "QUARVEL_MY_PASSWORD");
}

// Uses the PostgreSQL path when as_pg() is non-null and the MySQL path otherwise. It returns the
// last cell of the first row, so for `SHOW SESSION STATUS LIKE 'Ssl_cipher'` it yields the Value
// column rather than the name. The sentinels keep "no row" and "NULL" distinct from an empty
// string.
std::string scalar(DbConnection& c, const std::string& sql) {
  std::vector<Row> rows = c.as_pg() ? c.as_pg()->query(sql) : c.as_mysql()->query(sql);
  if (rows.empty() || rows[0].empty()) return "(no row)";
  const Cell& cell = rows[0].back();
  return cell ? *cell : "(null)";
}

// Opens a session through `route` with the secret stored as the keychain would hold it.
DbConnection open_through(TestApp& t, const Profile& p, const std::optional<std::string>& secret) {
  // Keys the entry by (kRouteService, profile id) before connecting, so the route finds its
  // secret. A null secret leaves the entry absent.
  if (secret) t.keychain().items[{std::string(kRouteService), p.id}] = *secret;
  return connect_session(t.app(), p, db_password(p.kind), true);
}

// Runs the connect inside failure_of and hands back the Error it reports.
Error route_failure(TestApp& t, const Profile& p, const std::optional<std::string>& secret) {
  return failure_of([&] { open_through(t, p, secret); });
}

std::string ssh_home() { return env("QUARVEL_TEST_SSH_HOME"); }

// Swaps the test home's known_hosts for the case, putting it back afterwards.
class KnownHosts {
 public:
  // `path_` is declared before `saved_`, so it is initialised first and `saved_` reads the right
  // file. The original text is captured before it is overwritten, and the destructor restores it
  // even after a failed assertion.
  explicit KnownHosts(const std::string& text)
      : path_(ssh_home() + "/.ssh/known_hosts"), saved_(read_file(path_)) {
    write_file(path_, text);
  }
  ~KnownHosts() { write_file(path_, saved_); }
  // Reads the file afresh, so tests see whatever the trust step wrote since construction.
  std::string text() const { return read_file(path_); }

 private:
  // Declaration order matters here; see the constructor's initialiser list.
  std::string path_, saved_;
};

// The known_hosts line of one of the test servers, by its port.
std::string known_line(std::uint16_t port) {
  std::ifstream in(env("QUARVEL_SSH_KNOWN_HOSTS"));
  std::string prefix = "[127.0.0.1]:" + std::to_string(port) + " ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line + "\n";
  return "";
}

}  // namespace

// Ten routes times two engines make twenty sessions, each in a fresh TestApp so keychain entries
// do not carry over. Errors are caught per combination, so one failure does not end the loop.
TEST(RoutesLive, EveryRouteKindReachesBothEnginesWithTlsEndToEnd) {
  REQUIRE_ROUTE_SERVERS();
  for (const auto& c : every_route_kind()) {
    for (Kind kind : {Kind::Postgres, Kind::Mysql}) {
      SCOPED_TRACE(c.name + " to " + std::string(kind_name(kind)));
      TestApp t;
      try {
        auto session = open_through(t, tls_profile(kind, c.route), c.secret);
        // A computed value proves queries round-trip through the route.
        EXPECT_EQ(scalar(session, "SELECT 40 + 2"), "42");
        if (kind == Kind::Postgres) {
          // pg_stat_ssl, filtered to this backend's pid, reports whether this very connection uses
          // TLS.
          EXPECT_EQ(scalar(session, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
                    "true");
        } else {
          // Ssl_cipher holds the cipher name on a TLS session and is empty on a plain one.
          EXPECT_FALSE(scalar(session, "SHOW SESSION STATUS LIKE 'Ssl_cipher'").empty());
        }
        EXPECT_NE(session.server_version(), "");
      } catch (const Error& e) {
        ADD_FAILURE() << e.debug();
      }
    }
  }
}

// Reuses the TLS-only user but sets the mode to "disable". The refusal must come from the
// database, not the route.
TEST(RoutesLive, ServersRefuseTheTlsOnlyUserWithoutTls) {
  REQUIRE_ROUTE_SERVERS();
  // The proof above is only worth something if plain text is refused.
  auto c = every_route_kind()[6];  // dante without authentication
  for (Kind kind : {Kind::Postgres, Kind::Mysql}) {
    SCOPED_TRACE(std::string(kind_name(kind)));
    TestApp t;
    Error e = route_failure(t, tls_profile(kind, c.route, "disable"), c.secret);
    // A Route error here would mean the route broke, not that the server refused plain text.
    EXPECT_NE(e.kind(), ErrorKind::Route) << e.debug();
    // Ensures the connect did fail; a connection that succeeded would leave no real error message.
    EXPECT_NE(e.message(), "(no failure)");
  }
}

// A MariaDB server that offers no TLS at all: the client would go on in plain
// text under any mode that does not check the host name, so every mode that
// demands TLS must refuse it itself, directly and through every route.
TEST(RoutesLive, ModesThatDemandTlsRefuseAServerWithoutIt) {
  // This server is started separately, so its absence skips only this test.
  REQUIRE_ROUTE_SERVERS();
  if (env("QUARVEL_MY_PLAIN_PORT").empty()) GTEST_SKIP() << "no MariaDB without TLS (mariadb_plain.sh)";
  std::vector<RouteCase> routes = every_route_kind();
  // Adds a route-less case in front, giving eleven cases.
  routes.insert(routes.begin(), {"direct", Route{}, std::nullopt});
  const std::string password = env("QUARVEL_MY_PLAIN_PASSWORD");
  for (const auto& c : routes) {
    const bool relay = c.route.kind != Route::Kind::Direct;
    // `mode` is a std::string, so `==` compares contents. Ten relayed routes with three modes
    // each, plus the direct case with four, give 34 combinations.
    for (const std::string mode : {"require", "verify-ca", "verify-full", "prefer"}) {
      if (relay && mode == "verify-full") continue;  // refused before any route opens
      SCOPED_TRACE(c.name + " " + mode);
      TestApp t;
      Profile p = quarvel::testing::server_profile("plain", Kind::Mysql, "127.0.0.1",
                                                   port_of("QUARVEL_MY_PLAIN_PORT"), mode);
      p.route = c.route;
      // Stores the route secret inline, because open_through would pass db_password rather than
      // the plain server's password.
      if (c.secret) t.keychain().items[{std::string(kRouteService), p.id}] = *c.secret;
      if (mode == "prefer") {
        // Falls back, as it may: both ends are loopback.
        try {
          auto session = connect_session(t.app(), p, password, true);
          // An empty Ssl_cipher confirms the fallback ran in plain text.
          EXPECT_EQ(scalar(session, "SHOW SESSION STATUS LIKE 'Ssl_cipher'"), "");
        } catch (const Error& e) {
          ADD_FAILURE() << e.debug();
        }
        continue;
      }
      // Every TLS-demanding mode must fail with the generic database error, whatever route carries
      // it.
      Error e = failure_of([&] { connect_session(t.app(), p, password, true); });
      EXPECT_EQ(e.kind(), ErrorKind::Db) << e.debug();
      EXPECT_EQ(e.message(), "Database operation failed");
    }
  }
}

// A wrong secret yields an authentication failure, while a missing secret yields a prompt naming
// Manage Connections. No credential failure offers a host key.
TEST(RoutesLive, WrongOrMissingCredentialsGiveTheRouteMessages) {
  REQUIRE_ROUTE_SERVERS();
  const std::string key_user = env("QUARVEL_SSH_KEY_USER");
  const auto socks_auth =
      proxy(Route::Kind::Socks5, port_of("QUARVEL_SOCKS_AUTH_PORT"), env("QUARVEL_SOCKS_USER"));
  const auto http =
      proxy(Route::Kind::HttpConnect, port_of("QUARVEL_HTTP_PROXY_PORT"), env("QUARVEL_HTTP_PROXY_USER"));
  struct Case {
    std::string name;
    Route route;
    std::optional<std::string> secret;
    std::string code, message;
  };
  // "wrong" against nullopt on the same route separates the two messages. The unknown-key case
  // pairs the password-only user with the key that the key user holds.
  const std::vector<Case> cases = {
      {"wrong ssh password", ssh_route(env("QUARVEL_SSH_PASSWORD_USER"), {SshAuth::Kind::Password, ""}),
       "wrong", "Authentication", "SSH authentication failed"},
      {"no ssh password", ssh_route(env("QUARVEL_SSH_PASSWORD_USER"), {SshAuth::Kind::Password, ""}),
       std::nullopt, "Authentication", "Enter the SSH password in Manage Connections"},
      {"wrong key passphrase", ssh_route(key_user, {SshAuth::Kind::Key, env("QUARVEL_SSH_LOCKED_KEY")}),
       "wrong", "Authentication", "SSH authentication failed"},
      {"key the server does not know",
       ssh_route(env("QUARVEL_SSH_PASSWORD_USER"), {SshAuth::Kind::Key, env("QUARVEL_SSH_KEY")}),
       std::nullopt, "Authentication", "SSH authentication failed"},
      {"wrong socks5 password", socks_auth, "wrong", "Authentication", "SOCKS5 authentication failed"},
      {"no socks5 password", socks_auth, std::nullopt, "Authentication",
       "Enter the proxy password in Manage Connections"},
      {"socks5 without a user where one is required",
       proxy(Route::Kind::Socks5, port_of("QUARVEL_SOCKS_AUTH_PORT")), std::nullopt, "Authentication",
       "SOCKS5 authentication method rejected"},
      {"http connect without credentials",
       proxy(Route::Kind::HttpConnect, port_of("QUARVEL_HTTP_PROXY_PORT")), std::nullopt, "Authentication",
       "HTTP CONNECT authentication failed"},
      {"no http connect password", http, std::nullopt, "Authentication",
       "Enter the proxy password in Manage Connections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    // Only Postgres is used, since each failure occurs in the route before any database protocol
    // runs.
    Error e = route_failure(t, tls_profile(Kind::Postgres, c.route), c.secret);
    // ASSERT_TRUE returns from the whole test, so a non-route error stops the remaining cases too.
    ASSERT_TRUE(e.route()) << e.debug();
    EXPECT_EQ(e.route()->code, c.code);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_FALSE(e.route()->host_key);
  }
}

TEST(RoutesLive, ProxyAndForwardRefusalsMapToTheirMessages) {
  REQUIRE_ROUTE_SERVERS();
  const auto socks = proxy(Route::Kind::Socks5, port_of("QUARVEL_SOCKS_PORT"));
  const auto http =
      proxy(Route::Kind::HttpConnect, port_of("QUARVEL_HTTP_PROXY_PORT"), env("QUARVEL_HTTP_PROXY_USER"));
  const auto http_secret = env("QUARVEL_HTTP_PROXY_PASSWORD");
  // A loopback port nothing listens on: taken and released again.
  std::uint16_t closed = 0;
  {
    // Binding to port 0 lets the kernel choose a free loopback port, and getsockname reads it
    // back. Closing the socket leaves nothing listening there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    // `addr` was value-initialised, so sin_port is 0 and the kernel picks the port.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    // sin_port is in network byte order.
    closed = ntohs(addr.sin_port);
    ::close(fd);
  }
  struct Case {
    std::string name;
    Route route;
    std::optional<std::string> secret;
    std::string host;
    std::uint16_t port;
    std::string code, message;
  };
  // Each case overrides the profile's destination, so the route itself must reach that target. The
  // ".invalid" name is reserved and never resolves, which gives NameResolution.
  const std::vector<Case> cases = {
      {"socks5 refused destination", socks, std::nullopt, "127.0.0.1", port_of("QUARVEL_SOCKS_DENIED_PORT"),
       "Denied", "SOCKS5 connection denied"},
      {"socks5 unknown destination", socks, std::nullopt, "nowhere.invalid", 5432, "NameResolution",
       "SOCKS5 destination unreachable"},
      {"socks5 closed destination", socks, std::nullopt, "127.0.0.1", closed, "Forwarding",
       "SOCKS5 forwarding failed"},
      {"http connect filtered destination", http, http_secret, env("QUARVEL_HTTP_PROXY_DENIED_HOST"), 5432,
       "Denied", "HTTP CONNECT denied"},
      {"http connect closed destination", http, http_secret, "127.0.0.1", closed, "Forwarding",
       "HTTP CONNECT forwarding failed"},
      // ssh reports the failed forward on its standard error once the client connects.
      {"ssh closed destination", alias("target"), std::nullopt, "127.0.0.1", closed, "Forwarding",
       "SSH forwarding failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    // Starts from the TLS profile for its user and route, then swaps only host and port.
    Profile p = tls_profile(Kind::Postgres, c.route);
    p.host = c.host;
    p.port = c.port;
    Error e = route_failure(t, p, c.secret);
    ASSERT_TRUE(e.route()) << e.debug();
    EXPECT_EQ(e.route()->code, c.code);
    EXPECT_EQ(e.message(), c.message);
  }
}

// Flow with an empty known_hosts: the first attempt fails with a challenge carrying the key,
// trusting that key writes one entry, and a reconnect then succeeds. The key id cannot be trusted
// a second time.
TEST(RoutesLive, UnknownHostKeyIsChallengedTrustedOnceAndThenConnects) {
  REQUIRE_ROUTE_SERVERS();
  const std::uint16_t port = port_of("QUARVEL_SSH_PORT");
  KnownHosts known("");
  TestApp t;
  Profile p = tls_profile(Kind::Postgres, alias("target"));

  Error e = route_failure(t, p, std::nullopt);
  ASSERT_TRUE(e.route()) << e.debug();
  EXPECT_EQ(e.route()->code, "HostKeyUnknown");
  EXPECT_EQ(e.message(), "SSH host key is not trusted");
  ASSERT_TRUE(e.route()->host_key);
  const HostKey key = *e.route()->host_key;
  // The id is "quarvel-host-key-" (17 characters) plus six more, 23 in all.
  EXPECT_EQ(key.id.rfind("quarvel-host-key-", 0), 0u);
  EXPECT_EQ(key.id.size(), std::string("quarvel-host-key-").size() + 6);
  EXPECT_EQ(key.host, "127.0.0.1");
  EXPECT_EQ(key.port, port);
  ASSERT_FALSE(key.fingerprints.empty());
  for (const auto& f : key.fingerprints) EXPECT_EQ(f.rfind("SHA256:", 0), 0u);
  // The file must remain empty until ssh_trust_host_key is called.
  EXPECT_EQ(known.text(), "");  // nothing written before the user approves

  tunnel::ssh_trust_host_key(key.id);
  std::string written = known.text();
  // The entry is expected to begin with a newline, then the bracketed host and port and an
  // ssh-ed25519 key.
  EXPECT_EQ(written.rfind("\n[127.0.0.1]:" + std::to_string(port) + " ssh-ed25519 ", 0), 0u) << written;
  EXPECT_EQ(written.back(), '\n');

  // Reuses the same TestApp and profile, now that the key is trusted.
  auto session = open_through(t, p, std::nullopt);
  EXPECT_EQ(scalar(session, "SELECT 1"), "1");

  // The id was consumed by the first trust, so reusing it reports an expired confirmation.
  Error again = failure_of([&] { tunnel::ssh_trust_host_key(key.id); });
  ASSERT_TRUE(again.route());
  EXPECT_EQ(again.route()->code, "HostKeyUnknown");
  EXPECT_EQ(again.message(), "SSH host key confirmation expired; test the connection again");
}

// Simulates another writer adding the server's real key between the scan and the approval. The
// trust must then refuse and leave that line untouched.
TEST(RoutesLive, KeyRegisteredSinceTheScanIsNotAppended) {
  REQUIRE_ROUTE_SERVERS();
  KnownHosts known("");
  TestApp t;
  Error e = route_failure(t, tls_profile(Kind::Postgres, alias("target")), std::nullopt);
  ASSERT_TRUE(e.route() && e.route()->host_key) << e.debug();
  const std::string meanwhile = known_line(port_of("QUARVEL_SSH_PORT"));
  // Written directly to the file; KnownHosts still restores the saved text at scope end.
  write_file(ssh_home() + "/.ssh/known_hosts", meanwhile);
  Error refused = failure_of([&] { tunnel::ssh_trust_host_key(e.route()->host_key->id); });
  ASSERT_TRUE(refused.route());
  EXPECT_EQ(refused.route()->code, "HostKeyMismatch");
  EXPECT_EQ(refused.message(),
            "A host key has been registered since this scan. Test again and verify the existing key.");
  EXPECT_EQ(known.text(), meanwhile);
}

TEST(RoutesLive, ChangedHostKeyIsAMismatch) {
  REQUIRE_ROUTE_SERVERS();
  // The target's name with the jump host's key: a key that has "changed".
  std::string jump = known_line(port_of("QUARVEL_SSH_JUMP_PORT"));
  std::string changed = "[127.0.0.1]:" + env("QUARVEL_SSH_PORT") + jump.substr(jump.find(' '));
  KnownHosts known(changed + jump);
  TestApp t;
  // Both an ssh_config alias and a direct key route must detect the mismatch.
  for (const auto& route : {alias("target"), ssh_route(env("QUARVEL_SSH_KEY_USER"),
                                                       {SshAuth::Kind::Key, env("QUARVEL_SSH_KEY")})}) {
    Error e = route_failure(t, tls_profile(Kind::Mysql, route), std::nullopt);
    ASSERT_TRUE(e.route()) << e.debug();
    EXPECT_EQ(e.route()->code, "HostKeyMismatch");
    EXPECT_EQ(e.message(), "SSH host key has changed. Connection refused; verify the host independently.");
    EXPECT_FALSE(e.route()->host_key);
  }
  // A mismatch never rewrites known_hosts.
  EXPECT_EQ(known.text(), changed + jump);
}

TEST(RoutesLive, HostBehindAJumpHostMustBeRegisteredByHand) {
  REQUIRE_ROUTE_SERVERS();
  // The via-jump alias reaches the jump host, whose key is known, but the final host's key is not.
  KnownHosts known(known_line(port_of("QUARVEL_SSH_JUMP_PORT")));  // only the jump host is known
  TestApp t;
  Error e = route_failure(t, tls_profile(Kind::Postgres, alias("via-jump")), std::nullopt);
  ASSERT_TRUE(e.route()) << e.debug();
  EXPECT_EQ(e.route()->code, "HostKeyManualRequired");
  // No key is offered for one-click trust; the user must add it by hand.
  EXPECT_FALSE(e.route()->host_key);
}

// Only two cases run: a passphrase-protected key, which uses askpass, and plain Dante. Each checks
// that the session's local endpoint and temporary directories vanish once the session is
// destroyed.
TEST(RoutesLive, TunnelEndsWithItsSession) {
  REQUIRE_ROUTE_SERVERS();
  for (const auto& c : every_route_kind()) {
    if (c.name != "ssh key with passphrase" && c.name != "socks5 dante") continue;
    SCOPED_TRACE(c.name);
    TestApp t;
    std::uint16_t port = 0;
    std::filesystem::path askpass_dir, directory;
    {
      auto session = open_through(t, tls_profile(Kind::Postgres, c.route), c.secret);
      auto* pg = session.as_pg();
      ASSERT_TRUE(pg);
      // Values are copied out inside the scope because the session is destroyed at its end.
      port = pg->tunnel.local_port;
      askpass_dir = pg->tunnel.askpass_directory.path();
      directory = pg->tunnel.directory.path();
      // An empty askpass path means the route used no askpass helper.
      if (!askpass_dir.empty()) {
        // The secret is served only while the tunnel starts.
        EXPECT_FALSE(std::filesystem::exists(askpass_dir / "askpass.sock"));
        EXPECT_TRUE(std::filesystem::exists(askpass_dir / "askpass"));
      }
      // Checked only when the tunnel holds a process; while the session lives, that process must
      // still be running.
      if (pg->tunnel.process) {
        EXPECT_FALSE(pg->tunnel.process->exited());
      }
    }
    // The recorded port must be set, or the refusal check below would prove nothing.
    EXPECT_GT(port, 0);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // After the session ends, a connect to the recorded port must be refused.
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << "the endpoint outlived its session";
    ::close(fd);
    // The askpass directory must be removed along with the tunnel.
    if (!askpass_dir.empty()) {
      EXPECT_FALSE(std::filesystem::exists(askpass_dir));
    }
    // The same holds for the tunnel's own working directory.
    if (!directory.empty()) {
      EXPECT_FALSE(std::filesystem::exists(directory));
    }
  }
}
