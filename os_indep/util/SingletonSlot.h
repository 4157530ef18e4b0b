#ifndef ZEL_OS_INDEP_UTIL_SINGLETONSLOT_H
#define ZEL_OS_INDEP_UTIL_SINGLETONSLOT_H

#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include "os_indep/util/SingletonDestroyerManager.h"

// The per-class part of a process-wide singleton: its init mutex and a weak
// reference. The only strong reference lives in the SingletonDestroyerManager,
// so the manager alone decides the order of destruction at unload.
//
// Obtain one with Instance(): it is allocated once and never freed, because
// singletons may be asked for from other static destructors at process exit.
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
    boost::lock_guard<boost::mutex> lock(initMutex);
    boost::shared_ptr<T> current = instance.lock();
    if (!current) {
      current = make();
      SingletonDestroyerManager::Get().SetDoomed(current);
      instance = current;
    }
    return current;
  }

  // The live instance or an empty pointer; never creates one.
  boost::shared_ptr<T> Peek() {
    boost::lock_guard<boost::mutex> lock(initMutex);
    return instance.lock();
  }

 private:
  SingletonSlot() = default;
  boost::mutex initMutex;
  boost::weak_ptr<T> instance;
};

#endif
