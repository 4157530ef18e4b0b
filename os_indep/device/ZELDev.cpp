#include "os_indep/device/ZELDev.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/thread.hpp>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceAttributeLoader.h"
#include "os_indep/device/ReconnectNotifier.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/StreamNanny.h"
#include "os_indep/stream/StreamOut.h"
#include "os_indep/transport/Connection.h"

ZELDev::ZELDev(boost::shared_ptr<Connection> connection, int userHandle, const OpenAdapter& openRequest)
    : connection(std::move(connection)),
      userHandle(userHandle),
      openRequest(openRequest),
      streamPort(LibraryConfigurations::GetInstance()->GetInt("ZEL_STREAM_PORT")) {}

ZELDev::~ZELDev() {
  // The stream threads convert with the calibrator and may still use the
  // connection: they are joined before either goes.
  streamManager.reset();
  // Their senders use the connection too.
  for (boost::shared_ptr<StreamOut>& streamOut : streamOuts) {
    streamOut.reset();
  }
}

boost::unique_lock<boost::timed_mutex> ZELDev::LockStreamInterruptingReads() {
  streamStopPending.store(true);
  boost::unique_lock<boost::timed_mutex> lock(streamLock);
  streamStopPending.store(false);
  return lock;
}

boost::unique_lock<boost::timed_mutex> ZELDev::TryLockStreamInterruptingReads(Deadline deadline) {
  streamStopPending.store(true);
  boost::unique_lock<boost::timed_mutex> lock(streamLock, deadline);
  streamStopPending.store(false);
  return lock;
}

void ZELDev::RegisterReconnectCallback(ReconnectCallback callback) {
  boost::lock_guard<boost::mutex> lock(reconnectLock);
  reconnectCallback = callback;
}

ZELDev::ReconnectCallback ZELDev::GetReconnectCallback() {
  boost::lock_guard<boost::mutex> lock(reconnectLock);
  return reconnectCallback;
}

void ZELDev::InternalReconnect(boost::unique_lock<boost::mutex>&) {
  boost::shared_ptr<Connection> current = GetConnection();
  current->SetState(ZEL_STATE_CONNECTED);
  current->SetUserLevelCommError(false);
  if (current->GetConnectionType() == ZEL_CONNECTION_TYPE_WIFI) {
    // A WiFi device drops commands that arrive right after it rejoined.
    current->SetPreWriteDelays(Connection::PreWriteDelays{Connection::Clock::now() + std::chrono::seconds(4)});
  }
  if (reconnectCallback != nullptr) {
    boost::shared_ptr<ReconnectNotifier> notifier = reconnectNotifier.lock();
    if (notifier) {
      notifier->Queue(shared_from_this());
    }
  }
}

bool ZELDev::AttemptSingleDeviceReconnect() {
  boost::unique_lock<boost::mutex> lock(reconnectLock);
  bool restored = InternalAttemptSingleDeviceReconnect();
  if (restored && GetConnection()->GetUserLevelCommError()) {
    InternalReconnect(lock);
  }
  return restored;
}

bool ZELDev::InternalAttemptSingleDeviceReconnect() {
  boost::shared_ptr<Connection> current = GetConnection();
  if (current->PassiveReconnect()) {
    // A TCP socket that still carries data is the same peer; a UDP socket
    // takes datagrams from whoever has the address now.
    return current->GetProtocol() != ZEL_PROTOCOL_UDP || IsStillSameDevice(current);
  }
  if (!current->NeedsActiveReconnect() || !current->ActiveReconnect()) {
    return false;
  }
  return IsStillSameDevice(current);
}

namespace {
constexpr int kSerialCheckAttempts = 4;
}  // namespace

bool ZELDev::IsStillSameDevice(const boost::shared_ptr<Connection>& current) {
  // The network probe checks only the product ID: another device of the same
  // type that took the address would otherwise be used under this handle.
  int expected = current->GetDevAttributes().GetSerialNumber();
  int found = 0;
  try {
    uint8_t bytes[4] = {0, 0, 0, 0};
    LibraryConfigurations::EnsureCreated();
    int timeoutMs = LibraryConfigurations::GetSendReceiveTimeout(current->GetConnectionType());
    // The revival's probe answer and replies to commands that failed earlier
    // may still be on their way; each reply of the wrong length takes one of
    // them out of the way.
    current->DiscardWaitingInput();
    for (int attempt = 1;; ++attempt) {
      try {
        DeviceAttributeLoader::ReadThroughCommandPath(current, DeviceAttributeLoader::SERIAL_NUMBER_ADDRESS, 2,
                                                      bytes, timeoutMs);
        break;
      } catch (int error) {
        if (error != ZELE_INCORRECT_NUM_RESPONSE_BYTES || attempt == kSerialCheckAttempts) {
          throw;
        }
      }
    }
    found = static_cast<int>((static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                             (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3]);
  } catch (int error) {
    Logger::GetLogger()->Logf(ZEL_DEBUG, userHandle, "Reconnect: serial number check failed with error %d", error);
    return false;
  }
  if (found == expected) {
    otherDeviceAtAddress.store(false);
    return true;
  }
  Logger::GetLogger()->Logf(ZEL_WARNING, userHandle,
                            "Reconnect: the device now at %s has serial number %d, not %d: not taken for it",
                            current->GetUserFriendlyIdentifier().c_str(), found, expected);
  otherDeviceAtAddress.store(true);
  try {
    current->CheckOut();
    current->CloseAnyConnections();
    current->CheckIn();
  } catch (int) {
    current->CheckIn();
  }
  return false;
}

bool ZELDev::SawOtherDeviceAtAddress() const {
  return otherDeviceAtAddress.load();
}

void ZELDev::Reconnect(boost::shared_ptr<Connection> newConnection) {
  boost::unique_lock<boost::mutex> lock(reconnectLock);
  bool applicationSawError = GetConnection()->GetUserLevelCommError();
  SetConnection(std::move(newConnection));
  otherDeviceAtAddress.store(false);
  if (applicationSawError) {
    InternalReconnect(lock);
  }
}

void ZELDev::SetReconnectNotifier(const boost::shared_ptr<ReconnectNotifier>& notifier) {
  boost::lock_guard<boost::mutex> lock(reconnectLock);
  reconnectNotifier = notifier;
}

boost::shared_ptr<Connection> ZELDev::GetConnection() const {
  return connection.load();
}

void ZELDev::SetConnection(boost::shared_ptr<Connection> newConnection) {
  // The old connection is released after the exchange, outside the
  // pointer's lock: its destructor may close a transport.
  boost::shared_ptr<Connection> previous = connection.exchange(std::move(newConnection));
}

bool ZELDev::TryCheckOut(Deadline deadline) {
  while (!deviceLock.try_lock()) {
    if (boost::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    boost::this_thread::sleep_for(boost::chrono::microseconds(100));
  }
  return true;
}

const boost::shared_ptr<StreamNanny>& ZELDev::GetStreamManager() const {
  if (!streamManager) {
    throw static_cast<int>(ZELE_NO_STREAM_RUNNING);
  }
  return streamManager;
}

const boost::shared_ptr<StreamOut>& ZELDev::GetStreamOut(int index) const {
  if (index < 0 || index >= MAX_NUM_STREAM_OUTS) {
    throw static_cast<int>(ZELE_INVALID_STREAM_OUT_INDEX);
  }
  return streamOuts[static_cast<size_t>(index)];
}

void ZELDev::SetStreamOut(int index, boost::shared_ptr<StreamOut> streamOut) {
  if (index < 0 || index >= MAX_NUM_STREAM_OUTS) {
    throw static_cast<int>(ZELE_INVALID_STREAM_OUT_INDEX);
  }
  streamOuts[static_cast<size_t>(index)] = std::move(streamOut);
}

void ZELDev::StopStreamOuts(bool wait) {
  for (const boost::shared_ptr<StreamOut>& streamOut : streamOuts) {
    if (!streamOut) {
      continue;
    }
    if (wait) {
      streamOut->Stop();
    } else {
      streamOut->RequestStop();
    }
  }
}

std::vector<boost::shared_ptr<StreamOut>> ZELDev::GetStreamOuts() const {
  std::vector<boost::shared_ptr<StreamOut>> installed;
  for (const boost::shared_ptr<StreamOut>& streamOut : streamOuts) {
    if (streamOut) {
      installed.push_back(streamOut);
    }
  }
  return installed;
}

void ZELDev::SetMode(int newMode) {
  if (newMode != ZEL_MODE_NORMAL && newMode != ZEL_MODE_AUTO_YIELD) {
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  mode.store(newMode);
}

bool ZELDev::HasAutoYielded() const {
  boost::shared_ptr<Connection> current = GetConnection();
  return mode.load() == ZEL_MODE_AUTO_YIELD && current && current->GetState() == ZEL_STATE_DISCONNECTED;
}

void ZELDev::IndicateOperationPending() {
  // Set under the command lock and only read by waiters, which re-check
  // under their own lock: no ordering with later loads is needed here.
  operationPending.store(true, std::memory_order_release);
}

void ZELDev::NotifyOperationComplete() {
  operationPending.store(false);
  if (pendingWaiters.load() == 0) {
    return;
  }
  {
    // A waiter between its check and its wait holds the lock: taking it
    // here makes sure the notification is not lost.
    boost::lock_guard<boost::mutex> lock(pendingLock);
  }
  pendingCondition.notify_all();
}

bool ZELDev::WaitForPendingOperation(Deadline deadline) {
  boost::unique_lock<boost::mutex> lock(pendingLock);
  struct Waiting {
    explicit Waiting(std::atomic<int>& count) : count(count) { count.fetch_add(1); }
    ~Waiting() { count.fetch_sub(1); }
    std::atomic<int>& count;
  } waiting(pendingWaiters);
  return pendingCondition.wait_until(lock, deadline, [this]() { return !operationPending.load(); });
}

bool ZELDev::IsOperationPending() const {
  return operationPending.load();
}

std::string ZELDev::GetYieldedTo() const {
  boost::lock_guard<boost::mutex> lock(yieldedLock);
  return yieldedTo;
}

void ZELDev::SetYieldedTo(const std::string& description) {
  boost::lock_guard<boost::mutex> lock(yieldedLock);
  yieldedTo = description;
}
