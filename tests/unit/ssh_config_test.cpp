// The SSH configuration walk: the line tokenizer, Include files and the alias
// listing, on configuration trees written into a temporary directory.
#include "tunnel/ssh_config.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

using namespace quarvel;
using quarvel::testing::failure_of;
using quarvel::testing::TempDir;
using quarvel::testing::write_file;
using Words = std::vector<std::string>;

// Tokenizer cases: `=` may join keyword and value, `#` ends the line even when glued to a word,
// quotes and backslash escapes group bytes, an empty quoted string is dropped, and U+3000 counts
// as whitespace.
TEST(SshConfig, LineWords) {
  struct Case {
    std::string line;
    Words words;
  };
  const std::vector<Case> cases = {
      {"Host alpha beta", {"Host", "alpha", "beta"}},
      {"HOST=alpha", {"HOST", "alpha"}},
      {"  Host\talpha # a comment", {"Host", "alpha"}},
      {"Host alpha#glued", {"Host", "alpha"}},
      {"Host \"two words\" 'single'", {"Host", "two words", "single"}},
      {"Host a\\ b \"q\\\"uote\"", {"Host", "a b", "q\"uote"}},
      {"Host \"\" x", {"Host", "x"}},              // an empty quoted string adds nothing
      {"Host\xE3\x80\x80wide", {"Host", "wide"}},  // U+3000 separates
      // Overlong forms of a quote and a space are bytes of the word.
      {"Host a\xC0\xA2"
       "b c\xE0\x80\xA0"
       "d",
       {"Host",
        "a\xC0\xA2"
        "b",
        "c\xE0\x80\xA0"
        "d"}},
      {"", {}},
  };
  // Each line must split into exactly the listed words; the streamed line labels a failing case.
  for (const auto& c : cases) EXPECT_EQ(tunnel::config_words(c.line), c.words) << c.line;
  // An unclosed double quote, an unclosed single quote and a trailing backslash must each throw
  // the same quoting error with route code Config.
  for (const std::string bad : {"Host \"open", "Host 'open", "Host trailing\\"}) {
    Error e = failure_of([&] { tunnel::config_words(bad); });
    EXPECT_EQ(e.message(), "Invalid SSH configuration quoting") << bad;
    ASSERT_TRUE(e.route());
    EXPECT_EQ(e.route()->code, "Config");
  }
}

TEST(SshConfig, AliasesFollowIncludesOnceAndComeBackSorted) {
  TempDir home;
  auto ssh = home.path() / ".ssh";
  // Expected result: names with `*` or `!` and the quoted name with a space are left out, the
  // duplicate "db" appears once, and a Host inside Match still counts. The self-include and the
  // a.conf/b.conf cycle must not loop, and an unmatched glob adds nothing.
  write_file(ssh / "config",
             "Host * *.wild !negated plain\r\n"
             "host=lower\n"
             "Host \"has space\" db # comment\n"
             "Include conf.d/*.conf ~/extra/home.conf\n"
             "Include config\n"  // includes itself
             "Include missing/*.conf\n"
             "Match host x\n"
             "  Host inside-match\n");
  // The Include in a.conf names "b.conf", which exists only in the ssh directory, so relative
  // Includes resolve against that directory rather than the including file's.
  write_file(ssh / "conf.d" / "a.conf", "Host Upper db\nInclude b.conf\n");
  write_file(ssh / "b.conf", "Host from-b\nInclude conf.d/a.conf\n");  // a cycle
  write_file(home.path() / "extra" / "home.conf", "Host from-home\n");
  // The order is byte-wise, which puts uppercase "Upper" before the lowercase names.
  EXPECT_EQ(tunnel::config_hosts(ssh / "config", ssh),
            (Words{"Upper", "db", "from-b", "from-home", "inside-match", "lower", "plain"}));

  // A missing top-level file gives an empty list, not an error.
  EXPECT_EQ(tunnel::config_hosts(home.path() / "absent", ssh), Words{});
}

TEST(SshConfig, WalkFailures) {
  TempDir home;
  auto ssh = home.path() / ".ssh";
  struct Case {
    std::string config;
    std::string message;
  };
  // 257 files (0 through 256) are enough to trip the Include count limit.
  for (int i = 0; i <= 256; ++i) write_file(ssh / "many" / (std::to_string(i) + ".conf"), "Host h\n");
  const std::vector<Case> cases = {
      {"Host \"open\n", "Invalid SSH configuration quoting"},
      {"Include [unclosed\n", "Invalid SSH Include pattern"},
      {"Include many/*.conf\n", "Too many SSH Include files"},
      {"Host ok\nInclude bad.conf\n", "Cannot read SSH config"},
  };
  // The 0xff byte makes bad.conf fail with a read error rather than a quoting error.
  write_file(ssh / "bad.conf", "Host \xff\n");  // not UTF-8
  for (const auto& c : cases) {
    // Each case overwrites the same config file, so the cases run one after another.
    write_file(ssh / "config", c.config);
    Error e = failure_of([&] { tunnel::config_hosts(ssh / "config", ssh); });
    EXPECT_EQ(e.message(), c.message) << c.config;
    ASSERT_TRUE(e.route());
    EXPECT_EQ(e.route()->code, "Config");
  }
  // A directory where the configuration should be cannot be read.
  std::filesystem::create_directories(ssh / "dir");
  EXPECT_EQ(failure_of([&] { tunnel::config_hosts(ssh / "dir", ssh); }).message(), "Cannot read SSH config");
}

TEST(SshConfig, HomeIsThePasswdEntryAndTildeExpansion) {
  const char* saved = std::getenv("HOME");
  std::string saved_home = saved ? saved : "";
  ::setenv("HOME", "/nowhere/else", 1);  // ssh ignores it, and so does the listing
  tunnel::set_test_home(std::nullopt);
  auto home = tunnel::home();
  ::setenv("HOME", saved_home.c_str(), 1);
  EXPECT_NE(home, std::filesystem::path("/nowhere/else"));
  EXPECT_TRUE(home.is_absolute());

  // Only a "~/" prefix expands; a bare "~", relative paths and the empty path come back unchanged.
  EXPECT_EQ(tunnel::expand_home("~/.ssh/known_hosts", "/h"), std::filesystem::path("/h/.ssh/known_hosts"));
  EXPECT_EQ(tunnel::expand_home("~", "/h"), std::filesystem::path("~"));
  EXPECT_EQ(tunnel::expand_home("rel/x", "/h"), std::filesystem::path("rel/x"));
  EXPECT_EQ(tunnel::expand_home("", "/h"), std::filesystem::path(""));

  // Test harnesses point ssh at a home of their own, files and all.
  TempDir test_home;
  tunnel::set_test_home(test_home.path());
  // With no config in the test home, the listing is empty and ssh is handed /dev/null as its
  // config file.
  EXPECT_EQ(tunnel::ssh_config_hosts(), Words{});
  auto options = tunnel::session_ssh_options();
  EXPECT_EQ(options.config_file, std::filesystem::path("/dev/null"));
  EXPECT_EQ(options.known_hosts, test_home.path() / ".ssh" / "known_hosts");
  write_file(test_home.path() / ".ssh" / "config", "Host mine\n");
  EXPECT_EQ(tunnel::ssh_config_hosts(), Words{"mine"});
  EXPECT_EQ(tunnel::session_ssh_options().config_file, test_home.path() / ".ssh" / "config");
  tunnel::set_test_home(std::nullopt);
  // Clearing the test home leaves config_file unset.
  EXPECT_FALSE(tunnel::session_ssh_options().config_file);
}
