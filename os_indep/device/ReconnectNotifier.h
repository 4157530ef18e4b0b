#ifndef ZEL_OS_INDEP_DEVICE_RECONNECTNOTIFIER_H
#define ZEL_OS_INDEP_DEVICE_RECONNECTNOTIFIER_H

#include <boost/enable_shared_from_this.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>
#include <deque>

class ZELDev;

// Tells the application that a device is back. A restoration happens with
// the factory's and the device's reconnect locks held, and often while the
// restoring thread holds the device's command lock; an application callback
// run there could not use the device or the registry without deadlocking.
// So restorations only queue a notice, and one thread of the library delivers
// the notices in the order they were queued, with no library lock held.
class ReconnectNotifier : public boost::enable_shared_from_this<ReconnectNotifier> {
 public:
  ReconnectNotifier() = default;
  ReconnectNotifier(const ReconnectNotifier&) = delete;
  ReconnectNotifier& operator=(const ReconnectNotifier&) = delete;
  ~ReconnectNotifier();

  // Queues one notice for the device; the callback is looked up when the
  // notice is delivered, so one removed in between is not called. Starts
  // the delivering thread on first use.
  void Queue(const boost::shared_ptr<ZELDev>& device);
  // Ends the delivering thread; notices not delivered yet are dropped. Waits
  // at most timeoutMs for a callback still running, then leaves it.
  void Stop(int timeoutMs);
  // True once every queued notice was delivered, false when timeoutMs
  // passed first.
  bool WaitUntilIdle(int timeoutMs);
  // Whether the delivering thread was started and not stopped yet.
  bool IsRunning();

 private:
  struct Notice {
    boost::weak_ptr<ZELDev> device;
    int handle;
  };
  void Run();

  boost::mutex lock;
  boost::condition_variable changed;
  std::deque<Notice> notices;
  bool delivering = false;
  bool stopped = false;
  boost::thread thread;
};

#endif
