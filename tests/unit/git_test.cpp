// git_show_head against real repositories made with the system's git.
#include "project/git.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "platform/process.hpp"
#include "temp_dir.hpp"

using namespace quarvel;
using namespace quarvel::project;
using quarvel::testing::TempDir;
using quarvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Runs the script with sh -c in cwd, with inherited GIT_* variables removed and a fixed author and
// committer, so commits work without any user git config. A non-zero exit fails the test and
// prints the script with its stderr.
void sh(const fs::path& cwd, const std::string& script) {
  platform::process::Options o;
  o.program = "sh";
  o.args = {"-c", script};
  o.cwd = cwd;
  o.env.remove = {"GIT_*"};
  o.env.set = {{"GIT_AUTHOR_NAME", "t"},
               {"GIT_AUTHOR_EMAIL", "t@example.com"},
               {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  platform::process::RunOptions limits;
  limits.timeout = std::chrono::seconds(30);
  auto out = platform::process::run(o, limits);
  ASSERT_TRUE(out.status.success()) << script << "\n" << out.err;
}

// Returns the message of the Git-kind Error that git_show_head throws. If nothing is thrown it
// returns "(no failure)", so the caller's EXPECT_EQ shows the unexpected success. Exceptions of
// other types propagate.
std::string git_message(const fs::path& p) {
  try {
    git::git_show_head(p);
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Git);
    return e.message();
  }
  return "(no failure)";
}

// Sets an environment variable for the life of the object.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> old;
  // Keeps the earlier value only when the variable was set. A variable set to an empty string is
  // restored as empty, not unset, because getenv returns non-null for it.
  ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

class GitHead : public ::testing::Test {
 protected:
  // The repository path contains a space. The commit holds CRLF text with no final newline, an
  // upper-case extension, a file later deleted, and a directory and file name with spaces. All of
  // them go into a single commit.
  void SetUp() override {
    repo = dir / "my repo";
    fs::create_directories(repo / "db");
    sh(repo, "git init -q .");
    write_file(repo / "db/schema.dbml", committed);
    write_file(repo / "db/Other.DBML", "Table b {}");
    write_file(repo / "db/gone.dbml", "Table gone {}");
    write_file(repo / "with space/my schema.dbml", "Table s {}\n");
    sh(repo, "git add -A && git commit -q -m one");
  }
  TempDir dir;
  fs::path repo;
  // Compared exactly, so any newline conversion or trimming by the read shows up as a failure.
  const std::string committed = "Table a {\r\n  id int\r\n}";  // CRLF, no final line break
};

}  // namespace

TEST_F(GitHead, CommittedTextByteForByte) {
  write_file(repo / "db/schema.dbml", "Table a { changed int }\n");  // modified, not committed
  fs::remove(repo / "db/gone.dbml");                                 // deleted from the working tree
  write_file(repo / "db/new.dbml", "Table n {}");                    // untracked
  struct Case {
    fs::path path;
    std::string text;
  };
  // Each tracked file must read as committed at HEAD whatever the working tree holds, including
  // the file deleted from disk above.
  for (const auto& c : std::vector<Case>{
           {repo / "db/schema.dbml", committed},
           {repo / "db/Other.DBML", "Table b {}"},
           {repo / "db/gone.dbml", "Table gone {}"},
           {repo / "with space/my schema.dbml", "Table s {}\n"},
       })
    EXPECT_EQ(git::git_show_head(c.path), c.text) << c.path;

  // An untracked file is absent from HEAD. The message names its path relative to the repository
  // root.
  EXPECT_EQ(git_message(repo / "db/new.dbml"),
            "HEAD に対象ファイルがありません: db/new.dbml（コミット済みか確認してください）");
}

// Cases: a wrong extension, a name that is only ".dbml", a file outside any repository, a
// repository with no commit, and a directory that does not exist. Each must give exactly its
// message.
TEST_F(GitHead, Refusals) {
  TempDir outside;
  write_file(outside / "schema.dbml", "x");
  TempDir empty_repo;
  sh(empty_repo.path(), "git init -q .");
  write_file(empty_repo / "db/schema.dbml", "x");
  struct Case {
    fs::path path;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {repo / "db/schema.sql", "比較できるのは .dbml ファイルだけです"},
           {repo / "db/.dbml", "比較できるのは .dbml ファイルだけです"},
           {outside / "schema.dbml", "対象ファイルは Git リポジトリ内にありません"},
           {empty_repo / "db/schema.dbml",
            "HEAD に対象ファイルがありません: db/schema.dbml（コミット済みか確認してください）"},
           {repo / "missing/schema.dbml",
            "ファイルのディレクトリを開けません: No such file or directory (os error 2)"},
       })
    EXPECT_EQ(git_message(c.path), c.message) << c.path;
}

TEST_F(GitHead, DirectoryThroughSymbolicLinkUsesItsRealLocation) {
  // The link lies outside the repository and points at its db directory. The read must still find
  // db/schema.dbml in the repository.
  fs::create_directory_symlink(repo / "db", dir / "link");
  EXPECT_EQ(git::git_show_head(dir / "link/schema.dbml"), committed);
}

// GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE point at a decoy repository with other content. The
// read must still return this repository's text, and the fsmonitor script must leave no "ran"
// file.
TEST_F(GitHead, IgnoresRedirectingEnvironmentAndRunsNoRepositoryPrograms) {
  // A second repository that GIT_DIR would point at, with other content.
  TempDir other;
  sh(other.path(),
     "git init -q . && printf 'Table decoy {}' > schema.dbml && mkdir db && cp schema.dbml db/ && git add -A "
     "&& git commit -q -m d");
  // An fsmonitor hook and a post-checkout style hook that would leave a mark.
  write_file(repo / "monitor.sh", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  // Making the script executable means its absence of a mark shows it was not invoked, not that it
  // could not run.
  fs::permissions(repo / "monitor.sh", fs::perms::owner_all);
  sh(repo, "git config core.fsmonitor \"$PWD/monitor.sh\" && git config core.hooksPath \"$PWD\"");
  ScopedEnv a("GIT_DIR", (other / ".git").string());
  ScopedEnv b("GIT_WORK_TREE", other.path().string());
  ScopedEnv c("GIT_INDEX_FILE", (other / ".git/index").string());
  EXPECT_EQ(git::git_show_head(repo / "db/schema.dbml"), committed);
  EXPECT_FALSE(fs::exists(repo / "ran"));
}

// PATH names only an empty directory, so no git can be found. The OS error is carried into the
// message.
TEST_F(GitHead, WithoutGitOnThePath) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().string());
  EXPECT_EQ(git_message(repo / "db/schema.dbml"),
            "git を実行できません。インストールを確認してください: No such file or directory (os error 2)");
}

TEST_F(GitHead, WhatGitIsGiven) {
  // A stand-in git that records its arguments, environment and input.
  TempDir bin;
  // The fake git logs one argument per line, where its stdin points, its sorted GIT_ variables,
  // and then "--". It exits 1, so only the first call, rev-parse --show-toplevel, happens and the
  // read reports the file as outside a repository. The expected log then shows the forced -c
  // settings, -C with the file's directory, stdin on /dev/null, and only two GIT_ variables. The
  // GIT_DIR, GIT_CONFIG_PARAMETERS and GIT_EXEC_PATH set below never reach it.
  write_file(bin / "git",
             "#!/bin/sh\n"
             "log='" +
                 (dir / "calls").string() +
                 "'\n"
                 "printf '%s\\n' \"$@\" >> \"$log\"\n"
                 "echo \"stdin=$(readlink /proc/self/fd/0)\" >> \"$log\"\n"
                 "env | grep '^GIT_' | sort >> \"$log\"\n"
                 "echo '--' >> \"$log\"\n"
                 "exit 1\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  // The fake comes first on PATH. /usr/bin:/bin keep printf, readlink, env, grep and sort
  // available to it.
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  ScopedEnv a("GIT_DIR", "/elsewhere/.git");
  ScopedEnv b("GIT_CONFIG_PARAMETERS", "'core.pager=evil'");
  ScopedEnv c("GIT_EXEC_PATH", "/elsewhere/libexec");
  EXPECT_EQ(git_message(repo / "db/schema.dbml"), "対象ファイルは Git リポジトリ内にありません");
  EXPECT_EQ(
      quarvel::testing::read_file(dir / "calls"),
      "--no-pager\n-c\ncore.fsmonitor=false\n-c\ncore.hooksPath=/dev/null\n-c\ncore.sshCommand=false\n-c\n"
      "protocol.allow=never\n-C\n" +
          (repo / "db").string() +
          "\nrev-parse\n--show-toplevel\n"
          "stdin=/dev/null\nGIT_NO_LAZY_FETCH=1\nGIT_TERMINAL_PROMPT=0\n--\n");
}

// The fake git starts sleep 60 in the background, writes its pid to git.child and waits. The read
// must fail with the 10-second limit, and that child must end as well.
TEST_F(GitHead, AGitThatNeverAnswersIsStoppedAtTheLimit) {
  // A stand-in git that hangs with a child of its own holding the pipe open.
  TempDir bin;
  write_file(bin / "git", "#!/bin/sh\nsleep 60 &\necho $! > \"$0.child\"\nwait\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  EXPECT_EQ(git_message(repo / "db/schema.dbml"), "git が 10 秒以内に終了しませんでした");
  // The whole group was stopped: the child that held the pipe is gone too.
  const std::string child =
      "/proc/" + std::to_string(std::stoi(quarvel::testing::read_file(bin / "git.child")));
  // No stat file means the process is gone. Otherwise the state field follows the closing
  // parenthesis of the command name, so ") Z" marks a zombie.
  auto gone = [&] {
    // Ended, or a zombie that nobody has reaped yet.
    std::ifstream stat(child + "/stat");
    std::string fields;
    return !std::getline(stat, fields) || fields.find(") Z") != std::string::npos;
  };
  // Polls every 20 ms for up to 30 seconds instead of checking once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!gone() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone());
}
