/*
 * Delivers queued reconnect notices on one worker thread, started on first use. Queue appends a
 * notice under the mutex and wakes the worker. Run takes notices in order and drops the mutex
 * while it resolves the device and calls its callback. It then clears delivering and signals
 * again, which is what WaitUntilIdle waits for. Stop drops pending notices and takes the thread
 * out before joining it.
 */
#include "os_indep/device/ReconnectNotifier.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>
#include <exception>

#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"

ReconnectNotifier::~ReconnectNotifier() {
  // The thread holds a reference to this object while it runs, so by now it
  // has ended or was left running detached by Stop.
  if (thread.joinable()) {
    thread.detach();
  }
}

bool ReconnectNotifier::IsRunning() {
  boost::lock_guard<boost::mutex> guard(lock);
  return thread.joinable();
}

void ReconnectNotifier::Queue(const boost::shared_ptr<ZELDev>& device) {
  boost::unique_lock<boost::mutex> guard(lock);
  if (stopped) {
    return;
  }
  notices.push_back(Notice{device, device->GetUserHandle()});
  if (!thread.joinable()) {
    try {
      // The thread's lambda holds this shared reference, so the notifier lives on until Run
      // returns.
      boost::shared_ptr<ReconnectNotifier> self = shared_from_this();
      thread = boost::thread([self]() { self->Run(); });
    } catch (const std::exception& error) {
      // A failed start leaves the queue as it was; the mutex is let go before logging.
      notices.pop_back();
      guard.unlock();
      Logger::GetLogger()->Logf(ZEL_ERROR, device->GetUserHandle(),
                                "Could not start the reconnect notifier thread: %s", error.what());
      return;
    }
  }
  changed.notify_all();
}

void ReconnectNotifier::Run() {
  boost::unique_lock<boost::mutex> guard(lock);
  while (true) {
    changed.wait(guard, [this]() { return stopped || !notices.empty(); });
    if (stopped) {
      return;
    }
    Notice notice = notices.front();
    notices.pop_front();
    delivering = true;
    guard.unlock();
    // The device is held only long enough to read its callback, then let go before the call; an
    // expired or closed device drops the notice.
    boost::shared_ptr<ZELDev> device = notice.device.lock();
    ZELDev::ReconnectCallback callback = device && !device->IsClosed() ? device->GetReconnectCallback() : nullptr;
    device.reset();
    if (callback != nullptr) {
      try {
        callback(notice.handle);
      } catch (...) {
        // An application's exception must not end the notices of others.
        Logger::GetLogger()->Log(ZEL_ERROR, "The reconnect callback threw an exception", notice.handle);
      }
    }
    guard.lock();
    delivering = false;
    changed.notify_all();
  }
}

void ReconnectNotifier::Stop(int timeoutMs) {
  boost::thread running;
  {
    boost::lock_guard<boost::mutex> guard(lock);
    stopped = true;
    notices.clear();
    // Moved out under the lock so the join below runs without it, since Run needs the lock to see
    // stopped; IsRunning reports false from here on.
    running.swap(thread);
  }
  changed.notify_all();
  if (!running.joinable()) {
    return;
  }
  // A callback that stops the library from within would otherwise wait for
  // itself.
  if (running.get_id() == boost::this_thread::get_id() ||
      !running.try_join_for(boost::chrono::milliseconds(timeoutMs))) {
    running.detach();
  }
}

bool ReconnectNotifier::WaitUntilIdle(int timeoutMs) {
  boost::unique_lock<boost::mutex> guard(lock);
  return changed.wait_for(guard, boost::chrono::milliseconds(timeoutMs),
                          [this]() { return notices.empty() && !delivering; });
}
