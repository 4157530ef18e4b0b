#ifndef ZEL_OS_INDEP_DEVICE_ZELDEV_H
#define ZEL_OS_INDEP_DEVICE_ZELDEV_H

#include <array>
#include <atomic>
#include <boost/chrono.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/atomic_shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>
#include <string>
#include <utility>
#include <vector>

#include "os_indep/device/OpenAdapter.h"

class Connection;
class ReconnectNotifier;
class StreamNanny;
class CalibrationStrategy;
class StreamOut;

// Modes of an open device.
enum ZEL_DeviceMode : int {
  ZEL_MODE_NORMAL = 1,
  // The device is handed to another process when one asks for it.
  ZEL_MODE_AUTO_YIELD = 3,
};

// One open device. Shared by the registry, the reconnect list, calls in
// progress and the stream threads: it lives on after a close while any of
// them still holds it.
//
// Locks, outermost first: reconnect lock, stream lock, device lock (a whole
// command), then the connection's own check-out lock (one packet exchange).
class ZELDev : public boost::enable_shared_from_this<ZELDev> {
 public:
  using Deadline = boost::chrono::steady_clock::time_point;
  using ReconnectCallback = void (*)(int handle);
  static constexpr int MAX_NUM_STREAM_OUTS = 4;

  ZELDev(boost::shared_ptr<Connection> connection, int userHandle, const OpenAdapter& openRequest);
  ZELDev(const ZELDev&) = delete;
  ZELDev& operator=(const ZELDev&) = delete;
  virtual ~ZELDev();

  virtual void RegisterReconnectCallback(ReconnectCallback callback);
  virtual ReconnectCallback GetReconnectCallback();
  // Restoration notice, with the reconnect lock held: connected again, the
  // communication error forgotten, a WiFi device given time to settle, and
  // the application's callback queued with the notifier (never called here,
  // where library locks are held).
  virtual void InternalReconnect(boost::unique_lock<boost::mutex>& lock);

  // One attempt to revive the current connection in place under the
  // reconnect lock; true when it is usable again. The application is told
  // only when it had seen an error on the connection.
  bool AttemptSingleDeviceReconnect();
  // The attempt itself: passive, then active when the medium needs it.
  bool InternalAttemptSingleDeviceReconnect();
  // Whether the device is on the registry's reconnect list; mirrors the
  // list (changed under its lock) so it can be read without that lock.
  void SetAwaitingReconnection(bool awaiting) { awaitingReconnection.store(awaiting); }
  bool IsAwaitingReconnection() const { return awaitingReconnection.load(); }
  // Set when the handle is closed: no reconnect notice is delivered after.
  void MarkClosed() { closed.store(true); }
  bool IsClosed() const { return closed.load(); }
  // Whether the last attempt found another device (serial number) at the
  // lost device's address: only a search can find the device then.
  bool SawOtherDeviceAtAddress() const;
  // Takes a new connection to the same device in place of the lost one.
  void Reconnect(boost::shared_ptr<Connection> newConnection);
  // Where restoration notices go; set by the registry that owns the device.
  // Without one, a registered callback is not called.
  void SetReconnectNotifier(const boost::shared_ptr<ReconnectNotifier>& notifier);

  // The current connection; replaced when a reconnection brings a new one.
  boost::shared_ptr<Connection> GetConnection() const;
  void SetConnection(boost::shared_ptr<Connection> newConnection);
  int GetUserHandle() const { return userHandle; }
  const OpenAdapter& GetOpenRequest() const { return openRequest; }

  // The device lock, held for the whole of one command exchange.
  void CheckOut() { deviceLock.lock(); }
  void CheckIn() { deviceLock.unlock(); }
  // Tries the device lock until the deadline (100 us between tries).
  bool TryCheckOut(Deadline deadline);

  boost::timed_mutex& GetStreamLock() { return streamLock; }
  // For a stop, start or close: a read waiting under the stream lock gives
  // way (it returns 1303) instead of holding the caller for its time-out.
  boost::unique_lock<boost::timed_mutex> LockStreamInterruptingReads();
  // The same, giving up at the deadline (the lock is then not owned).
  boost::unique_lock<boost::timed_mutex> TryLockStreamInterruptingReads(Deadline deadline);
  // What such a waiting read watches.
  const std::atomic<bool>* GetStreamStopPendingFlag() const { return &streamStopPending; }
  boost::mutex& GetReconnectLock() { return reconnectLock; }

  // Stream members: read and written with the stream lock held.
  bool HasStreamManager() const { return static_cast<bool>(streamManager); }
  // 1225 when there is none.
  const boost::shared_ptr<StreamNanny>& GetStreamManager() const;
  void SetStreamManager(boost::shared_ptr<StreamNanny> manager) { streamManager = std::move(manager); }
  const boost::shared_ptr<CalibrationStrategy>& GetCalibrator() const { return calibrator; }
  void SetCalibrator(boost::shared_ptr<CalibrationStrategy> newCalibrator) {
    calibrator = std::move(newCalibrator);
  }
  static int GetMaxNumStreamOuts() { return MAX_NUM_STREAM_OUTS; }
  // 1232 for an index outside 0..3.
  const boost::shared_ptr<StreamOut>& GetStreamOut(int index) const;
  void SetStreamOut(int index, boost::shared_ptr<StreamOut> streamOut);
  // Ends the sending threads of every stream-out; waits for them unless
  // `wait` is false. The stream-outs stay installed (their writes give 1303).
  void StopStreamOuts(bool wait);
  // The installed stream-outs (stream lock held).
  std::vector<boost::shared_ptr<StreamOut>> GetStreamOuts() const;

  int GetMode() const { return mode; }
  // 1255 for anything but normal (1) or auto-yield (3).
  void SetMode(int newMode);
  // In auto-yield mode and the connection was let go (disconnected).
  bool HasAutoYielded() const;

  int GetStreamPort() const { return streamPort; }

  // Tells other parties that a command is in flight.
  void IndicateOperationPending();
  // Clears the flag and wakes every waiter.
  void NotifyOperationComplete();
  // True when no command is (or no longer) in flight before the deadline.
  bool WaitForPendingOperation(Deadline deadline);
  bool IsOperationPending() const;

  std::string GetYieldedTo() const;
  void SetYieldedTo(const std::string& description);

 private:
  // After a restoration over the network: the serial number read back is
  // the device's own. Closes the connection when it is not.
  bool IsStillSameDevice(const boost::shared_ptr<Connection>& current);

  // Every command fetches it and a reconnection alone replaces it: the
  // pointer's own short spin lock costs one atomic step where a mutex pair
  // cost two.
  boost::atomic_shared_ptr<Connection> connection;
  const int userHandle;
  const OpenAdapter openRequest;

  boost::timed_mutex streamLock;
  std::atomic<bool> streamStopPending{false};
  boost::mutex deviceLock;
  boost::mutex reconnectLock;

  boost::shared_ptr<StreamNanny> streamManager;
  boost::shared_ptr<CalibrationStrategy> calibrator;
  std::array<boost::shared_ptr<StreamOut>, MAX_NUM_STREAM_OUTS> streamOuts;

  ReconnectCallback reconnectCallback = nullptr;
  boost::weak_ptr<ReconnectNotifier> reconnectNotifier;
  std::atomic<bool> otherDeviceAtAddress{false};
  std::atomic<bool> closed{false};
  std::atomic<bool> awaitingReconnection{false};
  std::atomic<int> mode{ZEL_MODE_NORMAL};
  int streamPort;

  // The flag is set and cleared by every command, waited for rarely: it is
  // an atomic, and the lock and condition are used only when someone waits
  // (waiters counts them; both sides use sequentially consistent order so a
  // waiter either sees the cleared flag or is seen by the notifier).
  mutable boost::mutex pendingLock;
  boost::condition_variable pendingCondition;
  std::atomic<bool> operationPending{false};
  std::atomic<int> pendingWaiters{0};

  mutable boost::mutex yieldedLock;
  std::string yieldedTo;
};

#endif
