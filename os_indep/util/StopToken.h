#ifndef ZEL_OS_INDEP_UTIL_STOPTOKEN_H
#define ZEL_OS_INDEP_UTIL_STOPTOKEN_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// A stop request that a library thread's waits end on: a flag and an event
// descriptor that becomes readable when the flag is raised, so a wait in
// poll sees it together with the socket it waits for.
//
// A thread takes a token as its own with a Scope; the waits deep below (the
// connect wait, socket reads, the named-mutex retry, discovery listening)
// reach it through Current() without it being passed down, and request
// worker threads inherit the token of the thread that queued them. Threads
// without a token wait as before.
class StopToken {
 public:
  StopToken();
  ~StopToken();
  StopToken(const StopToken&) = delete;
  StopToken& operator=(const StopToken&) = delete;

  // Raises the flag and wakes every wait on the token; it stays raised.
  void Raise();
  bool IsRaised() const { return raised.load(std::memory_order_acquire); }
  // Readable once raised; -1 when no descriptor could be made (then waits
  // poll the flag in short steps). Made at the first wait, so that a factory
  // whose reconnect thread never ran holds no descriptor.
  int GetFd() const;
  // The descriptor if one was made, else -1; makes none.
  int PeekFd() const { return fd.load(std::memory_order_acquire); }
  // Sleeps for the duration or until raised; false when raised.
  bool WaitFor(std::chrono::microseconds duration) const;

  // The calling thread's token, null when it has none.
  static StopToken* Current() { return current; }
  static std::shared_ptr<StopToken> CurrentShared();
  // Whether the calling thread's token is raised.
  static bool CurrentRaised() { return current != nullptr && current->IsRaised(); }
  // Sleeps on the calling thread's token, or plainly without one; false
  // when the token was raised.
  static bool SleepFor(std::chrono::microseconds duration);

  // Makes a token the calling thread's own while the scope lives.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<StopToken> token);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<StopToken> token;
    StopToken* outer;
    std::shared_ptr<StopToken>* outerShared;
  };

 private:
  static thread_local StopToken* current;
  static thread_local std::shared_ptr<StopToken>* currentShared;

  std::atomic<bool> raised{false};
  // Guards making the descriptor against a raise, so that a wait that makes
  // it after a raise still finds it readable.
  mutable std::mutex fdLock;
  mutable std::atomic<int> fd{-1};
  mutable bool fdTried = false;
};

#endif
