// The child-process helper against real programs.
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stop_token>
#include <thread>

#include "temp_dir.hpp"

using namespace quarvel;
using quarvel::testing::TempDir;

namespace {
platform::process::Options shell(const std::string& script) {
  platform::process::Options o;
  o.program = "sh";
  o.args = {"-c", script};
  return o;
}
}  // namespace

TEST(Process, CapturesBothStreamsFeedsInputAndReportsTheExit) {
  TempDir dir;
  auto o = shell("pwd; cat; echo oops >&2; exit 3");
  o.cwd = dir.path();
  platform::process::RunOptions r;
  r.input = std::string(200000, 'x');  // larger than a pipe buffer
  auto out = platform::process::run(o, r);
  EXPECT_EQ(out.status.code, 3);
  EXPECT_FALSE(out.status.success());
  EXPECT_EQ(out.out, dir.path().string() + "\n" + *r.input);
  EXPECT_EQ(out.err, "oops\n");
  EXPECT_FALSE(out.timed_out);
}

TEST(Process, TimeLimitStopsTheWholeGroup) {
  TempDir dir;
  // The grandchild would outlive a kill of the shell alone and keep the pipe open.
  auto o = shell("(sleep 30; touch '" + (dir / "late").string() + "') & echo started; wait");
  platform::process::RunOptions r;
  // Long enough for the shell to start and echo on a loaded machine.
  r.timeout = std::chrono::seconds(2);
  auto start = std::chrono::steady_clock::now();
  auto out = platform::process::run(o, r);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.out, "started\n");
  EXPECT_EQ(out.status.signal, SIGTERM);
  // Well short of the 30 seconds the grandchild would have held the pipe.
  EXPECT_LT(took, std::chrono::seconds(20));
}

// A stop asked for while the program runs, with its output open or already
// closed, stops the whole group and says so; without one it runs to its end.
TEST(Process, StopTokenStopsTheWholeGroup) {
  for (std::string script : {"(sleep 30) & echo started; wait", "exec >&-; sleep 30"}) {
    std::stop_source stop;
    platform::process::RunOptions r;
    r.stop = stop.get_token();
    auto o = shell(script);
    o.err = platform::process::Stream::Null;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop.request_stop();
    });
    auto out = platform::process::run(o, r);
    stopper.join();
    EXPECT_TRUE(out.stopped) << script;
    EXPECT_FALSE(out.timed_out) << script;
    EXPECT_EQ(out.status.signal, SIGTERM) << script;
  }
  std::stop_source unused;
  platform::process::RunOptions r;
  r.stop = unused.get_token();
  auto out = platform::process::run(shell("echo done"), r);
  EXPECT_FALSE(out.stopped);
  EXPECT_EQ(out.out, "done\n");
  EXPECT_TRUE(out.status.success());
}

TEST(Process, ChildGetsOnlyItsStandardStreams) {
  // A descriptor some library left without close-on-exec must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  ASSERT_EQ(::fcntl(leaked, F_GETFD) & FD_CLOEXEC, 0);
  auto out = platform::process::run(shell("ls /proc/self/fd"));
  ::close(leaked);
  // The listing shows 0-2 and the descriptor ls opened for the directory itself.
  EXPECT_EQ(out.out, "0\n1\n2\n3\n");
}

TEST(Process, EnvironmentEditsAndStartFailures) {
  ::setenv("QUARVEL_T_DROP_A", "1", 1);
  ::setenv("QUARVEL_T_KEEP", "2", 1);
  auto o = shell("env | grep ^QUARVEL_T_ | sort");
  o.env.remove = {"QUARVEL_T_DROP*"};
  o.env.set = {{"QUARVEL_T_KEEP", "3"}, {"QUARVEL_T_NEW", "4"}};
  EXPECT_EQ(platform::process::run(o).out, "QUARVEL_T_KEEP=3\nQUARVEL_T_NEW=4\n");
  ::unsetenv("QUARVEL_T_DROP_A");
  ::unsetenv("QUARVEL_T_KEEP");

  platform::process::Options missing;
  missing.program = "quarvel-no-such-program";
  try {
    platform::process::run(missing);
    FAIL() << "started a missing program";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

TEST(Process, DroppedChildIsStoppedAndReaped) {
  pid_t pid;
  {
    auto o = shell("exec sleep 30");
    auto child = platform::process::Child::spawn(o);
    pid = child.pid();
    EXPECT_FALSE(child.try_wait().has_value());
  }
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: no such process any more
}
