#ifndef ZEL_OS_INDEP_DEVICE_REQUEST_POOL_H
#define ZEL_OS_INDEP_DEVICE_REQUEST_POOL_H

#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "os_indep/util/StopToken.h"

// One worker thread per queued search, all joined before the request goes on.
// A worker takes on the stop token of the thread that queued it, so a stop
// of the reconnect thread also ends the waits of its searches.
class RequestPool {
 public:
  RequestPool() = default;
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;
  ~RequestPool() { JoinAll(); }

  // Runs work in a new thread, or inline (false) when no thread can be made.
  bool Queue(const std::function<void()>& work) {
    try {
      std::shared_ptr<StopToken> stop = StopToken::CurrentShared();
      threads.emplace_back([work, stop]() {
        StopToken::Scope stopScope(stop);
        work();
      });
      return true;
    } catch (const std::system_error&) {
      work();
      return false;
    }
  }
  void JoinAll() {
    for (std::thread& thread : threads) {
      if (thread.joinable()) {
        thread.join();
      }
    }
    threads.clear();
  }

 private:
  std::vector<std::thread> threads;
};

#endif
