// Profiles file, profile commands with their keychain items, the transport
// rule and sessions that need no database server (SQLite, silent and closed
// ports). Tests against real servers are in connections_live_test.cpp.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>

#include "connections_support.hpp"
#include "framework/command_table.hpp"

using namespace quarvel;
using namespace quarvel::connections;
using quarvel::testing::failure_of;
using quarvel::testing::MemoryKeychain;
using quarvel::testing::read_file;
using quarvel::testing::server_profile;
using quarvel::testing::sqlite_profile;
using quarvel::testing::TempDir;
using quarvel::testing::TestApp;
using quarvel::testing::write_file;
using tunnel::Route;

namespace {

// A complete postgres profile with every required key and none of the optional ones (allowWrite,
// environment, route). It is the base for the malformed variants and the bridge test.
const char* kValid =
    R"({"id":"a","name":"A","kind":"postgres","host":"db","port":5432,"database":"d","user":"u","sslMode":"require","path":""})";

// Wraps one profile's text in a JSON array, the top-level form of the profiles file.
std::string with(const std::string& profile_text) { return "[" + profile_text + "]"; }

// Password auth gives the route a secret of its own, stored under the ".route" service.
Route ssh_password_route() {
  Route r;
  r.kind = Route::Kind::Ssh;
  r.host = "bastion";
  r.port = 22;
  r.user = "me";
  r.auth.kind = tunnel::SshAuth::Kind::Password;
  return r;
}

// A SOCKS5 proxy on loopback port 1080. As the secret tests show, an empty user means the proxy
// has no credential.
Route socks(std::string user) {
  Route r;
  r.kind = Route::Kind::Socks5;
  r.host = "127.0.0.1";
  r.port = 1080;
  r.user = std::move(user);
  return r;
}

// Keeps list order, so tests can check where a profile landed.
std::vector<std::string> ids(const std::vector<Profile>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

}  // namespace

// ---- profiles file ----

TEST(ProfilesFile, EveryMalformedFileIsRefusedWhole) {
  std::string valid = kValid;
  // Replaces the first occurrence of `from` in the valid text and wraps the result. Every `from`
  // used below occurs in kValid; for example, replace("5432", "70000") gives port 70000.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = valid;
    s.replace(s.find(from), from.size(), to);
    return with(s);
  };
  // Each case differs from a valid file in one way. The last one drops the leading '[' of a bad
  // variant with substr(1), so the array holds a valid profile followed by one with port 70000,
  // and the whole file must still be refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not an array", R"({"id":"a"})"},
      {"not JSON", "[{"},
      {"unknown key", replace(R"("path":"")", R"("path":"","colour":"red")")},
      {"port above 65535", replace("5432", "70000")},
      {"negative port", replace("5432", "-1")},
      {"fractional port", replace("5432", "5432.5")},
      {"missing path", replace(R"(,"path":"")", "")},
      {"missing id", replace(R"("id":"a",)", "")},
      {"repeated key", replace(R"("name":"A")", R"("name":"A","name":"B")")},
      {"repeated key in the route",
       replace(R"("path":"")", R"("path":"","route":{"kind":"direct","kind":"direct"})")},
      {"unknown kind", replace("postgres", "oracle")},
      {"kind in capitals", replace("postgres", "Postgres")},
      {"wrong type", replace(R"("user":"u")", R"("user":7)")},
      {"null where a value is optional", replace(R"("path":"")", R"("path":"","allowWrite":null)")},
      {"unknown environment", replace(R"("path":"")", R"("path":"","environment":"test")")},
      {"ssh_config with a port",
       replace(R"("path":"")", R"("path":"","route":{"kind":"ssh_config","host":"a","port":22})")},
      {"one good profile, one bad", "[" + valid + "," + replace("5432", "70000").substr(1)},
  };
  TempDir dir;
  // The same path is rewritten for each case. Every case must fail with the Io error rather than
  // yield a partial list.
  for (const auto& [what, text] : cases) {
    write_file(dir / "connections.json", text);
    Error e = failure_of([&] { read_profiles(dir / "connections.json"); });
    EXPECT_EQ(e.kind(), ErrorKind::Io) << what;
    EXPECT_EQ(e.message(), "Invalid connection profiles") << what;
  }
}

// Absent optional keys read as not writable, dev and a direct route, and write_profiles then
// writes them out explicitly.
TEST(ProfilesFile, OptionalKeysDefaultAndAreWrittenBack) {
  TestApp t;
  write_file(t.profiles_file(), with(kValid));
  auto list = read_profiles(t.profiles_file());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].allow_write);
  EXPECT_EQ(list[0].environment, Environment::Dev);
  EXPECT_EQ(list[0].route, Route::direct());
  write_profiles(t.profiles_file(), list);
  auto written = nlohmann::json::parse(read_file(t.profiles_file()));
  EXPECT_EQ(written[0]["allowWrite"], false);
  EXPECT_EQ(written[0]["environment"], "dev");
  EXPECT_EQ(written[0]["route"], nlohmann::json({{"kind", "direct"}}));
}

// Checks the exact pretty form: two-space indent, key order, the name's surrounding spaces and
// non-ASCII text kept as they are, owner-only mode and a round trip.
TEST(ProfilesFile, PrettyFormOwnerOnlyNoTrailingNewline) {
  TestApp t;
  Profile p = server_profile("id-1", Kind::Mysql, "db.example", 3306, "verify-full");
  p.name = "  Prod 本番  ";
  p.allow_write = true;
  p.environment = Environment::Prod;
  p.route = ssh_password_route();
  write_profiles(t.profiles_file(), {p});
  const std::string expected = R"([
  {
    "id": "id-1",
    "name": "  Prod 本番  ",
    "kind": "mysql",
    "host": "db.example",
    "port": 3306,
    "database": "quarvel",
    "user": "quarvel",
    "sslMode": "verify-full",
    "path": "",
    "allowWrite": true,
    "environment": "prod",
    "route": {
      "kind": "ssh",
      "host": "bastion",
      "port": 22,
      "user": "me",
      "auth": {
        "kind": "password"
      }
    }
  }
])";
  // The comparison is byte-exact, so it also checks that no newline follows the closing bracket.
  EXPECT_EQ(read_file(t.profiles_file()), expected);
  EXPECT_EQ(quarvel::testing::mode_of(t.profiles_file()), 0600u);
  auto back = read_profiles(t.profiles_file());
  ASSERT_EQ(back.size(), 1u);
  // Comparing the JSON forms covers every field, including the route.
  EXPECT_EQ(profile_to_json(back[0]), profile_to_json(p));

  // An empty list is written as "[]", not as an absent file.
  write_profiles(t.profiles_file(), {});
  EXPECT_EQ(read_file(t.profiles_file()), "[]");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.profiles_file().parent_path()), {}), 1);
}

// A missing file reads as an empty list, and looking up any id in it gives NotFound.
TEST(ProfilesFile, LookupAndAbsentFile) {
  TestApp t;
  EXPECT_TRUE(read_profiles(t.profiles_file()).empty());
  Error e = failure_of([&] { saved_profile(t.app(), "x"); });
  EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  EXPECT_EQ(e.message(), "Connection profile not found");

  // With duplicate ids the first in file order wins, and lookup is case-sensitive, so "DUP" is not
  // found.
  Profile first = sqlite_profile("dup", "/first.db"), second = sqlite_profile("dup", "/second.db");
  write_profiles(t.profiles_file(), {first, second});
  EXPECT_EQ(saved_profile(t.app(), "dup").path, "/first.db");
  EXPECT_EQ(failure_of([&] { saved_profile(t.app(), "DUP"); }).kind(), ErrorKind::NotFound);

  // A directory where the file should be is an I/O failure, not an empty list.
  TempDir dir;
  std::filesystem::create_directory(dir / "connections.json");
  EXPECT_EQ(failure_of([&] { read_profiles(dir / "connections.json"); }).kind(), ErrorKind::Io);
}

// ---- profile commands and their keychain items ----

class ProfileCommands : public ::testing::Test {
 protected:
  // Each test gets a fresh TestApp, so the keychain and the profiles file start empty.
  TestApp t;
  MemoryKeychain& kc() { return t.keychain(); }
  // Database passwords are stored under service "app.quarvel.desktop" and route secrets under
  // "app.quarvel.desktop.route", both with the profile id as account.
  std::optional<std::string> db_item(const std::string& id) { return kc().item("app.quarvel.desktop", id); }
  std::optional<std::string> route_item(const std::string& id) {
    return kc().item("app.quarvel.desktop.route", id);
  }
};

// Saving an unknown id appends it, while a known id is replaced at its index. The returned list
// equals what is in the file.
TEST_F(ProfileCommands, SaveAppendsAndReplacesInPlace) {
  Profile a = server_profile("a", Kind::Postgres, "db", 5432), b = sqlite_profile("b", "/b.db");
  connection_save(t.app(), a, std::nullopt, std::nullopt);
  auto list = connection_save(t.app(), b, std::nullopt, std::nullopt);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "b"}));
  a.name = "renamed";
  list = connection_save(t.app(), a, std::nullopt, std::nullopt);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list[0].name, "renamed");
  EXPECT_EQ(ids(read_profiles(t.profiles_file())), ids(list));

  // A profile whose id vanished from the file meanwhile comes back as new.
  write_profiles(t.profiles_file(), {b});
  // The id missing from the file makes a reappear after b.
  EXPECT_EQ(ids(connection_save(t.app(), a, std::nullopt, std::nullopt)),
            (std::vector<std::string>{"b", "a"}));
}

// Edits to how the database is reached (host, port, database, user, sslMode, kind) drop the stored
// password. Route edits drop both secrets. Name, path, allowWrite and environment keep both.
TEST_F(ProfileCommands, WhichEditsDropWhichSecrets) {
  Profile base = server_profile("p", Kind::Postgres, "db", 5432);
  base.route = ssh_password_route();
  struct Case {
    std::string what;
    std::function<void(Profile&)> edit;
    bool keeps_password, keeps_route_secret;
  };
  const std::vector<Case> cases = {
      {"name", [](Profile& p) { p.name = "other"; }, true, true},
      {"path, allowWrite, environment",
       [](Profile& p) {
         p.path = "/x";
         p.allow_write = true;
         p.environment = Environment::Prod;
       },
       true, true},
      {"host", [](Profile& p) { p.host = "db2"; }, false, true},
      {"port", [](Profile& p) { p.port = 5433; }, false, true},
      {"database", [](Profile& p) { p.database = "other"; }, false, true},
      {"user", [](Profile& p) { p.user = "other"; }, false, true},
      {"sslMode", [](Profile& p) { p.ssl_mode = SslSetting("verify-full"); }, false, true},
      {"kind", [](Profile& p) { p.kind = Kind::Mysql; }, false, true},
      {"route auth to agent", [](Profile& p) { p.route.auth.kind = tunnel::SshAuth::Kind::Agent; }, false,
       false},
      {"route host", [](Profile& p) { p.route.host = "bastion2"; }, false, false},
  };
  for (const auto& c : cases) {
    // Re-saving base with both secrets each round makes every case start from the same keychain
    // state.
    connection_save(t.app(), base, "db-secret", "ssh-secret");
    ASSERT_EQ(db_item("p"), "db-secret");
    ASSERT_EQ(route_item("p"), "ssh-secret");
    Profile edited = base;
    c.edit(edited);
    // nullopt means no new secret is given, so what remains afterwards shows only whether the edit
    // cleared the old item.
    connection_save(t.app(), edited, std::nullopt, std::nullopt);
    EXPECT_EQ(db_item("p").has_value(), c.keeps_password) << c.what;
    EXPECT_EQ(route_item("p").has_value(), c.keeps_route_secret) << c.what;
    // Undoing the edit without secrets leaves the cleared items cleared; the save at the top of
    // the next round restores them.
    connection_save(t.app(), base, std::nullopt, std::nullopt);  // back, for the next case
  }
}

// A SQLite profile stores neither secret even when it is given them. A SOCKS route without a user
// stores no route secret, and an empty password is still stored.
TEST_F(ProfileCommands, SecretsOnlyWhereTheProfileCanUseThem) {
  Profile lite = sqlite_profile("lite", "/x.db");
  connection_save(t.app(), lite, "ignored", "ignored");
  EXPECT_TRUE(kc().items.empty());

  Profile open_proxy = server_profile("p", Kind::Mysql, "127.0.0.1", 3306);
  open_proxy.route = socks("");
  connection_save(t.app(), open_proxy, "", "proxy-secret");
  EXPECT_EQ(db_item("p"), "");  // an empty password is a password
  EXPECT_FALSE(route_item("p"));

  open_proxy.route = socks("proxyuser");
  connection_save(t.app(), open_proxy, std::nullopt, "proxy-secret");
  EXPECT_EQ(route_item("p"), "proxy-secret");
  // A new proxy user is a route change, so the database password saved with the old route is
  // dropped, as in the route cases above.
  EXPECT_FALSE(db_item("p"));  // the route changed
}

// Deleting removes both items for that id only; items for other accounts under the same service
// stay.
TEST_F(ProfileCommands, DeleteRemovesTheProfileAndItsItems) {
  Profile p = server_profile("p", Kind::Postgres, "db", 5432);
  p.route = ssh_password_route();
  connection_save(t.app(), sqlite_profile("keep", "/k.db"), std::nullopt, std::nullopt);
  connection_save(t.app(), p, "db-secret", "ssh-secret");
  kc().items[{"app.quarvel.desktop", "keep"}] = "untouched";

  auto list = connection_delete(t.app(), "p");
  EXPECT_EQ(ids(list), (std::vector<std::string>{"keep"}));
  EXPECT_FALSE(db_item("p"));
  EXPECT_FALSE(route_item("p"));
  EXPECT_EQ(db_item("keep"), "untouched");  // SQLite profiles own no password item

  // Unknown ids and items removed by hand are not failures.
  EXPECT_EQ(ids(connection_delete(t.app(), "p")), (std::vector<std::string>{"keep"}));
  // Deleting the last profile leaves a file holding "[]".
  EXPECT_TRUE(ids(connection_delete(t.app(), "keep")).empty());
  EXPECT_EQ(read_file(t.profiles_file()), "[]");
}

// Each refused save must leave the file's bytes and the existing password unchanged, and must not
// store the offered "new-pw".
TEST_F(ProfileCommands, RefusalsChangeNothing) {
  Profile good = server_profile("good", Kind::Postgres, "db", 5432);
  connection_save(t.app(), good, "pw", std::nullopt);
  const std::string before = read_file(t.profiles_file());

  struct Case {
    Profile profile;
    ErrorKind kind;
    std::string message;
  };
  // blank_name's name is only a space, a tab and an ideographic space, and it is refused like an
  // empty id.
  Profile blank_name = good, empty_id = good, bad_route = good, pelk = good, ai = good;
  blank_name.id = "new";
  blank_name.name = " \t\u3000 ";
  empty_id.id = "";
  bad_route.id = "new";
  // A colon in the proxy user is refused as a Route error before anything is written.
  bad_route.route = socks("a:b");
  // Both ids are reserved. Saving either one is refused, and no keychain item is created under it.
  pelk.id = "pelk";
  ai.id = "ai:anthropic";
  for (const auto& c : std::vector<Case>{
           {blank_name, ErrorKind::Db, "Connection id and name are required"},
           {empty_id, ErrorKind::Db, "Connection id and name are required"},
           {bad_route, ErrorKind::Route, "Invalid proxy user"},
           {pelk, ErrorKind::Db, "This connection id is reserved; choose another id"},
           {ai, ErrorKind::Db, "This connection id is reserved; choose another id"},
       }) {
    Error e = failure_of([&] { connection_save(t.app(), c.profile, "new-pw", std::nullopt); });
    EXPECT_EQ(e.kind(), c.kind) << c.message;
    EXPECT_EQ(e.message(), c.message);
  }
  EXPECT_EQ(read_file(t.profiles_file()), before);
  EXPECT_EQ(db_item("good"), "pw");
  EXPECT_FALSE(kc().item("app.quarvel.desktop", "pelk"));

  // A malformed file stops saves and deletes before anything is written.
  write_file(t.profiles_file(), "[{\"id\":");
  // A truncated file stops both commands with the parse error, leaving the file and the password
  // as they were.
  EXPECT_EQ(failure_of([&] { connection_save(t.app(), good, std::nullopt, std::nullopt); }).message(),
            "Invalid connection profiles");
  EXPECT_EQ(failure_of([&] { connection_delete(t.app(), "good"); }).message(), "Invalid connection profiles");
  EXPECT_EQ(read_file(t.profiles_file()), "[{\"id\":");
  EXPECT_EQ(db_item("good"), "pw");
}

// A reserved id written straight into the file gets no password from the keychain. Deleting it
// drops it from the file but leaves the keychain item under that id in place.
TEST_F(ProfileCommands, ReservedIdsInAHandEditedFileNeverReachOtherCredentials) {
  kc().items[{"app.quarvel.desktop", "pelk"}] = "judgement-key";
  Profile p = server_profile("pelk", Kind::Postgres, "db", 5432);
  write_profiles(t.profiles_file(), {p});
  EXPECT_FALSE(password(t.app(), p));
  connection_delete(t.app(), "pelk");
  EXPECT_TRUE(read_profiles(t.profiles_file()).empty());
  EXPECT_EQ(kc().item("app.quarvel.desktop", "pelk"), "judgement-key");
}

TEST_F(ProfileCommands, KeychainFailures) {
  Profile p = server_profile("p", Kind::Postgres, "db", 5432);
  p.route = ssh_password_route();

  // With the store unavailable the save fails with Auth, yet the profile is already in the file,
  // because the file is written before the secret.
  kc().unavailable = true;
  Error e = failure_of([&] { connection_save(t.app(), p, "pw", std::nullopt); });
  EXPECT_EQ(e.kind(), ErrorKind::Auth);
  EXPECT_EQ(e.message(), "Cannot access credential store");
  EXPECT_EQ(ids(read_profiles(t.profiles_file())),
            (std::vector<std::string>{"p"}));  // written before the secret
  EXPECT_EQ(failure_of([&] { password(t.app(), p); }).message(), "Cannot access credential store");
  kc().unavailable = false;

  // A failed store removes the old value rather than leaving it behind, and
  // skips the route secret.
  connection_save(t.app(), p, "old", "old-route");
  // Only the password service refuses writes. The save removes the old password instead of keeping
  // it and stops before the route secret, so the old route secret stays.
  kc().failing_writes = {"app.quarvel.desktop"};
  e = failure_of([&] { connection_save(t.app(), p, "new", "new-route"); });
  EXPECT_EQ(e.message(), "Cannot save credential");
  EXPECT_FALSE(db_item("p"));
  EXPECT_EQ(route_item("p"), "old-route");

  // With writes and removes both refused for the password service, the save reports the failed
  // removal.
  kc().failing_removes = {"app.quarvel.desktop"};
  EXPECT_EQ(failure_of([&] { connection_save(t.app(), p, "new", std::nullopt); }).message(),
            "Cannot delete credential");
  kc().failing_writes.clear();
  // A delete that cannot remove an item fails, and the profile stays listed in the file.
  EXPECT_EQ(failure_of([&] { connection_delete(t.app(), "p"); }).message(), "Cannot delete credential");
  EXPECT_EQ(ids(read_profiles(t.profiles_file())), (std::vector<std::string>{"p"}));
  kc().failing_removes.clear();

  // Read failures give different messages for the password and the route secret.
  kc().failing_reads = {"app.quarvel.desktop", "app.quarvel.desktop.route"};
  EXPECT_EQ(failure_of([&] { password(t.app(), p); }).message(), "Cannot read credential store");
  EXPECT_EQ(failure_of([&] { route_secret(t.app(), p); }).message(), "Cannot read route credential");
}

// A SQLite password is "" and agent or userless-proxy routes have no route secret, all without a
// keychain read. Only a SOCKS route with a user reads, exactly once.
TEST_F(ProfileCommands, SecretReadsHappenOnlyWhenTheProfileHasSuchASecret) {
  Profile lite = sqlite_profile("lite", "/x.db");
  EXPECT_EQ(password(t.app(), lite), "");
  Profile agent = server_profile("agent", Kind::Postgres, "db", 5432);
  agent.route = ssh_password_route();
  agent.route.auth.kind = tunnel::SshAuth::Kind::Agent;
  EXPECT_FALSE(route_secret(t.app(), agent));
  Profile open_proxy = server_profile("socks", Kind::Postgres, "db", 5432);
  open_proxy.route = socks("");
  EXPECT_FALSE(route_secret(t.app(), open_proxy));
  EXPECT_EQ(kc().reads, 0);

  open_proxy.route = socks("user");
  kc().items[{"app.quarvel.desktop.route", "socks"}] = "s3cret";
  EXPECT_EQ(route_secret(t.app(), open_proxy), "s3cret");
  EXPECT_EQ(kc().reads, 1);
}

TEST_F(ProfileCommands, BridgeReadsTheProfileArgumentStrictly) {
  CommandTable table;
  register_commands(table);
  // The answer is read as soon as dispatch returns, so this relies on the Responder being called
  // before dispatch returns.
  auto call = [&](const std::string& name, const nlohmann::json& args) {
    std::pair<bool, nlohmann::json> answer;
    table.dispatch(name, args,
                   Responder(name,
                             [&](bool ok, nlohmann::json v) {
                               answer = {ok, std::move(v)};
                             }),
                   t.app());
    return answer;
  };
  auto profile = nlohmann::json::parse(kValid);
  // A null password is taken as no password. The result is the whole list, with the optional keys
  // filled in.
  auto [ok, value] = call("connection_save", {{"profile", profile}, {"password", nullptr}});
  ASSERT_TRUE(ok) << value.dump();
  EXPECT_EQ(value,
            nlohmann::json::parse(with(R"({"id":"a","name":"A","kind":"postgres","host":"db","port":5432,
     "database":"d","user":"u","sslMode":"require","path":"","allowWrite":false,"environment":"dev",
     "route":{"kind":"direct"}})")));
  // connections_list returns the same list that the save returned.
  EXPECT_EQ(call("connections_list", nlohmann::json::object()).second, value);

  // An unknown field is refused, and the message lists the allowed keys in order.
  profile["extra"] = 1;
  EXPECT_EQ(
      call("connection_save", {{"profile", profile}}).second,
      "invalid args `profile` for command `connection_save`: unknown field `extra`, expected one of `id`, "
      "`name`, `kind`, `host`, `port`, `database`, `user`, `sslMode`, `path`, `allowWrite`, `environment`, "
      "`route`");
  profile.erase("extra");
  // 70000 is outside the u16 range 0 to 65535.
  profile["port"] = 70000;
  EXPECT_EQ(
      call("connection_save", {{"profile", profile}}).second,
      "invalid args `profile` for command `connection_save`: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(call("connection_delete", nlohmann::json::object()).second,
            "invalid args `profileId` for command `connection_delete`: command connection_delete missing "
            "required key "
            "profileId");
  // Deleting the only profile answers with an empty array.
  EXPECT_EQ(call("connection_delete", {{"profileId", "a"}}).second, nlohmann::json::array());
}

// ---- transport rule ----

TEST(TransportRule, LoopbackHosts) {
  // Loopback means any 127.x.y.z dotted quad, ::1 with or without brackets (even doubled), and
  // localhost in any letter case.
  for (const char* host : {"127.0.0.1", "127.8.9.10", "127.255.255.255", "::1", "[::1]", "[[::1]]",
                           "LOCALHOST", "localhost", "LocalHost"})
    EXPECT_TRUE(is_loopback(host)) << host;
  for (const char* host :
       {"10.0.0.1", "128.0.0.1", "::ffff:127.0.0.1", "::2", "0:0:0:0:0:0:0:2", "localhost.",
        "localhost.localdomain", "127.0.0.1.example", "127.1", "", "[]", "0.0.0.0", " 127.0.0.1"})
    EXPECT_FALSE(is_loopback(host)) << host;
}

// disable and prefer need the database host and any SOCKS proxy to be loopback. An SSH route's own
// host is not checked, but the database host still is. "Prefer" passes here and is refused later
// as an unknown mode.
TEST(TransportRule, UnencryptedModesOnlyToLoopback) {
  struct Case {
    Kind kind;
    std::string host, mode;
    Route route;
    bool passes;
  };
  Route remote_proxy = socks(""), local_proxy = socks("");
  remote_proxy.host = "10.0.0.2";
  Route bastion = ssh_password_route();  // an SSH server's own host is not checked
  const std::vector<Case> cases = {
      {Kind::Postgres, "127.0.0.1", "prefer", Route::direct(), true},
      {Kind::Postgres, "[::1]", "disable", Route::direct(), true},
      {Kind::Postgres, "db.example", "prefer", Route::direct(), false},
      {Kind::Postgres, "10.0.0.1", "disable", Route::direct(), false},
      {Kind::Postgres, "10.0.0.1", "require", Route::direct(), true},
      {Kind::Postgres, "10.0.0.1", "Prefer", Route::direct(), true},  // refused later as an unknown mode
      {Kind::Mysql, "127.0.0.1", "disable", remote_proxy, false},
      {Kind::Mysql, "127.0.0.1", "disable", local_proxy, true},
      {Kind::Mysql, "10.0.0.1", "disable", local_proxy, false},
      {Kind::Mysql, "localhost", "prefer", bastion, true},
      {Kind::Mysql, "db.internal", "prefer", bastion, false},
      {Kind::Sqlite, "", "disable", Route::direct(), true},
  };
  for (const auto& c : cases) {
    // The port is the same for every case because the transport check connects to nothing.
    Profile p = server_profile("x", c.kind, c.host, 5432, c.mode);
    p.route = c.route;
    Error e = failure_of([&] { check_transport(p); });
    if (c.passes) {
      // A call that throws nothing shows up here as the "(no failure)" message from failure_of.
      EXPECT_EQ(e.message(), "(no failure)") << c.host << " " << c.mode;
    } else {
      EXPECT_EQ(e.kind(), ErrorKind::Db) << c.host << " " << c.mode;
      EXPECT_EQ(
          e.message(),
          "Unencrypted connections require both the DB host and any SOCKS5/HTTP proxy to be loopback; use "
          "require, verify-ca or verify-full");
    }
  }
}

// ---- sessions without a database server ----

namespace {

// A loopback socket that accepts connections into its backlog and never says
// a word: a server that does not answer.
class SilentServer {
 public:
  // Binding port 0 lets the kernel pick a free loopback port, which getsockname reads back. The
  // socket listens but never accepts, so clients complete the handshake and then receive nothing.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
  }
  // Closing the socket frees the port once the test ends.
  ~SilentServer() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
};

// A port nothing listens on: bound, never listened to.
std::uint16_t closed_port() {
  // The static socket is bound once for the whole test program and never listened on, so every
  // call returns the same port, connections to it are refused, and no other socket can take it.
  static int fd = [] {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot bind a loopback port");
    return s;
  }();
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// A 300 ms limit instead of the ten-second default, so time-out tests end quickly.
SessionOptions quick(std::chrono::milliseconds limit = std::chrono::milliseconds(300)) {
  SessionOptions o;
  o.timeout = limit;
  return o;
}

}  // namespace

// For both engines and both an unencrypted and an encrypted mode, the silent server ends in
// Timeout. The message still names ten seconds even though the option shortened the limit.
TEST(Sessions, ServerThatNeverAnswersTimesOutAfterTheRouteIsUp) {
  TestApp t;
  SilentServer silent;
  for (Kind kind : {Kind::Postgres, Kind::Mysql}) {
    for (const char* mode : {"disable", "require"}) {
      auto started = Clock::now();
      Error e = failure_of([&] {
        connect_session(t.app(), server_profile("s", kind, "127.0.0.1", silent.port(), mode), "pw", true,
                        quick());
      });
      EXPECT_EQ(e.kind(), ErrorKind::Timeout) << kind_name(kind) << " " << mode;
      EXPECT_EQ(e.message(), "Database connection timed out after 10 seconds (including route setup)");
      // The test's own short limit struck, not the ten seconds.
      EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    }
  }
}

// The stop is requested after 100 ms while the client waits on the silent server, and
// connect_session throws Interrupted.
TEST(Sessions, StopAbandonsAnOpening) {
  TestApp t;
  SilentServer silent;
  std::stop_source stop;
  SessionOptions options;
  options.stop = stop.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  // Unstopped, the opening would end in the time-out instead.
  EXPECT_THROW(connect_session(t.app(), server_profile("s", Kind::Mysql, "127.0.0.1", silent.port()), "pw",
                               true, options),
               Interrupted);
  stopper.join();
}

// Each profile is refused before any attempt. The plain remote host fails the transport rule,
// "allow" and "Prefer" are unsupported modes because matching is case-sensitive, and verify-full
// through a SOCKS relay is a Route error with code "Unsupported".
TEST(Sessions, RefusalsBeforeAnyConnection) {
  TestApp t;
  struct Case {
    Profile profile;
    ErrorKind kind;
    std::string code, message;
  };
  Profile plain_remote = server_profile("a", Kind::Postgres, "192.0.2.1", 5432, "disable");
  Profile allow = server_profile("b", Kind::Postgres, "127.0.0.1", closed_port(), "allow");
  Profile capital = server_profile("c", Kind::Mysql, "127.0.0.1", closed_port(), "Prefer");
  Profile relayed_full = server_profile("d", Kind::Mysql, "127.0.0.1", 3306, "verify-full");
  relayed_full.route = socks("");
  for (const auto& c : std::vector<Case>{
           {plain_remote, ErrorKind::Db, "",
            "Unencrypted connections require both the DB host and any SOCKS5/HTTP proxy to be loopback; use "
            "require, "
            "verify-ca or verify-full"},
           {allow, ErrorKind::Db, "", "Unsupported SSL mode"},
           {capital, ErrorKind::Db, "", "Unsupported SSL mode"},
           {relayed_full, ErrorKind::Route, "Unsupported",
            "This driver cannot verify the original DB hostname through a local relay. Use a direct "
            "connection for "
            "verify-full."},
       }) {
    // A refusal, not the time-out an attempt on these addresses would end in.
    Error e = failure_of([&] { connect_session(t.app(), c.profile, "pw", true); });
    EXPECT_EQ(e.kind(), c.kind) << c.message;
    EXPECT_EQ(e.message(), c.message);
    if (!c.code.empty()) {
      EXPECT_EQ(e.route()->code, c.code);
    }
  }
}

TEST(Sessions, EverySslModeOnEveryEngineDirectAndRelayed) {
  // Where nothing answers, how an opening ends tells which rule stopped it:
  // the transport rule or the relay rule before anything connects, an unknown
  // mode (through a relay only once the route is up), or none, so that the
  // route or the client was tried.
  enum Outcome { Transport, RelayUnsupported, UnknownMode, RouteTried, ClientTried };
  // Route codes are checked first, then Db messages. Any other error gives nullopt, which matches
  // no expected outcome.
  const auto outcome_of = [](const Error& e) -> std::optional<Outcome> {
    if (e.route() && e.route()->code == "Unsupported") return RelayUnsupported;
    if (e.route() && e.route()->code == "Connection") return RouteTried;
    if (e.kind() != ErrorKind::Db) return std::nullopt;
    if (e.message() == "Database operation failed") return ClientTried;
    if (e.message() == "Unsupported SSL mode") return UnknownMode;
    if (e.message().rfind("Unencrypted connections require", 0) == 0) return Transport;
    return std::nullopt;
  };
  // A numeric form of 127.0.0.1 that the transport rule does not take for a
  // loopback literal: the attempt still ends at once on a closed port.
  const std::string loopback = "127.0.0.1", disguised = "2130706433";
  struct Place {
    std::string name, host;
    std::optional<std::string> proxy_host;  // a SOCKS5 proxy, else direct
  };
  const std::vector<Place> places = {
      {"direct", loopback, std::nullopt},
      {"direct, host not written as loopback", disguised, std::nullopt},
      {"proxy", loopback, loopback},
      {"proxy not written as loopback", loopback, disguised},
      {"proxy, host not written as loopback", disguised, loopback},
  };
  struct Row {
    std::string text;
    std::vector<Outcome> outcomes;  // one per place
  };
  // Each row gives one outcome per place. For example, "disable" to the disguised host stops at
  // the transport rule, while through the loopback proxy the route is tried and fails on its
  // closed port. verify-full through any proxy is refused by the relay rule, and unknown modes
  // through a proxy fail at the route first.
  const std::vector<Row> rows = {
      {"disable", {ClientTried, Transport, RouteTried, Transport, Transport}},
      {"prefer", {ClientTried, Transport, RouteTried, Transport, Transport}},
      {"require", {ClientTried, ClientTried, RouteTried, RouteTried, RouteTried}},
      {"verify-ca", {ClientTried, ClientTried, RouteTried, RouteTried, RouteTried}},
      {"verify-full", {ClientTried, ClientTried, RelayUnsupported, RelayUnsupported, RelayUnsupported}},
      {"allow", {UnknownMode, UnknownMode, RouteTried, RouteTried, RouteTried}},
      {"Prefer", {UnknownMode, UnknownMode, RouteTried, RouteTried, RouteTried}},
      {"", {UnknownMode, UnknownMode, RouteTried, RouteTried, RouteTried}},
  };
  TestApp t;
  TempDir dir;
  const auto file = dir / "app.db";
  quarvel::testing::write_file(file, "");
  for (const auto& row : rows) {
    for (Kind kind : {Kind::Postgres, Kind::Mysql}) {
      for (std::size_t i = 0; i < places.size(); ++i) {
        const Place& place = places[i];
        SCOPED_TRACE(std::string(kind_name(kind)) + " '" + row.text + "' " + place.name);
        // The database port is closed, so a direct attempt fails at once instead of timing out.
        Profile p = server_profile("s", kind, place.host, closed_port(), row.text);
        if (place.proxy_host) {
          p.route = socks("");
          p.route.host = *place.proxy_host;
          // The proxy port is closed too, so any attempt through the route ends with a route
          // "Connection" failure.
          p.route.port = closed_port();
        }
        Error e = failure_of([&] { connect_session(t.app(), p, "pw", true); });
        EXPECT_EQ(outcome_of(e), row.outcomes[i]) << e.debug();
      }
    }
    // SQLite keeps whatever text it was given and never reads it.
    SCOPED_TRACE("sqlite '" + row.text + "'");
    Profile lite = sqlite_profile("lite", file.string());
    lite.ssl_mode = SslSetting(row.text);
    // The mode text survives a JSON round trip unchanged, including "" and "Prefer".
    EXPECT_EQ(profile_from_json(profile_to_json(lite)).ssl_mode.text(), row.text);
    // The SQLite open must succeed whatever mode text is set.
    EXPECT_NO_THROW(connect_session(t.app(), lite, "", true).close_hard());
  }
}

// A refused connection on loopback is reported as a generic Db failure, not as a time-out.
TEST(Sessions, ClosedPortIsADatabaseFailure) {
  TestApp t;
  for (Kind kind : {Kind::Postgres, Kind::Mysql}) {
    Error e = failure_of([&] {
      connect_session(t.app(), server_profile("s", kind, "127.0.0.1", closed_port()), "pw", true, quick());
    });
    EXPECT_EQ(e.kind(), ErrorKind::Db) << kind_name(kind);
    EXPECT_EQ(e.message(), "Database operation failed");
  }
}

// open_saved opens a SQLite profile read-only without any keychain read, since the password
// offered at save is never stored.
TEST(Sessions, SqliteReadOnlyAndWritable) {
  TestApp t;
  TempDir dir;
  const auto file = dir / "app.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((file).c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  connection_save(t.app(), sqlite_profile("lite", file.string()), "never stored", std::nullopt);

  auto ro = open_saved(t.app(), "lite");
  EXPECT_EQ(ro.kind(), Kind::Sqlite);
  EXPECT_EQ(t.keychain().reads, 0);
  EXPECT_EQ(ro.server_version(), "3.46.0");
  EXPECT_EQ(ro.schemas(), std::vector<std::string>{"main"});
  // Inserts, DDL and deletes on the read-only session all fail as Db errors.
  for (const char* write : {"INSERT INTO t VALUES (2)", "CREATE TABLE u(y)", "DELETE FROM t"}) {
    Error e = failure_of([&] { ro.as_sqlite()->execute(write); });
    EXPECT_EQ(e.kind(), ErrorKind::Db) << write;
    EXPECT_EQ(e.message(), "Database operation failed");
  }
  // Even with query_only switched back off, the file itself is read-only.
  ro.as_sqlite()->execute("PRAGMA query_only = OFF");
  EXPECT_EQ(failure_of([&] { ro.as_sqlite()->execute("INSERT INTO t VALUES (2)"); }).kind(), ErrorKind::Db);

  // With read_only false the same file accepts writes, and query results come back as strings.
  auto rw = connect_session(t.app(), sqlite_profile("lite", file.string()), "", false);
  rw.as_sqlite()->execute("INSERT INTO t VALUES (2)");
  EXPECT_EQ(rw.as_sqlite()->query("SELECT count(*) FROM t")[0][0], "2");
  rw.close_hard();
}

// A missing file, a "file:" URI with mode=rwc, an empty path and ":memory:" are all refused in
// both modes. Afterwards neither file exists, so the path is neither created nor read as a URI.
TEST(Sessions, SqliteNeverCreatesOrReinterpretsItsFile) {
  TestApp t;
  TempDir dir;
  const auto missing = dir / "missing.db";
  const std::string uri_target = (dir / "made.db").string();
  for (const std::string& path :
       {missing.string(), "file:" + uri_target + "?mode=rwc", std::string(), std::string(":memory:")}) {
    for (bool read_only : {true, false}) {
      Error e = failure_of([&] { connect_session(t.app(), sqlite_profile("x", path), "", read_only); });
      EXPECT_EQ(e.kind(), ErrorKind::Db) << path;
      EXPECT_EQ(e.message(), "Database operation failed") << path;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(std::filesystem::exists(uri_target));
}
