#ifndef ZEL_OS_INDEP_CONFIG_MAPLOCK_H
#define ZEL_OS_INDEP_CONFIG_MAPLOCK_H

#include <condition_variable>
#include <mutex>

// The register map's lock. Unlike a mutex it may be released by a thread
// other than the one that took it: a load takes it on the caller's thread
// and hands it to the loader thread, which releases it when the map is
// complete, so lookups made meanwhile wait for the new map.
class MapLock {
 public:
  void Lock() {
    std::unique_lock<std::mutex> guard(mutex);
    released.wait(guard, [this] { return !held; });
    held = true;
  }
  void Unlock() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      held = false;
    }
    released.notify_one();
  }

  // Scoped hold; Release() gives up the duty to unlock (handed over).
  class Hold {
   public:
    explicit Hold(MapLock& lock) : lock(&lock) { lock.Lock(); }
    ~Hold() {
      if (lock != nullptr) {
        lock->Unlock();
      }
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void Release() { lock = nullptr; }

   private:
    MapLock* lock;
  };

 private:
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
};

#endif
