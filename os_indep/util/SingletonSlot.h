#ifndef ZEL_OS_INDEP_UTIL_SINGLETONSLOT_H
#define ZEL_OS_INDEP_UTIL_SINGLETONSLOT_H

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>
#include <vector>

#include "os_indep/util/SingletonDestroyerManager.h"

// The per-class part of a process-wide singleton: its init mutex and a weak
// reference. The only strong reference lives in the SingletonDestroyerManager,
// so the manager alone decides the order of destruction at unload.
//
// Obtain one with Instance(): it is allocated once and never freed, because
// singletons may be asked for from other static destructors at process exit.
//
// Every command reaches several singletons, so once one exists it is reached
// without the init mutex: the weak reference is published through an atomic
// pointer to an object that is never changed afterwards (locking a weak_ptr
// that nobody writes is safe from any thread). A new instance gets a new
// published reference; the old ones stay with the slot, which is never
// freed, because a reader may still be using them. When the manager has
// released the instance (teardown), the published reference no longer
// locks and the caller falls back to the mutex path, which behaves exactly as
// before: Get throws 1221 through SetDoomed, Peek gives an empty pointer.
template <class T>
class SingletonSlot {
 public:
  static SingletonSlot& Instance() {
    static SingletonSlot* slot = new SingletonSlot();
    return *slot;
  }

  // Returns the live instance, creating it with make() (test, lock, test again,
  // create) and registering it for teardown. Throws 1221 during teardown.
  template <class Make>
  boost::shared_ptr<T> Get(Make make) {
    boost::shared_ptr<T> current = PeekPublished();
    if (current) {
      return current;
    }
    boost::lock_guard<boost::mutex> lock(initMutex);
    current = instance.lock();
    if (!current) {
      current = make();
      SingletonDestroyerManager::Get().SetDoomed(current);
      instance = current;
      Publish(current);
    }
    return current;
  }

  // The live instance or an empty pointer; never creates one.
  boost::shared_ptr<T> Peek() {
    boost::shared_ptr<T> current = PeekPublished();
    if (current) {
      return current;
    }
    boost::lock_guard<boost::mutex> lock(initMutex);
    return instance.lock();
  }

 private:
  SingletonSlot() = default;

  boost::shared_ptr<T> PeekPublished() const {
    const boost::weak_ptr<T>* reference = published.load(std::memory_order_acquire);
    return reference != nullptr ? reference->lock() : boost::shared_ptr<T>();
  }

  // Requires initMutex.
  void Publish(const boost::shared_ptr<T>& current) {
    references.push_back(new boost::weak_ptr<T>(current));
    published.store(references.back(), std::memory_order_release);
  }

  boost::mutex initMutex;
  boost::weak_ptr<T> instance;
  std::atomic<const boost::weak_ptr<T>*> published{nullptr};
  // Every reference ever published (normally one); owned by the slot.
  std::vector<const boost::weak_ptr<T>*> references;
};

#endif
