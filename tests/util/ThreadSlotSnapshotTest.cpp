#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "os_indep/util/ThreadSlotSnapshot.h"

namespace {

// Both halves are written together: a reader that ever sees them differ, or
// a freed object (the sanitizer builds), has caught a snapshot replaced
// under its feet.
struct Pair {
  explicit Pair(long value) : first(value), second(value) {}
  ~Pair() { first = second = -1; }
  long first;
  long second;
};

bool Whole(const Pair* pair, long atLeast) {
  return pair != nullptr && pair->first == pair->second && pair->first >= atLeast;
}

// Long-lived readers, nested readers, and short-lived threads that take a
// slot, read and end (so slots are handed on) while a writer replaces the
// snapshot again and again.
TEST(ThreadSlotSnapshotTest, ReadersSeeWholeSnapshotsWhileAWriterReplacesThem) {
  ThreadSlotSnapshot<Pair> snapshot;
  {
    ThreadSlotSnapshot<Pair>::Reader reader(snapshot);
    EXPECT_EQ(nullptr, reader.Get());
  }
  snapshot.Publish(std::unique_ptr<const Pair>(new Pair(0)));

  constexpr int kPublications = 2000;
  std::atomic<bool> writing{true};
  std::atomic<long> torn{0};
  std::atomic<long> reads{0};
  std::atomic<int> started{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      long last = 0;
      started.fetch_add(1);
      while (writing.load()) {
        ThreadSlotSnapshot<Pair>::Reader outer(snapshot);
        const Pair* pair = outer.Get();
        {
          ThreadSlotSnapshot<Pair>::Reader inner(snapshot);
          if (!Whole(inner.Get(), last)) {
            torn.fetch_add(1);
          }
        }
        if (!Whole(pair, last)) {
          torn.fetch_add(1);
        } else {
          last = pair->first;
        }
        reads.fetch_add(1);
      }
    });
  }
  readers.emplace_back([&] {
    started.fetch_add(1);
    while (writing.load()) {
      std::thread passing([&] {
        ThreadSlotSnapshot<Pair>::Reader reader(snapshot);
        if (!Whole(reader.Get(), 0)) {
          torn.fetch_add(1);
        }
        reads.fetch_add(1);
      });
      passing.join();
    }
  });
  // Replacements start once every reader runs and go on (bounded) until the
  // readers have read often enough to overlap many of them.
  for (int wait = 0; started.load() < 3 && wait < 100000; ++wait) {
    std::this_thread::yield();
  }
  long value = 0;
  while (value < kPublications || (reads.load() < 3000 && value < 50 * kPublications)) {
    ++value;
    std::unique_ptr<const Pair> old = snapshot.Publish(std::unique_ptr<const Pair>(new Pair(value)));
    ASSERT_NE(nullptr, old);
    EXPECT_EQ(value - 1, old->first);
  }
  writing.store(false);
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(0, torn.load());
  EXPECT_GT(reads.load(), 0);
  ThreadSlotSnapshot<Pair>::Reader reader(snapshot);
  EXPECT_EQ(value, reader.Get()->first);
}

}  // namespace
