// A raised stop token ends the waits of the threads that own it (and of the
// request workers they start), and of no other thread.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "os_indep/device/RequestPool.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/StopToken.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A socket that never becomes readable while the test runs.
struct QuietSocket {
  int fds[2] = {-1, -1};
  QuietSocket() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds)); }
  ~QuietSocket() {
    close(fds[0]);
    close(fds[1]);
  }
};

TEST(StopTokenTest, RaisingEndsTheOwnersWaitsAndTheirWorkersButNotOthers) {
  QuietSocket quiet;
  auto stop = std::make_shared<StopToken>();
  std::atomic<int> ownerResult{-1};
  std::atomic<int> workerResult{-1};
  std::atomic<bool> ownerSlept{true};
  Clock::time_point start = Clock::now();
  std::thread owner([&]() {
    StopToken::Scope scope(stop);
    RequestPool pool;
    pool.Queue([&]() { workerResult = Platform::PollOne(quiet.fds[0], POLLIN, 30000); });
    ownerResult = Platform::PollOne(quiet.fds[0], POLLIN, 30000);
    ownerSlept = StopToken::SleepFor(std::chrono::seconds(30));
    pool.JoinAll();
  });
  stop->Raise();
  owner.join();
  EXPECT_LT(MillisSince(start), 2000);
  EXPECT_EQ(0, ownerResult.load());
  EXPECT_EQ(0, workerResult.load());
  EXPECT_FALSE(ownerSlept.load());
  // A thread without the token waits out its time as before.
  EXPECT_EQ(nullptr, StopToken::Current());
  start = Clock::now();
  EXPECT_EQ(0, Platform::PollOne(quiet.fds[0], POLLIN, 50));
  EXPECT_GE(MillisSince(start), 45);
}

TEST(StopTokenTest, ScopesNestAndRestoreTheOuterToken) {
  auto outer = std::make_shared<StopToken>();
  auto inner = std::make_shared<StopToken>();
  {
    StopToken::Scope outerScope(outer);
    {
      StopToken::Scope innerScope(inner);
      EXPECT_EQ(inner.get(), StopToken::Current());
      EXPECT_EQ(inner, StopToken::CurrentShared());
    }
    EXPECT_EQ(outer.get(), StopToken::Current());
    EXPECT_EQ(outer, StopToken::CurrentShared());
    inner->Raise();
    EXPECT_FALSE(StopToken::CurrentRaised());
  }
  EXPECT_EQ(nullptr, StopToken::Current());
  EXPECT_FALSE(StopToken::CurrentRaised());
}

}  // namespace
