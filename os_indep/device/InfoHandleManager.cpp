/*
 * Keeps caller-visible texts as heap copies keyed by integer handles, guarded by one mutex so that
 * registration, lookup and cleanup from different threads do not race on the map or the counter.
 * RegisterInfo hands out the next handle from a counter that wraps back to 1. GetInfo returns a
 * pointer into the stored buffer, which stays valid until CleanInfo erases that handle. Unknown
 * handles are thrown as the invalid-info-handle code.
 */
#include "os_indep/device/InfoHandleManager.h"

#include <boost/thread/lock_guard.hpp>
#include <cstring>

#include "include/ZelmarkDaq.h"
#include "os_indep/util/SingletonSlot.h"

boost::shared_ptr<InfoHandleManager> InfoHandleManager::GetInfoHandleManager() {
  return SingletonSlot<InfoHandleManager>::Instance().Get(
      []() { return boost::shared_ptr<InfoHandleManager>(new InfoHandleManager()); });
}

int InfoHandleManager::RegisterInfo(const std::string& text) {
  // The copy is made before the lock is taken, which keeps the locked section short; the extra
  // byte carries the terminating NUL so GetInfo can return a C string.
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  boost::lock_guard<boost::mutex> guard(lock);
  int handle = counter;
  // Handles are positive; 0 means "no info" to ZEL_CleanInfo.
  counter = counter == INT32_MAX ? 1 : counter + 1;
  infos[handle] = std::move(copy);
  return handle;
}

const char* InfoHandleManager::GetInfo(int infoHandle) {
  boost::lock_guard<boost::mutex> guard(lock);
  auto found = infos.find(infoHandle);
  if (found == infos.end()) {
    throw static_cast<int>(ZELE_INVALID_INFO_HANDLE);
  }
  return found->second.get();
}

void InfoHandleManager::CleanInfo(int infoHandle) {
  // Handle 0 is never handed out, so it is a no-op rather than an error.
  if (infoHandle == 0) {
    return;
  }
  // Declared before the guard so it is destroyed after the guard: the text is freed only once the
  // lock has been released.
  std::unique_ptr<char[]> freed;
  boost::lock_guard<boost::mutex> guard(lock);
  auto found = infos.find(infoHandle);
  if (found == infos.end()) {
    throw static_cast<int>(ZELE_INVALID_INFO_HANDLE);
  }
  freed = std::move(found->second);
  infos.erase(found);
}
