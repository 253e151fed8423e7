// Whole writes through descriptors that take fewer bytes than they are given:
// a pipe whose writes signals cut short, a non-blocking socket drained a few
// bytes at a time, and a pipe whose reader has gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "posix/fd.hpp"
#include "tunnel/askpass.hpp"

using namespace quarvel;

namespace {

// Many copies of the askpass script: more than any pipe or socket buffer
// holds, so the writer has to come back for the rest.
std::string payload(std::size_t at_least) {
  std::string out;
  for (int i = 0; out.size() < at_least; ++i) out += std::to_string(i) + std::string(tunnel::kAskpassScript);
  return out;
}

// Reads `fd` to its end, at most `step` bytes at a time.
std::string drain(int fd, std::size_t step, const std::function<void()>& between = {}) {
  std::string got;
  char buffer[64];
  for (;;) {
    ssize_t n = ::read(fd, buffer, std::min(step, sizeof buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return got;
    got.append(buffer, std::size_t(n));
    if (between) between();
  }
}

void on_signal(int) {}

}  // namespace

TEST(PosixWrite, ResumesWritesThatSignalsCutShort) {
  // No SA_RESTART: a signal ends a blocking write early, with what it wrote
  // so far (a short write) or nothing (EINTR).
  struct sigaction action = {}, old = {};
  action.sa_handler = on_signal;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix::Fd read_end(fds[0]), write_end(fds[1]);

  const std::string sent = payload(1 << 20);
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread writer([&] {
    ok = posix::write_all(write_end.get(), sent);
    write_end.reset();
    done = true;
  });
  const pthread_t target = writer.native_handle();
  int reads = 0;
  std::string got = drain(read_end.get(), 61, [&] {
    if (++reads % 8 == 0 && !done) ::pthread_kill(target, SIGUSR1);
  });
  writer.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "the bytes arrived out of order or twice";
}

TEST(PosixWrite, WaitsWhileANonBlockingSocketIsFull) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  posix::Fd reader(fds[0]), writer(fds[1]);
  ASSERT_EQ(::fcntl(writer.get(), F_SETFL, O_NONBLOCK), 0);
  int small = 4096;
  ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

  const std::string sent = payload(512 << 10);
  std::string got;
  std::thread slow([&] { got = drain(reader.get(), 7); });
  EXPECT_TRUE(posix::write_all(writer.get(), sent));
  writer.reset();
  slow.join();
  EXPECT_TRUE(got == sent);
}

TEST(PosixWrite, AGoneReaderIsAFailureNotASignal) {
  // The default action of SIGPIPE would end this test's process.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix::Fd write_end(fds[1]);
  ::close(fds[0]);
  errno = 0;
  EXPECT_FALSE(posix::write_all(write_end.get(), tunnel::kAskpassScript));
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(posix::write_some(write_end.get(), posix::as_bytes("x")), -1);
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}
