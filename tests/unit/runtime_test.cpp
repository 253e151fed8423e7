/*
 * Exercises Runtime's blocking pool and its I/O context. Threads start only when work is posted,
 * and the pool grows to Runtime::kBlockingThreads while the rest of the work queues. stop() runs
 * everything queued, including work posted by running work, and handlers posted to io() run with
 * no further call. Gate holds pool threads inside a task so the test can count how many run at
 * once.
 */
#include "framework/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace quarvel;

namespace {

// Generous: only a pool that never runs the work gets near it.
constexpr auto kWaitLimit = std::chrono::seconds(30);

// Counts arrivals and holds every arrival until opened.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  unsigned arrived = 0;
  unsigned finished = 0;
  bool open = false;

  // Counts the arrival and wakes waiters before blocking, then waits for release. A timeout still
  // counts the task as finished, so a stuck pool ends the test instead of hanging it.
  void pass() {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    cv.wait_for(lock, kWaitLimit, [&] { return open; });
    ++finished;
    cv.notify_all();
  }
  bool wait_arrived(unsigned n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, kWaitLimit, [&] { return arrived >= n; });
  }
  bool wait_finished(unsigned n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, kWaitLimit, [&] { return finished >= n; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

}  // namespace

TEST(Runtime, StartsNoThreadUntilWorkArrives) {
  Runtime runtime;
  EXPECT_EQ(runtime.blocking_threads(), 0u);
  std::atomic<bool> ran{false};
  runtime.post_blocking([&] { ran = true; });
  runtime.stop();
  EXPECT_TRUE(ran);
  EXPECT_EQ(runtime.blocking_threads(), 1u);
}

TEST(Runtime, BlockedWorkRunsSideBySideUpToThePoolWidthAndTheRestWaits) {
  Runtime runtime;
  Gate gate;
  // Eight more tasks than threads: an unbounded pool would let all of them arrive, so an arrival
  // count equal to the width shows the eight are queued.
  const unsigned total = Runtime::kBlockingThreads + 8;
  for (unsigned i = 0; i < total; ++i) runtime.post_blocking([&] { gate.pass(); });
  // Every thread of the pool is held at once, so none of them ran in turn.
  ASSERT_TRUE(gate.wait_arrived(Runtime::kBlockingThreads));
  EXPECT_EQ(runtime.blocking_threads(), Runtime::kBlockingThreads);
  {
    std::lock_guard lock(gate.m);
    EXPECT_EQ(gate.arrived, Runtime::kBlockingThreads);
  }
  gate.release();
  EXPECT_TRUE(gate.wait_finished(total));
  EXPECT_EQ(runtime.blocking_threads(), Runtime::kBlockingThreads);
}

TEST(Runtime, StopRunsWhatIsQueuedIncludingWorkPostedByWork) {
  Runtime runtime;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i)
    runtime.post_blocking([&] {
      ++ran;
      runtime.post_blocking([&] { ++ran; });
    });
  runtime.stop();
  // Five outer tasks plus the five that each one posts while stop() drains.
  EXPECT_EQ(ran, 10);
  runtime.post_blocking([&] { ++ran; });  // after the drain nothing runs
  runtime.stop();
  EXPECT_EQ(ran, 10);
}

TEST(Runtime, IoThreadsRunHandlersOnceAsked) {
  Runtime runtime;
  std::mutex m;
  std::condition_variable cv;
  bool ran = false;
  asio::post(runtime.io(), [&] {
    std::lock_guard lock(m);
    ran = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, kWaitLimit, [&] { return ran; }));
}
