#include "os_indep/util/ThreadReaderSlots.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define ZEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_THREAD_SANITIZER 1
#endif
#endif
#ifndef ZEL_THREAD_SANITIZER
#define ZEL_THREAD_SANITIZER 0
#endif

namespace {

using Slot = ThreadReaderSlots::Slot;

struct Shared {
  std::atomic<Slot*> head{nullptr};
  // Sections of threads that are ending (after their slot went back).
  std::atomic<int> lateReaders{0};
  // Readers fence after marking unless the writer can make them fence.
  std::atomic<bool> readersFence{true};
};

// Never destroyed: threads may read while statics are torn down.
Shared& Common() {
  static Shared* shared = new Shared();
  return *shared;
}

bool RegisterExpeditedBarrier() {
#if ZEL_THREAD_SANITIZER
  // The sanitizer does not see a barrier another thread was made to pass:
  // readers fence themselves, which it does see.
  return false;
#endif
  long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
    return false;
  }
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// Decided once, before any reader may leave out its fence.
bool ExpeditedBarrier() {
  static const bool registered = [] {
    bool done = RegisterExpeditedBarrier();
    if (done) {
      Common().readersFence.store(false);
    }
    return done;
  }();
  return registered;
}

thread_local Slot* threadSlot = nullptr;
thread_local bool threadEnded = false;

// Gives the thread's slot back when the thread ends.
struct SlotReturn {
  Slot* slot = nullptr;
  ~SlotReturn() {
    threadSlot = nullptr;
    threadEnded = true;
    if (slot != nullptr) {
      slot->taken.store(false, std::memory_order_release);
    }
  }
};
thread_local SlotReturn slotReturn;

Slot* TakeSlot() {
  ExpeditedBarrier();
  Shared& shared = Common();
  Slot* slot = nullptr;
  for (Slot* free = shared.head.load(std::memory_order_acquire); free != nullptr; free = free->next) {
    bool expected = false;
    if (!free->taken.load(std::memory_order_relaxed) &&
        free->taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      slot = free;
      break;
    }
  }
  if (slot == nullptr) {
    slot = new (std::nothrow) Slot();
    if (slot == nullptr) {
      return nullptr;  // out of memory: this section is counted instead
    }
    slot->taken.store(true, std::memory_order_relaxed);
    Slot* first = shared.head.load(std::memory_order_relaxed);
    do {
      slot->next = first;
    } while (
        !shared.head.compare_exchange_weak(first, slot, std::memory_order_release, std::memory_order_relaxed));
  }
  slotReturn.slot = slot;
  threadSlot = slot;
  return slot;
}

}  // namespace

ThreadReaderSlots::Slot* ThreadReaderSlots::Enter() noexcept {
  Slot* slot = threadSlot;
  if (slot == nullptr && !threadEnded) {
    slot = TakeSlot();
  }
  if (slot == nullptr) {
    // Counted, and the read-modify-write orders it like a fence.
    Common().lateReaders.fetch_add(1);
    return nullptr;
  }
  if (slot->depth++ == 0) {
    slot->sequence.store(slot->sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // The mark must be visible before the reader loads what it protects.
    if (Common().readersFence.load(std::memory_order_relaxed)) {
      std::atomic_thread_fence(std::memory_order_seq_cst);
    } else {
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
  }
  return slot;
}

void ThreadReaderSlots::Leave(Slot* slot) noexcept {
  if (slot == nullptr) {
    Common().lateReaders.fetch_sub(1, std::memory_order_release);
    return;
  }
  if (--slot->depth == 0) {
    // Release: what the section read is done before the writer may free it.
    slot->sequence.store(slot->sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
}

bool ThreadReaderSlots::Synchronize() {
  Shared& shared = Common();
  bool barrierPassed = true;
  if (!ExpeditedBarrier()) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  } else if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0 &&
             (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0 ||
              syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)) {
    // Not expected once registered (a child after fork, perhaps): readers
    // fence from now on, but a section that began unfenced may not be
    // visible yet, so the caller must not free what it replaced.
    shared.readersFence.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    barrierPassed = false;
  }
  for (Slot* slot = shared.head.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
    uint64_t seen = slot->sequence.load(std::memory_order_acquire);
    if ((seen & 1U) == 0) {
      continue;
    }
    // Any change ends the section that was seen: a later one started after
    // the barrier and so reads only what replaced the old object.
    while (slot->sequence.load(std::memory_order_acquire) == seen) {
      std::this_thread::yield();
    }
  }
  while (shared.lateReaders.load(std::memory_order_acquire) != 0) {
    std::this_thread::yield();
  }
  return barrierPassed;
}
