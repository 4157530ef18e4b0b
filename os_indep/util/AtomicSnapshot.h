#ifndef ZEL_OS_INDEP_UTIL_ATOMICSNAPSHOT_H
#define ZEL_OS_INDEP_UTIL_ATOMICSNAPSHOT_H

#include <atomic>
#include <memory>
#include <thread>

// An immutable object that readers use without a lock while a writer may
// replace it. Readers announce themselves in one of two counters chosen by
// the current epoch; a writer swaps the pointer, moves the epoch on and waits
// until the counter of the old epoch drains before it frees the old object.
// Writers must be serialised by their caller; a writer waits only for
// readers that were already inside (a lookup of a few hundred nanoseconds),
// readers never wait.
template <class T>
class AtomicSnapshot {
 public:
  AtomicSnapshot() = default;
  AtomicSnapshot(const AtomicSnapshot&) = delete;
  AtomicSnapshot& operator=(const AtomicSnapshot&) = delete;
  ~AtomicSnapshot() { delete current.load(); }

  // Holds the snapshot current at its creation (or none) until it ends.
  class Reader {
   public:
    explicit Reader(const AtomicSnapshot& owner) : owner(owner) {
      for (;;) {
        unsigned epoch = owner.epoch.load();
        slot = epoch & 1U;
        owner.readers[slot].fetch_add(1);
        if (owner.epoch.load() == epoch) {
          break;
        }
        // A writer moved on meanwhile: register again under the new epoch.
        owner.readers[slot].fetch_sub(1);
      }
      snapshot = owner.current.load();
    }
    ~Reader() { owner.readers[slot].fetch_sub(1); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const T* Get() const { return snapshot; }

   private:
    const AtomicSnapshot& owner;
    unsigned slot = 0;
    const T* snapshot = nullptr;
  };

  // Replaces the snapshot (null for none) and returns the old one once no
  // reader can still see it (the caller may free it where that suits it,
  // e.g. after releasing its own lock).
  std::unique_ptr<const T> Publish(std::unique_ptr<const T> next) {
    const T* old = current.exchange(next.release());
    unsigned epoch = this->epoch.fetch_add(1);
    while (readers[epoch & 1U].load() != 0) {
      std::this_thread::yield();
    }
    return std::unique_ptr<const T>(old);
  }

 private:
  std::atomic<const T*> current{nullptr};
  mutable std::atomic<unsigned> epoch{0};
  mutable std::atomic<int> readers[2] = {{0}, {0}};
};

#endif
