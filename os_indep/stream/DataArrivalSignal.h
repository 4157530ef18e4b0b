#ifndef ZEL_OS_INDEP_STREAM_DATAARRIVALSIGNAL_H
#define ZEL_OS_INDEP_STREAM_DATAARRIVALSIGNAL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Wakes a thread that waits for data another thread publishes through a
// lock-free queue. The publisher takes the lock and makes a system call only
// while someone waits; a waiter that keeps up never blocks. The fences order
// each side's flag against the queue's positions, so a publication is never
// missed by a waiter that checked just before it (the time-out bounds the
// wait anyway).
class DataArrivalSignal {
 public:
  // After publishing.
  void Notify() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (waiting.load(std::memory_order_relaxed)) {
      std::lock_guard<std::mutex> lock(mutex);
      condition.notify_all();
    }
  }
  // For a stop: wakes a waiter whatever it waits for.
  void WakeAll() {
    std::lock_guard<std::mutex> lock(mutex);
    condition.notify_all();
  }
  // Until ready() holds or the time-out passed.
  template <class Ready>
  void WaitFor(std::chrono::microseconds timeout, Ready ready) {
    std::unique_lock<std::mutex> lock(mutex);
    waiting.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    condition.wait_for(lock, timeout, ready);
    waiting.store(false, std::memory_order_relaxed);
  }

 private:
  std::mutex mutex;
  std::condition_variable condition;
  std::atomic<bool> waiting{false};
};

#endif
