#ifndef ZEL_OS_INDEP_UTIL_THREADREADERSLOTS_H
#define ZEL_OS_INDEP_UTIL_THREADREADERSLOTS_H

#include <atomic>
#include <cstdint>

// Read sections that cost their reader no atomic read-modify-write and no
// memory fence, for objects read on every command and replaced rarely.
//
// Each thread marks its own slot (a plain store: odd inside a section, even
// outside); a writer that has swapped the object out makes every running
// thread of the process pass a full memory barrier (membarrier(2), private
// expedited) and then waits only for the slots that were inside a section.
// Where the kernel does not offer that, readers fence after marking instead.
// Slots are never freed: a thread's slot is handed to a later thread once it
// ends, so there are never more than the most threads that ever read at once.
// Readers never wait; a writer waits only for sections already running.
//
// Sections nest on a thread. Synchronize must not be called from inside a
// section of its own thread (it would wait for itself).
class ThreadReaderSlots {
 public:
  struct alignas(64) Slot {
    std::atomic<uint64_t> sequence{0};  // odd while the owner is inside a section
    std::atomic<bool> taken{false};
    unsigned depth = 0;  // nesting, the owner's only
    Slot* next = nullptr;
  };

  // Null when the thread is ending and has given its slot back already (or
  // no slot could be allocated): the section is then counted in a shared
  // counter instead. Neither throws.
  static Slot* Enter() noexcept;
  static void Leave(Slot* slot) noexcept;
  // Returns once every section that had begun before the call has ended;
  // false when that cannot be known (the barrier failed), and what was
  // replaced must then be kept.
  static bool Synchronize();
};

#endif
