/*
 * Checks the outward forms of Error: the JSON each error turns into, the kind and fixed message
 * picked from a SQLSTATE or an errno, and the display and debug texts. Each case builds an Error
 * through one of its factories. It then compares the dumped or rendered text exactly, so key order
 * and spelling are under test as well as content.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>

using namespace quarvel;

TEST(ErrorJson, MembersAndKinds) {
  struct Case {
    Error error;
    std::string expected;
  };
  // The key's fields go out as id, host, port and fingerprints, in that order.
  HostKey key{"quarvel-host-key-abc123", "db.example", 22, {"SHA256:AAA", "SHA256:BBB"}};
  // Plain kinds carry kind and message only; route failures add a code, and a hostKey only when a
  // key is attached.
  std::vector<Case> cases = {
      {Error::io("boom"), R"({"kind":"Io","message":"boom"})"},
      {Error::not_found("Connection profile not found"),
       R"({"kind":"NotFound","message":"Connection profile not found"})"},
      {Error::git("no"), R"({"kind":"Git","message":"no"})"},
      {route::failure("Timeout", "SSH connection timed out"),
       R"({"code":"Timeout","kind":"Route","message":"SSH connection timed out"})"},
      {Error(RouteError{"HostKeyUnknown", "SSH host key is not trusted", key}),
       R"({"code":"HostKeyUnknown","hostKey":{"id":"quarvel-host-key-abc123","host":"db.example","port":22,"fingerprints":["SHA256:AAA","SHA256:BBB"]},"kind":"Route","message":"SSH host key is not trusted"})"},
  };
  // The expected top-level keys run alphabetically while the nested hostKey keeps its own order,
  // so one comparison pins both orders.
  for (const auto& c : cases) EXPECT_EQ(c.error.to_json().dump(), c.expected);
}

TEST(ErrorJson, HostKeyKeepsItsOwnFieldOrderWhenWrittenAlone) {
  HostKey key{"quarvel-host-key-abc123", "h", 2222, {"SHA256:x"}};
  // Written alone, the key still follows id, host, port, fingerprints rather than an alphabetical
  // order.
  EXPECT_EQ(host_key_json(key).dump(),
            R"({"id":"quarvel-host-key-abc123","host":"h","port":2222,"fingerprints":["SHA256:x"]})");
}

TEST(ErrorConversions, SqlStateChoosesOneOfFourMessages) {
  struct Case {
    std::string sqlstate;
    ErrorKind kind;
    std::string message;
  };
  // Only the listed 28xxx codes give Auth and 57014 gives Timeout; any other code, an empty one
  // included, falls to Db, and the SQLSTATE never appears in the message.
  for (const auto& c : std::vector<Case>{
           {"28P01", ErrorKind::Auth, "Database authentication failed"},
           {"28000", ErrorKind::Auth, "Database authentication failed"},
           {"57014", ErrorKind::Timeout, "Database query timed out"},
           {"42P01", ErrorKind::Db, "Database operation failed"},
           {"", ErrorKind::Db, "Database operation failed"},
       }) {
    Error e = Error::from_sqlstate(c.sqlstate);
    EXPECT_EQ(e.kind(), c.kind) << c.sqlstate;
    EXPECT_EQ(e.message(), c.message) << c.sqlstate;
  }
  EXPECT_EQ(Error::pool_timeout().message(), "Database connection timed out");
}

// The expected texts take the system's strerror wording and assume a platform where ENOENT is 2
// and EACCES is 13.
TEST(ErrorConversions, OsErrorsKeepTheSystemText) {
  Error missing = Error::from_errno(ENOENT);
  EXPECT_EQ(missing.kind(), ErrorKind::NotFound);
  EXPECT_EQ(missing.message(), "No such file or directory (os error 2)");
  Error denied = Error::from_errno(EACCES);
  EXPECT_EQ(denied.kind(), ErrorKind::Io);
  EXPECT_EQ(denied.message(), "Permission denied (os error 13)");
}

TEST(ErrorText, DisplayIsTheMessageAloneAndDebugNamesTheKind) {
  Error r = route::failure("Connection", "Route connection failed");
  EXPECT_EQ(r.display(), "Route connection failed");
  // debug() names the kind and every field, with host_key: None when no key is attached.
  EXPECT_EQ(
      r.debug(),
      R"(Route(RouteError { code: "Connection", message: "Route connection failed", host_key: None }))");
  EXPECT_EQ(Error::db("x").debug(), R"(Db("x"))");
  // A system error on the route is hidden behind the generic route message rather than its system
  // text.
  EXPECT_EQ(route::io_error(std::make_error_code(std::errc::address_in_use)).message(),
            "Route connection failed");
}
