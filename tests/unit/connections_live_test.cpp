// Sessions against real servers. These cases need the servers of
// tests/servers/ (run by tests/integration/connections.sh) and skip when their
// variables are absent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "connections_support.hpp"
#include "live_servers.hpp"

using namespace quarvel;
using namespace quarvel::connections;
using quarvel::testing::failure_of;
using quarvel::testing::server_profile;
using quarvel::testing::TempDir;
using quarvel::testing::TestApp;
using quarvel::testing::write_file;

namespace {

// Connection details of one test server, read from its environment variables. profile builds a
// profile for it in the given SSL mode.
struct Server {
  Kind kind;
  std::string host, user, password, database;
  std::uint16_t port = 0;

  Profile profile(const std::string& id, const std::string& mode = "require") const {
    Profile p = server_profile(id, kind, host, port, mode);
    p.user = user;
    p.database = database;
    return p;
  }
};

// An unset variable reads as empty, so unset and empty are treated alike.
std::string env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

// Only PORT decides whether the server exists; the other variables may be empty. Postgres reads
// QUARVEL_PG_ variables, and every other kind reads QUARVEL_MY_ variables.
std::optional<Server> server(Kind kind) {
  std::string prefix = kind == Kind::Postgres ? "QUARVEL_PG_" : "QUARVEL_MY_";
  if (env(prefix + "PORT").empty()) return std::nullopt;
  return Server{kind,
                env(prefix + "HOST"),
                env(prefix + "USER"),
                env(prefix + "PASSWORD"),
                env(prefix + "DATABASE"),
                static_cast<std::uint16_t>(std::stoi(env(prefix + "PORT")))};
}

// Postgres first, then MySQL, each only when its port is set.
std::vector<Server> servers() {
  std::vector<Server> out;
  for (Kind k : {Kind::Postgres, Kind::Mysql})
    if (auto s = server(k)) out.push_back(*s);
  return out;
}

// The trailing static_assert(true) takes the semicolon written after the macro, so
// REQUIRE_SERVERS(); reads as one statement.
#define REQUIRE_SERVERS()                                                              \
  if (servers().empty()) GTEST_SKIP() << "no test servers (tests/servers/*.sh start)"; \
  static_assert(true)

std::string label(const Server& s) { return std::string(kind_name(s.kind)); }

// The one cell of a one-row answer.
std::string scalar(DbConnection& c, const std::string& sql) {
  std::vector<Row> rows = c.as_pg() ? c.as_pg()->query(sql) : c.as_mysql()->query(sql);
  if (rows.empty() || rows[0].empty()) return "(no row)";
  const Cell& cell = rows[0].back();
  return cell ? *cell : "(null)";
}

bool uses_tls(DbConnection& c) {
  // On PostgreSQL, pg_stat_ssl reports the current backend's ssl flag. On MySQL, an empty
  // Ssl_cipher status means a plain connection.
  if (c.as_pg()) return scalar(c, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()") == "true";
  return !scalar(c, "SHOW SESSION STATUS LIKE 'Ssl_cipher'").empty();
}

void run(DbConnection& c, const std::string& sql) {
  if (c.as_pg())
    c.as_pg()->execute(sql);
  else
    c.as_mysql()->execute(sql);
}

// What the clients trust during a test: libpq reads ~/.postgresql/root.crt
// (and, when that file exists, checks the chain even for "require", as
// libpq documents), the MySQL sessions OpenSSL's default store.
enum class Trust {
  Nothing,  // no root.crt; OpenSSL's system store
  TestCa,   // the test servers' CA
  Public,   // the system's public CAs, which did not sign the test certificate
};

// Swaps the process's HOME and SSL_CERT_FILE for the lifetime of one case and restores them
// afterwards. HOME points at a fresh temporary directory whose .postgresql/root.crt holds the test
// CA, the system bundle or nothing. SSL_CERT_FILE names the test CA only for TestCa.
class TrustStore {
 public:
  explicit TrustStore(Trust trust) {
    saved_home_ = env("HOME");
    saved_cert_ = env("SSL_CERT_FILE");
    const std::string ca = env("QUARVEL_TEST_CA"), system = "/etc/ssl/certs/ca-certificates.crt";
    // root.crt is written under the temporary home before HOME is switched to it, so the file is
    // in place before any connection in the case starts.
    if (trust == Trust::TestCa)
      write_file(home_ / ".postgresql" / "root.crt", quarvel::testing::read_file(ca));
    if (trust == Trust::Public)
      write_file(home_ / ".postgresql" / "root.crt", quarvel::testing::read_file(system));
    if (trust == Trust::TestCa)
      ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    else
      ::unsetenv("SSL_CERT_FILE");
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  ~TrustStore() {
    ::setenv("HOME", saved_home_.c_str(), 1);
    // An empty saved value is restored as unset.
    if (saved_cert_.empty())
      ::unsetenv("SSL_CERT_FILE");
    else
      ::setenv("SSL_CERT_FILE", saved_cert_.c_str(), 1);
  }

 private:
  TempDir home_;
  std::string saved_home_, saved_cert_;
};

}  // namespace

// A wrong password answers with the same generic Auth message over TLS and over a plain
// connection. Saved profiles are then tried with no password, a wrong one and the right one.
TEST(ConnectionsLive, LoginOutcomes) {
  REQUIRE_SERVERS();
  for (const auto& s : servers()) {
    SCOPED_TRACE(label(s));
    TestApp t;
    auto good = connect_session(t.app(), s.profile("good"), s.password, true);
    EXPECT_NE(good.server_version().find(s.kind == Kind::Postgres ? "PostgreSQL 15." : "MariaDB"),
              std::string::npos);

    Error wrong = failure_of([&] { connect_session(t.app(), s.profile("w"), "not-the-password", true); });
    EXPECT_EQ(wrong.kind(), ErrorKind::Auth);
    EXPECT_EQ(wrong.message(), "Database authentication failed");
    // The same through a plain connection, where a server could not hide behind TLS.
    wrong =
        failure_of([&] { connect_session(t.app(), s.profile("w", "disable"), "not-the-password", true); });
    EXPECT_EQ(wrong.message(), "Database authentication failed");

    // Saved profiles: none saved, a wrong one saved, the right one saved.
    connection_save(t.app(), s.profile("none", "prefer"), std::nullopt, std::nullopt);
    Error none = failure_of([&] { open_saved(t.app(), "none"); });
    EXPECT_EQ(none.kind(), ErrorKind::Auth);
    EXPECT_EQ(none.message(),
              "No password is saved for this connection. Enter it in Manage Connections and save.");
    connection_save(t.app(), s.profile("none", "prefer"), "wrong", std::nullopt);
    EXPECT_EQ(failure_of([&] { open_saved(t.app(), "none"); }).message(), "Database authentication failed");
    connection_save(t.app(), s.profile("none", "prefer"), s.password, std::nullopt);
    EXPECT_EQ(open_saved(t.app(), "none").kind(), s.kind);

    // A host text is one host: both clients would read a comma list as servers to try.
    Profile listed = s.profile("list");
    listed.host = "unreachable.invalid," + s.host;
    EXPECT_EQ(failure_of([&] { connect_session(t.app(), listed, s.password, true); }).message(),
              "Invalid database host");

    Profile no_db = s.profile("nodb");
    no_db.database = "no_such_database";
    // A missing database fails as a Db error with the generic text, not as Auth.
    Error missing = failure_of([&] { connect_session(t.app(), no_db, s.password, true); });
    EXPECT_EQ(missing.kind(), ErrorKind::Db);
    EXPECT_EQ(missing.message(), "Database operation failed");
  }
}

// A read-write session makes a uniquely named table holding one row. The read-only session is
// refused each write, from insert through drop, and the count still being 1 shows that none took
// effect.
TEST(ConnectionsLive, ReadOnlySessionsRefuseWrites) {
  REQUIRE_SERVERS();
  for (const auto& s : servers()) {
    SCOPED_TRACE(label(s));
    TestApp t;
    auto rw = connect_session(t.app(), s.profile("rw"), s.password, false);
    const std::string table = quarvel::testing::unique_name("qv_readonly");
    run(rw, "CREATE TABLE " + table + " (id INT)");
    run(rw, "INSERT INTO " + table + " VALUES (1)");

    auto ro = connect_session(t.app(), s.profile("ro"), s.password, true);
    for (const std::string& write :
         {"INSERT INTO " + table + " VALUES (2)", "UPDATE " + table + " SET id = 3", "DELETE FROM " + table,
          "CREATE TABLE " + table + "_other (id INT)", "DROP TABLE " + table}) {
      Error e = failure_of([&] { run(ro, write); });
      EXPECT_EQ(e.kind(), ErrorKind::Db) << write;
      EXPECT_EQ(e.message(), "Database operation failed") << write;
    }
    EXPECT_EQ(scalar(ro, "SELECT count(*) FROM " + table), "1");

    // PostgreSQL read-only sessions also carry a 10 second statement timeout, which read-write
    // sessions leave at 0.
    if (s.kind == Kind::Postgres) {
      EXPECT_EQ(scalar(ro, "SHOW default_transaction_read_only"), "on");
      EXPECT_EQ(scalar(ro, "SHOW statement_timeout"), "10s");
      EXPECT_EQ(scalar(rw, "SHOW statement_timeout"), "0");
      EXPECT_EQ(scalar(rw, "SHOW default_transaction_read_only"), "off");
    } else {
      // MariaDB 10.11 knows the setting by its older name only; MySQL 8 by the newer one.
      ASSERT_EQ(ro.as_mysql()->conn.flavor(), engines::mysql::Flavor::Mariadb);
      EXPECT_EQ(scalar(ro, "SELECT @@session.tx_read_only"), "1");
      EXPECT_EQ(scalar(rw, "SELECT @@session.tx_read_only"), "0");
    }
    run(rw, "DROP TABLE " + table);
  }
}

// Each case sets its own trust and connects in one SSL mode. It then either checks whether the
// session ended up on TLS or checks the exact refusal. prefer on localhost reaches TLS even with
// nothing trusted, verify-ca fails without the test CA, and disable is refused for a host not
// recognised as loopback.
TEST(ConnectionsLive, TlsModes) {
  REQUIRE_SERVERS();
  ASSERT_FALSE(env("QUARVEL_TEST_CA").empty());
  // A numeric form of 127.0.0.1 that the transport rule does not take for a
  // loopback literal.
  const std::string disguised = "2130706433";
  struct Case {
    std::string mode, host;
    Trust trust;
    std::string failure;  // empty: connects with the TLS state below
    bool tls;
  };
  const std::string failed = "Database operation failed";
  const std::vector<Case> cases = {
      {"disable", "127.0.0.1", Trust::Nothing, "", false},
      {"prefer", "localhost", Trust::Nothing, "", true},
      {"require", "127.0.0.1", Trust::Nothing, "", true},
      {"verify-ca", "127.0.0.1", Trust::TestCa, "", true},
      {"verify-ca", disguised, Trust::TestCa, "", true},
      {"verify-ca", "127.0.0.1", Trust::Public, failed, false},
      {"verify-ca", "127.0.0.1", Trust::Nothing, failed, false},
      {"verify-full", "localhost", Trust::TestCa, "", true},
      {"verify-full", "127.0.0.1", Trust::TestCa, failed, false},  // the certificate names localhost only
      {"verify-full", "localhost", Trust::Public, failed, false},
      {"disable", disguised, Trust::TestCa,
       "Unencrypted connections require both the DB host and any SOCKS5/HTTP proxy to be loopback; use "
       "require, "
       "verify-ca or verify-full",
       false},
      {"allow", "127.0.0.1", Trust::TestCa, "Unsupported SSL mode", false},
  };
  // One TestApp per server serves all cases, while the trust store is rebuilt for each case.
  for (const auto& s : servers()) {
    TestApp t;
    for (const auto& c : cases) {
      SCOPED_TRACE(label(s) + " " + c.mode + " " + c.host + " trust " + std::to_string(int(c.trust)));
      // Declared before the connect so the swapped HOME and SSL_CERT_FILE are in force while the
      // clients read them; they are restored when the case ends.
      TrustStore store(c.trust);
      Profile p = s.profile("tls", c.mode);
      p.host = c.host;
      if (c.failure.empty()) {
        try {
          auto session = connect_session(t.app(), p, s.password, true);
          EXPECT_EQ(uses_tls(session), c.tls);
        } catch (const Error& e) {
          ADD_FAILURE() << e.debug();
        }
      } else {
        Error e = failure_of([&] { connect_session(t.app(), p, s.password, true); });
        EXPECT_EQ(e.kind(), ErrorKind::Db);
        EXPECT_EQ(e.message(), c.failure);
      }
    }
  }
}

// The list holds what the user may pick and nothing of the system's. Each
// server's fixture is this run's own: a database on PostgreSQL, a user who
// sees only the databases made for it on MariaDB (where the list is the
// server's databases, and other runs leave or make theirs).
TEST(ConnectionsLive, SchemaList) {
  REQUIRE_SERVERS();
  for (const auto& s : servers()) {
    SCOPED_TRACE(label(s));
    TestApp t;
    auto rw = connect_session(t.app(), s.profile("rw"), s.password, false);
    // A copy whose database or user is set to this run's fixture, leaving s unchanged for the
    // cleanup through rw.
    Server own = s;
    std::vector<std::string> expected;
    if (s.kind == Kind::Postgres) {
      own.database = quarvel::testing::unique_name("qv_schemas");
      run(rw, "CREATE DATABASE " + own.database);
      auto in_own = connect_session(t.app(), own.profile("own"), s.password, false);
      // Only the system schemas, whose names begin with "pg_", are left out.
      for (const char* name : {"zeta", "pgx", "pg"}) run(in_own, std::string("CREATE SCHEMA ") + name);
      // Expected in sorted order, with the default public schema alongside the three made here.
      expected = {"pg", "pgx", "public", "zeta"};
    } else {
      own.user = quarvel::testing::unique_name("qv_u");
      const std::string prefix = quarvel::testing::unique_name("qv");
      std::string pattern;  // the databases named prefix_…, the prefix's own "_" taken literally
      // In a GRANT database pattern, _ matches any one character, so each one is escaped. A prefix
      // qv_x gives qv\_x\_, and the % appended below matches the rest.
      for (char c : prefix + "_") pattern += c == '_' ? std::string("\\_") : std::string(1, c);
      quarvel::testing::my_script("CREATE USER '" + own.user + "'@'127.0.0.1' IDENTIFIED BY '" + s.password +
                                  "'; GRANT ALL ON `" + pattern + "%`.* TO '" + own.user + "'@'127.0.0.1'");
      // _b is made first, yet _a is expected first, so the list must come back sorted.
      for (const char* name : {"_b", "_a"}) run(rw, "CREATE DATABASE " + prefix + name);
      // The profile opens one of the granted databases, so the new user can log in.
      own.database = prefix + "_a";
      expected = {prefix + "_a", prefix + "_b"};
    }
    connection_save(t.app(), own.profile("p"), s.password, std::nullopt);
    std::vector<std::string> names;
    try {
      names = open_saved(t.app(), "p").schemas();
    } catch (const Error& e) {
      ADD_FAILURE() << e.debug();
    }
    EXPECT_EQ(names, expected);
    if (s.kind == Kind::Postgres) {
      // WITH (FORCE) ends any session still connected to the database so that the drop succeeds.
      run(rw, "DROP DATABASE " + own.database + " WITH (FORCE)");
    } else {
      for (const auto& name : expected) run(rw, "DROP DATABASE " + name);
      quarvel::testing::my_script("DROP USER '" + own.user + "'@'127.0.0.1'");
    }
  }
}

// The victim's server-side session id is read before the hard close. The watcher then polls the
// server's session list until that id is gone, up to 100 times at 20 ms each, about 2 seconds.
TEST(ConnectionsLive, HardCloseEndsTheSessionOnTheServer) {
  REQUIRE_SERVERS();
  for (const auto& s : servers()) {
    SCOPED_TRACE(label(s));
    TestApp t;
    auto watcher = connect_session(t.app(), s.profile("w"), s.password, true);
    auto victim = connect_session(t.app(), s.profile("v"), s.password, true);
    std::string id =
        scalar(victim, s.kind == Kind::Postgres ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()");
    victim.close_hard();
    // After close_hard both engine handles read as null.
    EXPECT_EQ(victim.pg(), nullptr);
    EXPECT_EQ(victim.mysql(), nullptr);
    std::string query = s.kind == Kind::Postgres
                            ? "SELECT count(*) FROM pg_stat_activity WHERE pid = " + id
                            : "SELECT count(*) FROM information_schema.PROCESSLIST WHERE ID = " + id;
    std::string count;
    for (int i = 0; i < 100 && (count = scalar(watcher, query)) != "0"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count, "0");
  }
}

// The hostile text comes back as data, the nullopt parameter as SQL NULL and the non-ASCII literal
// intact, so the row equals the inputs.
TEST(ConnectionsLive, ParameterisedQueriesKeepValuesOutOfTheSql) {
  REQUIRE_SERVERS();
  for (const auto& s : servers()) {
    SCOPED_TRACE(label(s));
    TestApp t;
    auto ro = connect_session(t.app(), s.profile("p"), s.password, true);
    const std::string hostile = "x'); DROP TABLE y; --";
    auto rows = s.kind == Kind::Postgres
                    ? ro.as_pg()->query_params("SELECT $1::text, $2::text, 'ü'", {hostile, std::nullopt})
                    : ro.as_mysql()->query_params("SELECT ?, ?, 'ü'", {hostile, std::nullopt});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Row{hostile, std::nullopt, std::string("ü")}));
  }
}

// ---- the real keychain ----

namespace {

bool test_keyring() { return !env("QUARVEL_TEST_KEYRING").empty(); }

}  // namespace

// Runs against the Secret Service only when a test keyring is up. A password with quotes, a
// backslash, a newline, a tab and non-ASCII characters must read back unchanged, and the route's
// secret is kept apart from the password.
TEST(ConnectionsLiveKeychain, SecretsRoundTripAndVanishWithTheProfile) {
  if (!test_keyring()) GTEST_SKIP() << "no test keyring (tests/servers/keyring.sh start)";
  TestApp t(nullptr);  // the Secret Service
  Profile p = server_profile("6f1c2f34-0d7e-4d4e-9a55-2a0f6f3f7b11", Kind::Postgres, "db.example", 5432);
  p.route.kind = tunnel::Route::Kind::HttpConnect;
  p.route.host = "127.0.0.1";
  p.route.port = 3128;
  p.route.user = "proxy";
  const std::string tricky = std::string("pä ss\"'\\\n\t") + "🔑";
  connection_save(t.app(), p, tricky, "proxy secret");
  EXPECT_EQ(password(t.app(), p), tricky);
  EXPECT_EQ(route_secret(t.app(), p), "proxy secret");

  connection_save(t.app(), p, "", std::nullopt);  // replaced, and empty is a value
  EXPECT_EQ(password(t.app(), p), "");
  EXPECT_EQ(route_secret(t.app(), p), "proxy secret");

  // Items of other services and accounts are not touched.
  connections::keychain(t.app()).set("app.quarvel.desktop", "pelk", "judgement-key");
  connection_delete(t.app(), p.id);
  EXPECT_FALSE(password(t.app(), p));
  EXPECT_FALSE(route_secret(t.app(), p));
  EXPECT_EQ(connections::keychain(t.app()).get("app.quarvel.desktop", "pelk"), "judgement-key");
  // remove answers true when an item was there and false once it is gone.
  EXPECT_TRUE(connections::keychain(t.app()).remove("app.quarvel.desktop", "pelk"));
  EXPECT_FALSE(connections::keychain(t.app()).remove("app.quarvel.desktop", "pelk"));
}

// Opening a saved profile takes its password from the real keychain, not from the caller.
TEST(ConnectionsLiveKeychain, SessionsReadTheirPasswordFromTheKeychain) {
  if (!test_keyring()) GTEST_SKIP() << "no test keyring (tests/servers/keyring.sh start)";
  REQUIRE_SERVERS();
  TestApp t(nullptr);
  for (const auto& s : servers()) {
    SCOPED_TRACE(label(s));
    connection_save(t.app(), s.profile("k"), s.password, std::nullopt);
    EXPECT_EQ(open_saved(t.app(), "k").kind(), s.kind);
    connection_delete(t.app(), "k");
  }
}

namespace {

// Lists the numbers under /proc/self/fd and keeps only those fcntl still accepts, so an entry
// already closed when it is checked is left out.
std::set<int> open_descriptors() {
  std::set<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    if (::fcntl(fd, F_GETFD) >= 0) fds.insert(fd);
  }
  return fds;
}

}  // namespace

// The SQLite file is made and closed before the first snapshot, and the app is built before it
// too, so only descriptors the sessions open are counted. Each server gets a saved TLS session and
// a plain one, plus one SQLite session. Every new descriptor must carry FD_CLOEXEC, and there must
// be at least one per session.
TEST(ConnectionsLive, EveryDescriptorTheSessionsOpenIsCloseOnExec) {
  REQUIRE_SERVERS();
  TempDir dir;
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "x.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // Uses the real keyring when one is up, otherwise an in-memory keychain, so the test still runs
  // without a keyring.
  TestApp t(test_keyring() ? nullptr : std::make_shared<quarvel::testing::MemoryKeychain>());
  const auto before = open_descriptors();
  std::vector<DbConnection> sessions;
  for (const auto& s : servers()) {
    connection_save(t.app(), s.profile(label(s), "require"), s.password, std::nullopt);
    sessions.push_back(open_saved(t.app(), label(s)));
    sessions.push_back(connect_session(t.app(), s.profile("plain", "disable"), s.password, false));
  }
  sessions.push_back(
      connect_session(t.app(), quarvel::testing::sqlite_profile("lite", (dir / "x.db").string()), "", false));
  sessions.back().as_sqlite()->execute("INSERT INTO t VALUES (1)");  // journal files too
  int checked = 0;
  for (int fd : open_descriptors()) {
    if (before.count(fd)) continue;
    ++checked;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC)
        << "descriptor " << fd << " -> "
        << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
  }
  EXPECT_GE(checked, int(sessions.size()));
}
