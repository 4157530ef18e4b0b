/*
 * Tests NixDeviceFactory's handle registry and the ZELDev and InfoHandleManager pieces beneath it.
 * It covers handle numbering and listing, the normal, yield and forced close paths, and their
 * ordering against streams and exchanges in flight. It also covers reconnection of lost devices
 * and concurrent opens and closes. Demo opens give real registrations without hardware, while
 * AddScripted registers a ScriptedConnection whose close, abort and event counters show what the
 * factory did to the transport. CountingStream takes the place of a stream manager and counts the
 * stops and aborts a close issues.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/InfoHandleManager.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/stream/StreamNanny.h"
#include "posix/NixDeviceFactory.h"
#include "support/ScriptedConnection.h"
#include "support/ThrownCode.h"

namespace {

using zel::test::ThrownCode;

// Upper bound in milliseconds for waits on another thread; the reconnect checks use their own
// shorter limits.
const int kWaitMs = 5000;

// Only Stop and ForceAbort do anything; counting their calls lets a test tell a normal close
// (Stop) from a forced one (ForceAbort).
class CountingStream : public StreamNanny {
 public:
  explicit CountingStream(int stopError = 0) : stopError(stopError) {}
  void Stop() override {
    ++stops;
    if (stopError != 0) {
      // A nonzero stopError is thrown as an int code, like the library's own failures, to check
      // that a close carries on past a stream that fails to stop.
      throw stopError;
    }
  }
  void ForceAbort() override { ++aborts; }
  void SetScansPerRead(int) override {}
  void Start() override {}
  bool IsUsingDefaultCalibration() override { return false; }
  int GetReasonUsingDefaultValues() override { return 0; }
  int GetData(double*, int*, int*) override { return 0; }
  int GetData(int, double*, int*, int*) override { return 0; }
  int GetDataNoWait(int, double*, int*, int*) override { return 0; }
  void SetCallback(void (*)(void*), void*) override {}
  void GetHostReceiveBuffer(unsigned*, unsigned*) override {}
  // Atomic because closes may run on threads other than the one reading the counts.
  std::atomic<int> stops{0};
  std::atomic<int> aborts{0};
  int stopError;
};

// Every test gets a registry of its own, so handles start at 1.
class RegistryTest : public ::testing::Test {
 protected:
  // Type 0, connection 0 and the demo identifier select the demo device.
  OpenAdapter Demo() const { return OpenAdapter(0, 0, "ZEL_DEMO_MODE"); }
  // Each call registers a new demo device and returns its new handle.
  int OpenDemo() { return factory.OpenDevice(&demoAdapter)->GetUserHandle(); }
  // A device over a scripted connection, registered like an opened one.
  boost::shared_ptr<ScriptedConnection> AddScripted(ZEL_ConnectionType type = ZEL_CONNECTION_TYPE_USB) {
    // The fresh handle is given to the connection, which reports it back through GetUserHandle.
    int handle = factory.NewUserHandle();
    auto connection = boost::make_shared<ScriptedConnection>(
        handle, type, type == ZEL_CONNECTION_TYPE_USB ? ZEL_PROTOCOL_USB : ZEL_PROTOCOL_TCP, 0, handle);
    // Heron is set so the USB-identifier lookup has a type to match.
    connection->GetMutableDevAttributes().SetDeviceType(ZEL_dtHERON);
    factory.RegisterDevice(connection, demoAdapter);
    return connection;
  }
  // The text is copied before CleanInfo, since the pointer is only valid until its info handle is
  // cleaned.
  std::string Handles() {
    int infoHandle = 0;
    const char* info = nullptr;
    factory.GetOpenHandles(&infoHandle, &info);
    std::string text = info;
    InfoHandleManager::GetInfoHandleManager()->CleanInfo(infoHandle);
    return text;
  }

  NixDeviceFactory factory;
  // Kept as a member so every OpenDemo and AddScripted call passes the same adapter.
  OpenAdapter demoAdapter = Demo();
};

TEST_F(RegistryTest, HandlesStartAtOneAndAreNeverReused) {
  EXPECT_EQ(1, OpenDemo());
  EXPECT_EQ(2, OpenDemo());
  EXPECT_EQ(3, OpenDemo());
  factory.Close(2, CLOSE_NORMAL);
  // Closing handle 2 does not free the number: the next open gets 4.
  EXPECT_EQ(4, OpenDemo());
  EXPECT_EQ("{\"handles\":[1,3,4]}\n", Handles());
  EXPECT_EQ(ZELE_INVALID_HANDLE, ThrownCode([&]() { factory.GetDevice(2); }));
  EXPECT_EQ(ZELE_INVALID_HANDLE, ThrownCode([&]() { factory.Close(2, CLOSE_NORMAL); }));
  // Handle 0 was never issued and -1 cannot be, so both are refused.
  EXPECT_EQ(ZELE_INVALID_HANDLE, ThrownCode([&]() { factory.GetDevice(0); }));
  EXPECT_EQ(ZELE_INVALID_HANDLE, ThrownCode([&]() { factory.GetValidDevice(-1); }));
}

TEST_F(RegistryTest, OpenHandlesListing) {
  EXPECT_EQ("{\"handles\":[]}\n", Handles());
  OpenDemo();
  OpenDemo();
  OpenDemo();
  factory.Close(2, CLOSE_NORMAL);
  EXPECT_EQ("{\"handles\":[1,3]}\n", Handles());
  // Null outputs make GetOpenHandles throw ZELE_NULL_POINTER.
  EXPECT_EQ(ZELE_NULL_POINTER, ThrownCode([&]() { factory.GetOpenHandles(nullptr, nullptr); }));
}

TEST_F(RegistryTest, DemoDeviceAttributes) {
  boost::shared_ptr<ZELDev> device = factory.OpenDevice(&demoAdapter);
  boost::shared_ptr<Connection> connection = device->GetConnection();
  const DevAttributes& attributes = connection->GetDevAttributes();
  EXPECT_EQ(ZEL_DEMO_DEV_TYPE, attributes.GetDeviceType());
  // The demo reports fixed attributes: packet size 64, user size 56, and attributes marked loaded
  // without any load.
  EXPECT_EQ("Demo software mode (fake USB device)", attributes.GetName());
  EXPECT_EQ(-2, attributes.GetSerialNumber());
  EXPECT_FLOAT_EQ(0.1f, attributes.GetFirmwareVersion());
  EXPECT_EQ(64, attributes.GetPacketMaxNumBytes());
  EXPECT_EQ(56, attributes.GetUserMaxNumBytes());
  EXPECT_TRUE(attributes.GetAttributesLoaded());
  // The identifier and the low-level handle both read -2 for the demo.
  EXPECT_EQ(-2, connection->GetIdentifier());
  EXPECT_EQ(-2, connection->GetLowlevelHandle().GetAsInt());
  EXPECT_EQ(device->GetUserHandle(), connection->GetUserHandle());
  EXPECT_EQ(ZEL_STATE_CONNECTED, connection->GetState());
  EXPECT_FALSE(connection->NeedsPaddedZeros());
  EXPECT_EQ(ZEL_MODE_NORMAL, device->GetMode());
}

TEST_F(RegistryTest, NonDemoOpensFindNothingAndRegisterNothing) {
  struct {
    int type;
    int connection;
    const char* identifier;
    int expected;
  } cases[] = {
      {ZEL_dtHERON, ZEL_ctANY, "ANY", ZELE_NO_MATCHING_DEVICE},
      {ZEL_dtANY, ZEL_ctETHERNET, "ANY", ZELE_NO_MATCHING_DEVICE},
      {ZEL_dtANY, ZEL_ctANY, "470012345", ZELE_NO_MATCHING_DEVICE},
      {ZEL_dtANY, ZEL_ctANY, "127.0.200.1", ZELE_NO_MATCHING_DEVICE},
      {ZEL_dtANY, ZEL_ctANY, "ANY", ZELE_NOTHING_FOUND_UNNAMED},
      {ZEL_dtANY, ZEL_ctANY, nullptr, ZELE_NOTHING_FOUND_UNNAMED},
  };
  // Each case builds a fresh adapter; none opens, and the listing afterwards shows that nothing
  // was registered.
  for (const auto& c : cases) {
    OpenAdapter adapter(c.type, c.connection, c.identifier);
    // A serial number or IP identifier that matches nothing gives ZELE_NO_MATCHING_DEVICE. All
    // ANY, or a null identifier, gives ZELE_NOTHING_FOUND_UNNAMED.
    EXPECT_EQ(c.expected, ThrownCode([&]() { factory.OpenDevice(&adapter); }))
        << c.type << " " << c.connection << " " << (c.identifier ? c.identifier : "(null)");
  }
  EXPECT_EQ("{\"handles\":[]}\n", Handles());
  // Open all finds nothing either, and says so.
  OpenAdapter any(0, 0, "ANY");
  int handles[DeviceFactory::MAX_OPEN_ALL];
  int numOpened = -1, numErrors = -1, infoHandle = -1;
  // Seeded with a stale text to show that OpenAll replaces it with a fresh JSON report.
  const char* info = "stale";
  factory.OpenAll(&any, &numOpened, handles, &numErrors, &infoHandle, &info);
  EXPECT_EQ(0, numOpened);
  EXPECT_EQ(0, numErrors);
  ASSERT_NE(nullptr, info);
  EXPECT_NE(std::string::npos, std::string(info).find("\"returnedDevices\""));
  // The report's info handle is cleaned so the shared store does not keep it.
  InfoHandleManager::GetInfoHandleManager()->CleanInfo(infoHandle);
  // A null count or a null handle array is refused with ZELE_NULL_POINTER.
  EXPECT_EQ(ZELE_NULL_POINTER,
            ThrownCode([&]() { factory.OpenAll(&any, nullptr, handles, nullptr, nullptr, nullptr); }));
  EXPECT_EQ(ZELE_NULL_POINTER,
            ThrownCode([&]() { factory.OpenAll(&any, &numOpened, nullptr, nullptr, nullptr, nullptr); }));
}

TEST_F(RegistryTest, RegistrationKeepsTheFirstDeviceOfAHandle) {
  auto connection = AddScripted();
  boost::shared_ptr<ZELDev> device = factory.GetDevice(connection->GetUserHandle());
  EXPECT_EQ(connection, device->GetConnection());
  // Registering the same connection again returns the device already filed under its handle
  // instead of a new one.
  EXPECT_EQ(device, factory.RegisterDevice(connection, demoAdapter));
  // The lookup needs both the identifier and the device type to match.
  EXPECT_EQ(device, factory.GetDeviceByUsbIdentifier(connection->GetIdentifier(), ZEL_dtHERON));
  EXPECT_FALSE(factory.GetDeviceByUsbIdentifier(connection->GetIdentifier(), ZEL_dtOSPREY));
  EXPECT_FALSE(factory.GetDeviceByUsbIdentifier(connection->GetIdentifier() + 1, ZEL_dtHERON));
  auto network = AddScripted(ZEL_CONNECTION_TYPE_ETHERNET);
  // A network connection is not found by USB identifier, even with a matching identifier and type.
  EXPECT_FALSE(factory.GetDeviceByUsbIdentifier(network->GetIdentifier(), ZEL_dtHERON));
}

TEST_F(RegistryTest, CloseNormalClosesUnderTheLockAndUnregisters) {
  auto connection = AddScripted();
  int handle = connection->GetUserHandle();
  auto stream = boost::make_shared<CountingStream>(ZELE_STREAM_FLUSH_TIMEOUT);
  // This stream's Stop throws ZELE_STREAM_FLUSH_TIMEOUT.
  factory.GetDevice(handle)->SetStreamManager(stream);
  factory.Close(handle, CLOSE_NORMAL);
  // The stream's error did not stop the close.
  EXPECT_EQ(1, stream->stops.load());
  // Closed once, never aborted, and the handle is unregistered.
  EXPECT_EQ(1, connection->NumCloses());
  EXPECT_EQ(0, connection->NumAborts());
  EXPECT_EQ(ZELE_INVALID_HANDLE, ThrownCode([&]() { factory.GetDevice(handle); }));
}

TEST_F(RegistryTest, YieldKeepsTheHandleWithADisconnectedConnection) {
  auto connection = AddScripted();
  int handle = connection->GetUserHandle();
  // Yield closes the transport and marks it disconnected, but leaves the handle registered.
  factory.Close(handle, CLOSE_YIELD);
  EXPECT_EQ(1, connection->NumCloses());
  EXPECT_EQ(ZEL_STATE_DISCONNECTED, connection->GetState());
  boost::shared_ptr<ZELDev> device = factory.GetDevice(handle);
  // Closing it now does not close the transport again.
  factory.Close(handle, CLOSE_NORMAL);
  EXPECT_EQ(1, connection->NumCloses());
  // The normal close still removes the handle.
  EXPECT_EQ(ZELE_INVALID_HANDLE, ThrownCode([&]() { factory.GetDevice(handle); }));
}

TEST_F(RegistryTest, CloseAllClosesEverythingAndToleratesAnEmptyRegistry) {
  // CloseAll on an empty registry throws nothing.
  EXPECT_EQ(0, ThrownCode([&]() { factory.CloseAll(); }));
  auto first = AddScripted();
  auto second = AddScripted(ZEL_CONNECTION_TYPE_ETHERNET);
  // The demo device is closed along with the two scripted ones, as the empty listing shows.
  OpenDemo();
  factory.CloseAll();
  EXPECT_EQ(1, first->NumCloses());
  EXPECT_EQ(1, second->NumCloses());
  EXPECT_EQ("{\"handles\":[]}\n", Handles());
}

TEST_F(RegistryTest, ForceCloseAllAbortsWithoutClosing) {
  auto connection = AddScripted();
  int handle = connection->GetUserHandle();
  boost::shared_ptr<ZELDev> device = factory.GetDevice(handle);
  auto stream = boost::make_shared<CountingStream>();
  device->SetStreamManager(stream);
  OpenDemo();
  // A forced close aborts the transport and calls ForceAbort on the stream, instead of a close and
  // Stop, and still empties the registry.
  factory.ForceCloseAll();
  EXPECT_EQ(1, connection->NumAborts());
  EXPECT_EQ(0, connection->NumCloses());
  EXPECT_EQ(1, stream->aborts.load());
  EXPECT_EQ(0, stream->stops.load());
  EXPECT_EQ("{\"handles\":[]}\n", Handles());
  // The device object lives on for those still holding it.
  EXPECT_EQ(handle, device->GetUserHandle());
  factory.Shutdown();
}

TEST_F(RegistryTest, ForceCloseDoesNotWaitForAStuckStreamOperation) {
  auto connection = AddScripted();
  boost::shared_ptr<ZELDev> device = factory.GetDevice(connection->GetUserHandle());
  auto stream = boost::make_shared<CountingStream>();
  device->SetStreamManager(stream);
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  // The holder keeps the stream lock until released or until kWaitMs passes. A ForceCloseAll that
  // waited for the lock would only go on after that deadline, and would then abort the stream.
  std::thread holder([&]() {
    boost::lock_guard<boost::timed_mutex> lock(device->GetStreamLock());
    locked = true;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!release && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
  });
  // ForceCloseAll must only run once the lock is held.
  while (!locked) {
    std::this_thread::yield();
  }
  factory.ForceCloseAll();
  // release is set only after ForceCloseAll returns, so the close finished while the lock was
  // still held.
  release = true;
  holder.join();
  // The stream was left alone (its lock was held); the connection was aborted.
  EXPECT_EQ(0, stream->aborts.load());
  EXPECT_EQ(1, connection->NumAborts());
}

TEST_F(RegistryTest, CloseWaitsForTheExchangeInFlight) {
  auto connection = AddScripted();
  int handle = connection->GetUserHandle();
  boost::shared_ptr<ZELDev> device = factory.GetDevice(handle);
  // Reads block until ReleaseReads; the queued two bytes are what the held read returns.
  connection->HoldReads();
  connection->QueueReply({1, 2});
  std::atomic<int> readResult{-1};
  // The command thread keeps the connection checked out for the whole read, as a real exchange
  // does.
  std::thread command([&]() {
    connection->CheckOut();
    uint8_t bytes[2];
    int numRead = 0;
    readResult = ThrownCode([&]() { connection->ReadBytes(bytes, 2, &numRead, kWaitMs); });
    connection->CheckIn();
  });
  ASSERT_TRUE(connection->WaitUntilReadIsHeld(kWaitMs));
  std::atomic<int> closeResult{-1};
  // Close runs on a thread of its own because it is expected to block until the command checks the
  // connection back in.
  std::thread closer([&]() { closeResult = ThrownCode([&]() { factory.Close(handle, CLOSE_NORMAL); }); });
  // The closer holds the stream lock while it waits for the connection.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // Polls until try_lock fails, which means the closer has taken the stream lock; a successful
  // lock is undone at once so the closer is not held up.
  while (device->GetStreamLock().try_lock()) {
    device->GetStreamLock().unlock();
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::yield();
  }
  // The closer holds the lock yet has not closed, because the read is still in flight.
  EXPECT_EQ(0, connection->NumCloses());
  connection->ReleaseReads();
  command.join();
  closer.join();
  EXPECT_EQ(0, readResult.load());
  EXPECT_EQ(0, closeResult.load());
  // The event log shows that the read finished before the close ran.
  EXPECT_EQ(std::vector<std::string>({"read-end", "close"}), connection->Events());
}

TEST_F(RegistryTest, ForceCloseUnblocksAReadInFlight) {
  auto connection = AddScripted();
  // No reply is queued, so the read can only end by being released or aborted.
  connection->HoldReads();
  std::atomic<int> readResult{-1};
  std::thread command([&]() {
    connection->CheckOut();
    uint8_t bytes[2];
    int numRead = 0;
    readResult = ThrownCode([&]() { connection->ReadBytes(bytes, 2, &numRead, kWaitMs); });
    connection->CheckIn();
  });
  ASSERT_TRUE(connection->WaitUntilReadIsHeld(kWaitMs));
  auto start = std::chrono::steady_clock::now();
  // Shutdown aborts the connection, which ends the held read with ZELE_NO_RESPONSE well within
  // kWaitMs.
  factory.Shutdown();
  command.join();
  EXPECT_EQ(ZELE_NO_RESPONSE, readResult.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWaitMs));
  EXPECT_EQ(1, connection->NumAborts());
}

TEST_F(RegistryTest, ConnectivityOfALostDevice) {
  auto connection = AddScripted(ZEL_CONNECTION_TYPE_WIFI);
  int handle = connection->GetUserHandle();
  boost::shared_ptr<ZELDev> device = factory.GetDevice(handle);
  // Static because the callback lambda captures nothing and so can only reach static storage; it
  // is reset because the static outlives a single run of the test.
  static std::atomic<int> notified{0};
  notified = 0;
  device->RegisterReconnectCallback([](int h) { notified = h; });

  // A live connection is used as it is.
  EXPECT_EQ(device, factory.GetValidDevice(handle));

  // Revived in place at once after the application saw a failure: it is
  // told (from the notifier's thread), and a WiFi device gets time to settle
  // before the next write.
  connection->SetState(ZEL_STATE_COMMUNICATION_FAILED);
  // The flag marks a failure the application has already seen; the revival below clears it.
  connection->SetUserLevelCommError(true);
  connection->SetPassiveReconnectResult(true);
  EXPECT_EQ(device, factory.GetValidDevice(handle));
  EXPECT_EQ(ZEL_STATE_CONNECTED, connection->GetState());
  EXPECT_FALSE(connection->GetUserLevelCommError());
  // The callback runs on the notifier's thread, so pending notices are waited for before notified
  // is read.
  ASSERT_TRUE(factory.WaitForReconnectNotices(2000));
  EXPECT_EQ(handle, notified.load());
  EXPECT_EQ(1u, connection->GetNumPreWriteDelays());

  // Not revived: queued for the reconnect thread, which starts; later uses
  // fail at once, with 1240 when the device was handed over.
  connection->SetPassiveReconnectResult(false);
  connection->SetState(ZEL_STATE_COMMUNICATION_FAILED);
  // When the in-place revival fails, GetValidDevice throws ZELE_RECONNECT_FAILED and the device
  // joins the reconnect thread's list.
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ThrownCode([&]() { factory.GetValidDevice(handle); }));
  EXPECT_TRUE(factory.IsDeviceReconnecting(handle));
  EXPECT_TRUE(factory.IsReconnectThreadRunning());
  // In auto-yield mode a disconnected device counts as handed over, which GetValidDevice reports
  // with ZELE_DEVICE_HANDED_OVER.
  device->SetMode(ZEL_MODE_AUTO_YIELD);
  connection->SetState(ZEL_STATE_DISCONNECTED);
  EXPECT_TRUE(device->HasAutoYielded());
  EXPECT_EQ(ZELE_DEVICE_HANDED_OVER, ThrownCode([&]() { factory.GetValidDevice(handle); }));
  device->SetMode(ZEL_MODE_NORMAL);

  // The thread revives it and it leaves the list.
  connection->SetPassiveReconnectResult(true);
  // Polls for up to five seconds for the reconnect thread to take the device off its list.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (factory.IsDeviceReconnecting(handle) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(factory.IsDeviceReconnecting(handle));
  EXPECT_EQ(device, factory.GetValidDevice(handle));
}

TEST_F(RegistryTest, LostUsbDeviceEndsItsStreamThenClosesItsConnectionBeforeSearching) {
  // The stream reader may be in a transfer on the USB handle: the stream
  // ends first, and the connection is closed (under its lock), never
  // aborted from under the reader.
  class OrderedStream : public CountingStream {
   public:
    explicit OrderedStream(const ScriptedConnection* connection) : connection(connection) {}
    void ForceAbort() override {
      // Records the close count at the moment the stream is aborted; 0 there shows that the stream
      // ended before the connection closed.
      closesAtAbort = connection->NumCloses();
      CountingStream::ForceAbort();
    }
    const ScriptedConnection* connection;
    std::atomic<int> closesAtAbort{-1};
  };
  auto connection = AddScripted(ZEL_CONNECTION_TYPE_USB);
  int handle = connection->GetUserHandle();
  auto stream = boost::make_shared<OrderedStream>(connection.get());
  factory.GetDevice(handle)->SetStreamManager(stream);
  connection->SetState(ZEL_STATE_COMMUNICATION_FAILED);
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ThrownCode([&]() { factory.GetValidDevice(handle); }));
  EXPECT_EQ(1, stream->aborts.load());
  EXPECT_EQ(0, stream->closesAtAbort.load());
  EXPECT_EQ(1, connection->NumCloses());
  // Closed once and never aborted, then queued for reconnection.
  EXPECT_EQ(0, connection->NumAborts());
  EXPECT_TRUE(factory.IsDeviceReconnecting(handle));
}

TEST_F(RegistryTest, ConcurrentOpensAndClosesHandOutDistinctHandles) {
  const int kThreads = 8;
  const int kPerThread = 50;
  // One vector per thread, so handles are recorded without sharing a container.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t]() {
      for (int i = 0; i < kPerThread; ++i) {
        int handle = OpenDemo();
        seen[static_cast<size_t>(t)].push_back(handle);
        // The close-all thread may have taken it already: 1224 is the only
        // acceptable failure.
        int code = ThrownCode([&]() { factory.GetDevice(handle); });
        // Each thread closes every other handle it opens; the rest are left to the concurrent
        // CloseAll loop.
        if (code == 0 && i % 2 == 0) {
          code = ThrownCode([&]() { factory.Close(handle, CLOSE_NORMAL); });
        }
        if (code != 0 && code != ZELE_INVALID_HANDLE) {
          ++unexpected;
        }
      }
    });
  }
  // Twenty CloseAll passes race the opens and closes above.
  std::thread closer([&]() {
    for (int i = 0; i < 20; ++i) {
      factory.CloseAll();
    }
  });
  for (auto& thread : threads) {
    thread.join();
  }
  closer.join();
  EXPECT_EQ(0, unexpected.load());
  std::set<int> all;
  for (const auto& handles : seen) {
    all.insert(handles.begin(), handles.end());
  }
  // 400 distinct handles with a minimum of 1 and a maximum of 400 must be exactly 1 to 400: none
  // issued twice and none skipped.
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), all.size());
  EXPECT_EQ(1, *all.begin());
  EXPECT_EQ(kThreads * kPerThread, *all.rbegin());
}

TEST(ZELDevTest, OperationPendingSignal) {
  auto connection = boost::make_shared<ScriptedConnection>(1);
  // A standalone ZELDev over a scripted connection, not registered with any factory.
  ZELDev device(connection, 1, OpenAdapter(0, 0, "ZEL_DEMO_MODE"));
  auto soon = []() { return boost::chrono::steady_clock::now() + boost::chrono::milliseconds(20); };
  // With nothing pending the wait succeeds at once; once an operation is pending, the wait times
  // out after 20 ms and returns false.
  EXPECT_TRUE(device.WaitForPendingOperation(soon()));
  device.IndicateOperationPending();
  EXPECT_TRUE(device.IsOperationPending());
  EXPECT_FALSE(device.WaitForPendingOperation(soon()));
  std::atomic<bool> waiting{false};
  std::atomic<bool> cleared{false};
  std::thread waiter([&]() {
    // waiting is set before the wait begins, so the notify may come first. Either order ends in
    // true, since a wait with nothing pending returns true at once.
    waiting = true;
    cleared =
        device.WaitForPendingOperation(boost::chrono::steady_clock::now() + boost::chrono::milliseconds(kWaitMs));
  });
  while (!waiting) {
    std::this_thread::yield();
  }
  device.NotifyOperationComplete();
  waiter.join();
  EXPECT_TRUE(cleared.load());
  EXPECT_FALSE(device.IsOperationPending());
}

TEST(ZELDevTest, LocksSlotsAndModes) {
  auto connection = boost::make_shared<ScriptedConnection>(1);
  ZELDev device(connection, 1, OpenAdapter(0, 0, "ZEL_DEMO_MODE"));
  auto soon = []() { return boost::chrono::steady_clock::now() + boost::chrono::milliseconds(20); };
  // Check-out is exclusive: another thread's attempt times out after 20 ms and returns false until
  // CheckIn.
  ASSERT_TRUE(device.TryCheckOut(soon()));
  std::atomic<bool> second{true};
  std::thread other([&]() { second = device.TryCheckOut(soon()); });
  other.join();
  EXPECT_FALSE(second.load());
  device.CheckIn();

  // Stream-out slots are indexed 0 to 3; an index outside that range throws, and an unused slot
  // gives a null pointer.
  EXPECT_EQ(4, ZELDev::GetMaxNumStreamOuts());
  EXPECT_EQ(ZELE_INVALID_STREAM_OUT_INDEX, ThrownCode([&]() { device.GetStreamOut(4); }));
  EXPECT_EQ(ZELE_INVALID_STREAM_OUT_INDEX, ThrownCode([&]() { device.GetStreamOut(-1); }));
  EXPECT_FALSE(device.GetStreamOut(3));
  // Without a stream manager set, GetStreamManager throws ZELE_NO_STREAM_RUNNING.
  EXPECT_EQ(ZELE_NO_STREAM_RUNNING, ThrownCode([&]() { device.GetStreamManager(); }));

  // Modes 0, 2, 4 and -1 are refused; auto-yield is accepted and does not by itself mark the
  // device as yielded.
  for (int mode : {0, 2, 4, -1}) {
    EXPECT_EQ(ZELE_INVALID_VALUE, ThrownCode([&]() { device.SetMode(mode); })) << mode;
  }
  device.SetMode(ZEL_MODE_AUTO_YIELD);
  EXPECT_EQ(ZEL_MODE_AUTO_YIELD, device.GetMode());
  EXPECT_FALSE(device.HasAutoYielded());

  auto replacement = boost::make_shared<ScriptedConnection>(1);
  // SetConnection swaps the transport the device uses.
  device.SetConnection(replacement);
  EXPECT_EQ(replacement, device.GetConnection());
}

TEST(InfoHandleManagerTest, TextsLiveUntilCleaned) {
  // The manager is shared by the whole process, so the test cleans everything it registers.
  boost::shared_ptr<InfoHandleManager> store = InfoHandleManager::GetInfoHandleManager();
  int first = store->RegisterInfo("{\"a\":1}");
  // An empty text still gets a handle of its own, distinct from the first.
  int second = store->RegisterInfo("");
  EXPECT_GT(first, 0);
  EXPECT_NE(first, second);
  EXPECT_STREQ("{\"a\":1}", store->GetInfo(first));
  EXPECT_STREQ("", store->GetInfo(second));
  // Cleaning handle 0 does nothing.
  store->CleanInfo(0);
  store->CleanInfo(first);
  // A cleaned handle is refused by both CleanInfo and GetInfo, while other texts stay readable.
  EXPECT_EQ(ZELE_INVALID_INFO_HANDLE, ThrownCode([&]() { store->CleanInfo(first); }));
  EXPECT_EQ(ZELE_INVALID_INFO_HANDLE, ThrownCode([&]() { store->GetInfo(first); }));
  EXPECT_STREQ("", store->GetInfo(second));
  store->CleanInfo(second);
}

}  // namespace
