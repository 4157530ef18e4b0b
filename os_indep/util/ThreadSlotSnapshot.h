#ifndef ZEL_OS_INDEP_UTIL_THREADSLOTSNAPSHOT_H
#define ZEL_OS_INDEP_UTIL_THREADSLOTSNAPSHOT_H

#include <atomic>
#include <memory>

#include "os_indep/util/ThreadReaderSlots.h"

// An immutable object that readers use without a lock, an atomic
// read-modify-write or a fence while a writer may replace it (see
// ThreadReaderSlots): for what every command reads. A writer swaps the
// pointer and waits for the read sections already running before it hands
// the old object back. Writers must be serialised by their caller and must
// not hold a Reader themselves; readers never wait.
template <class T>
class ThreadSlotSnapshot {
 public:
  ThreadSlotSnapshot() = default;
  ThreadSlotSnapshot(const ThreadSlotSnapshot&) = delete;
  ThreadSlotSnapshot& operator=(const ThreadSlotSnapshot&) = delete;
  ~ThreadSlotSnapshot() { delete current.load(); }

  // Holds the snapshot current at its creation (or none) until it ends.
  class Reader {
   public:
    explicit Reader(const ThreadSlotSnapshot& owner)
        : slot(ThreadReaderSlots::Enter()), snapshot(owner.current.load(std::memory_order_acquire)) {}
    ~Reader() { ThreadReaderSlots::Leave(slot); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const T* Get() const { return snapshot; }

   private:
    ThreadReaderSlots::Slot* slot;
    const T* snapshot;
  };

  // Replaces the snapshot (null for none) and returns the old one once no
  // reader can still see it. Should that be unknowable (see Synchronize),
  // the old one is kept for good and none is returned.
  std::unique_ptr<const T> Publish(std::unique_ptr<const T> next) {
    const T* old = current.exchange(next.release(), std::memory_order_acq_rel);
    if (!ThreadReaderSlots::Synchronize()) {
      return nullptr;
    }
    return std::unique_ptr<const T>(old);
  }

 private:
  std::atomic<const T*> current{nullptr};
};

#endif
