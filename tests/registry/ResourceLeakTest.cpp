// No descriptor or thread outlives the registry suites, and the count that
// says so sees a leaked pipe or thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/ResourceLeakCheck.h"

namespace {

::testing::Environment* const kResources =
    ::testing::AddGlobalTestEnvironment(zel::test::NewLibraryResourceLeakEnvironment());

}  // namespace

TEST(ResourceCountTest, SeesADescriptorAndAThreadUntilTheyGo) {
  using zel::test::ResourceCount;
  // Baseline for every later comparison; only differences from it are checked.
  ResourceCount before = ResourceCount::Now();
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  // Blocks on the condition variable until done is set, so the thread is still alive at the second
  // count.
  std::thread worker([&]() {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&]() { return done; });
  });
  ResourceCount during = ResourceCount::Now();
  EXPECT_EQ(before.threads + 1, during.threads);
  // A pipe adds two descriptors, its read and write ends.
  EXPECT_EQ(2u, during.NewDescriptors(before, nullptr).size());
  EXPECT_NE(std::string::npos, during.NewDescriptors(before, nullptr).at(0).find("pipe:"));
  {
    // Setting done under the mutex keeps the worker from missing it between checking the predicate
    // and sleeping.
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  released.notify_all();
  worker.join();
  close(ends[0]);
  close(ends[1]);
  // After the join and both closes, the counts must be back at the baseline.
  ResourceCount after = ResourceCount::Now();
  EXPECT_EQ(before.threads, after.threads);
  EXPECT_TRUE(after.NewDescriptors(before, nullptr).empty());
}
