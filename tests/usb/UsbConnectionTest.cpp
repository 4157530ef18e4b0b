#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "posix/LibUsbState.h"
#include "posix/NixUSBConnection.h"
#include "posix/ScopedContext.h"
#include "posix/ZKUSB.h"
#include "support/ResourceCount.h"
#include "support/ThrownCode.h"
#include "support/UsbLibraryTest.h"
#include "support/WaitUntil.h"
#include "zelsim/SimBytes.h"
#include "zelsim/StreamSignal.h"

namespace {

using zel::test::ThrownCode;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSerialNumberAddress = 60028;
constexpr int kHeron = 7;

// Open descriptors other than sockets: umockdev's in-process server closes its
// side of each emulated device's ioctl socket whenever its thread gets to it,
// so sockets come and go on their own. Device nodes and libusb's event and
// timer descriptors are counted.
int OpenFdCount() {
  zel::test::ResourceCount now = zel::test::ResourceCount::Now();
  return now.Descriptors() - now.Sockets();
}

// The count once the emulation's own thread has caught up: it releases what
// a closed device used on its own time. Bounded; returns the last count seen.
int FdCountSettlingTo(int expected) {
  return testsupport::PollUntil(
      OpenFdCount, [expected](int count) { return count == expected; }, 2000);
}

// A plain Modbus read (function 3) of two registers.
Bytes ReadTwoRegisters(uint16_t transactionId, uint16_t address) {
  return {static_cast<uint8_t>(transactionId >> 8), static_cast<uint8_t>(transactionId), 0, 0, 0, 6, 1, 3,
          static_cast<uint8_t>(address >> 8),       static_cast<uint8_t>(address),       0, 2};
}
constexpr int kTwoRegisterReplyBytes = 13;

uint32_t ReplyValue(const Bytes& reply) {
  return (uint32_t{reply[9]} << 24) | (uint32_t{reply[10]} << 16) | (uint32_t{reply[11]} << 8) | reply[12];
}

class UsbConnectionTest : public testsupport::UsbLibraryTest {
 protected:
  void TearDown() override {
    // Every test closes what it opened: the context is gone again.
    EXPECT_EQ(0, ZKUSB_GetState().GetOpenCount());
    EXPECT_FALSE(ZKUSB_GetState().HasContext());
    UsbLibraryTest::TearDown();
  }

  libusb_device_handle* Open(int usbIdentifier, int productId = kHeron) {
    libusb_device_handle* handle = nullptr;
    EXPECT_EQ(0, ZKUSB_OpenDevice(usbIdentifier, productId, &handle));
    return handle;
  }

  // The emulation makes some descriptors of its own on first use: count after
  // one listing.
  int FdCountAfterWarmUp() {
    ZKUSB_GetDevCount(kHeron);
    return OpenFdCount();
  }

  std::unique_ptr<NixUSBConnection> Connect(int usbIdentifier) {
    libusb_device_handle* handle = Open(usbIdentifier);
    if (handle == nullptr) {
      return nullptr;
    }
    return std::make_unique<NixUSBConnection>(0, ZEL_STATE_CONNECTED, usbIdentifier, LowLevelHandle(handle), 0);
  }

  // Reads the serial number through the connection.
  uint32_t ReadSerial(NixUSBConnection& connection, uint16_t transactionId) {
    Bytes command = ReadTwoRegisters(transactionId, kSerialNumberAddress);
    connection.WriteBytes(command.data(), static_cast<int>(command.size()), 1000);
    Bytes reply(kTwoRegisterReplyBytes);
    int numRead = 0;
    connection.ReadBytes(reply.data(), kTwoRegisterReplyBytes, &numRead, 1000);
    EXPECT_EQ(transactionId, (reply[0] << 8) | reply[1]);
    return ReplyValue(reply);
  }
};

TEST_F(UsbConnectionTest, DevicesOfOneProductGetIdentifiersInOrder) {
  PlugDevices(2, "heron");
  PlugDevices(1, "wren");
  const int fdsBefore = FdCountAfterWarmUp();
  EXPECT_EQ(2, ZKUSB_GetDevCount(kHeron));
  EXPECT_EQ(1, ZKUSB_GetDevCount(4));
  EXPECT_EQ(0, ZKUSB_GetDevCount(8));
  {
    std::unique_ptr<NixUSBConnection> first = Connect(1);
    std::unique_ptr<NixUSBConnection> second = Connect(2);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->GetLowlevelHandle(), second->GetLowlevelHandle());
    // Identifiers follow libusb's list order, which is libusb's to choose: each reaches another device.
    std::set<uint32_t> serials = {ReadSerial(*first, 1), ReadSerial(*second, 2)};
    EXPECT_EQ((std::set<uint32_t>{Dev(0).Serial(), Dev(1).Serial()}), serials);
    EXPECT_EQ(2, ZKUSB_GetState().GetOpenCount());
    libusb_device_handle* third = reinterpret_cast<libusb_device_handle*>(1);
    EXPECT_EQ(0, ZKUSB_OpenDevice(3, kHeron, &third));
    EXPECT_EQ(nullptr, third);
    EXPECT_EQ("1", first->GetUserFriendlyIdentifier());
    EXPECT_EQ(512, first->GetUSBMaxPacketSize());
    EXPECT_TRUE(first->NeedsSearchReconnect());
    EXPECT_FALSE(first->PassiveReconnect());
    first->InitialFlushIfNeeded(kHeron);
    EXPECT_EQ(ZELE_INVALID_DEVICE_TYPE, ThrownCode([&] { first->InitialFlushIfNeeded(84); }));
  }
  EXPECT_EQ(fdsBefore, FdCountSettlingTo(fdsBefore));
}

TEST_F(UsbConnectionTest, ReadThatTimesOutAfterPartOfReplyReturnsWhatArrived) {
  PlugDevices(1);
  std::unique_ptr<NixUSBConnection> connection = Connect(1);
  ASSERT_TRUE(connection);
  libusb_device_handle* handle = connection->GetLowlevelHandle().GetAsPtr();

  // The layer: 10 of 64 bytes, then the time-out.
  Bus().SetPartialReply(0, 10);
  Bytes command = ReadTwoRegisters(7, kSerialNumberAddress);
  ASSERT_EQ(12, ZKUSB_WriteTO(handle, command.data(), 12, 1000));
  Bytes reply(64);
  errno = 0;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(10, ZKUSB_ReadTO(handle, reply.data(), 64, 200));
  EXPECT_EQ(ETIMEDOUT, errno);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(0, reply[0]);
  EXPECT_EQ(7, reply[1]);

  // The connection: fewer bytes than asked is 1264, and they are reported.
  Bus().SetPartialReply(0, 10);
  connection->WriteBytes(command.data(), 12, 1000);
  int numRead = 0;
  EXPECT_EQ(ZELE_INCORRECT_NUM_RESPONSE_BYTES,
            ThrownCode([&] { connection->ReadBytes(reply.data(), kTwoRegisterReplyBytes, &numRead, 200); }));
  EXPECT_EQ(10, numRead);

  // Nothing at all is 1263; the device still answers afterwards.
  Dev(0).SetFaults([] {
    zelsim::FaultPlan faults;
    faults.silentCommands = 1;
    return faults;
  }());
  connection->WriteBytes(command.data(), 12, 1000);
  EXPECT_EQ(ZELE_NO_RESPONSE,
            ThrownCode([&] { connection->ReadBytes(reply.data(), kTwoRegisterReplyBytes, &numRead, 100); }));
  EXPECT_EQ(0, numRead);
  EXPECT_EQ(Dev(0).Serial(), ReadSerial(*connection, 9));
  EXPECT_EQ(ZEL_STATE_CONNECTED, connection->GetState());
}

TEST_F(UsbConnectionTest, StreamEndpointGivesWholePacketsOrTheirPieces) {
  PlugDevices(1);
  // Two channels at 1000 scans/s, 24 samples (64 bytes) per packet, to the USB stream endpoint.
  const auto write = [this](uint16_t address, uint32_t value) {
    uint8_t data[4];
    zelsim::SimBytes::Put32(data, value);
    return Dev(0).WriteRegisters(address, 2, data).Ok();
  };
  using R = zelsim::SimRegisterMap;
  ASSERT_TRUE(write(R::kStreamNumAddresses, 2) && write(R::kStreamScanList0, 0) &&
              write(R::kStreamScanList0 + 2, 2) &&
              write(R::kStreamScanRate, zelsim::SimBytes::FloatBits(1000.0f)) &&
              write(R::kStreamSamplesPerPacket, 24) && write(R::kStreamTarget, zelsim::SimStream::kTargetUsb));
  libusb_device_handle* handle = Open(1);
  ASSERT_NE(nullptr, handle);
  ASSERT_TRUE(write(R::kStreamEnable, 1));

  // A transfer larger than a packet ends with the packet's short USB packet; a smaller one takes a
  // piece, and the next transfer the rest.
  Bytes packet(128);
  ASSERT_EQ(64, ZKUSB_StreamTO(handle, packet.data(), 128, 2000));
  EXPECT_EQ(0, (packet[0] << 8) | packet[1]);
  EXPECT_EQ(76, packet[7]);
  EXPECT_EQ(16, packet[8]);
  EXPECT_EQ(zelsim::StreamSignal::Code(0, 0), (packet[16] << 8) | packet[17]);
  ASSERT_EQ(40, ZKUSB_StreamTO(handle, packet.data(), 40, 2000));
  EXPECT_EQ(1, (packet[0] << 8) | packet[1]);
  ASSERT_EQ(24, ZKUSB_StreamTO(handle, packet.data() + 40, 64, 2000));
  EXPECT_EQ(zelsim::StreamSignal::Code(2, 23), (packet[62] << 8) | packet[63]);
  ASSERT_EQ(64, ZKUSB_StreamTO(handle, packet.data(), 64, 2000));
  EXPECT_EQ(2, (packet[0] << 8) | packet[1]);

  ASSERT_TRUE(write(R::kStreamEnable, 0));
  EXPECT_EQ(0, ZKUSB_CloseDevice(handle));
}

TEST_F(UsbConnectionTest, ClosingTwiceClosesOnce) {
  PlugDevices(1);
  const int fdsBefore = FdCountAfterWarmUp();
  std::unique_ptr<NixUSBConnection> connection = Connect(1);
  ASSERT_TRUE(connection);
  EXPECT_EQ(1, ZKUSB_GetState().GetOpenCount());
  connection->CloseAnyConnections();
  EXPECT_EQ(0, ZKUSB_GetState().GetOpenCount());
  connection->CloseAnyConnections();
  connection->AbortAnyConnections();
  EXPECT_EQ(0, ZKUSB_GetState().GetOpenCount());
  EXPECT_FALSE(ZKUSB_GetState().HasContext());
  uint8_t bytes[12] = {0};
  int numRead = 0;
  EXPECT_EQ(ZELE_CANNOT_SEND, ThrownCode([&] { connection->WriteBytes(bytes, 12, 100); }));
  EXPECT_EQ(ZELE_NO_RESPONSE, ThrownCode([&] { connection->ReadBytes(bytes, 12, &numRead, 100); }));
  EXPECT_EQ(-1, numRead);
  connection.reset();
  EXPECT_EQ(fdsBefore, FdCountSettlingTo(fdsBefore));
}

TEST_F(UsbConnectionTest, BusyAndAccessDeniedAreToldApart) {
  PlugDevices(1);
  const int fdsBefore = FdCountAfterWarmUp();
  libusb_device_handle* handle = nullptr;
  // Claimed by another process or driver.
  Bus().SetBusy(0, true);
  EXPECT_EQ(LIBUSB_ERROR_BUSY, ZKUSB_OpenDevice(1, kHeron, &handle));
  EXPECT_EQ(nullptr, handle);
  EXPECT_EQ(fdsBefore, FdCountSettlingTo(fdsBefore));
  Bus().SetBusy(0, false);
  // No permission on the device node. (Not counted: umockdev 0.17.16's preload itself keeps a
  // socket for every refused open of an emulated node, even a plain open().)
  Bus().SetAccessDenied(0, true);
  {
    zelsim::SimUsbBus::ScopedNoFileOverride asUser;
    EXPECT_EQ(LIBUSB_ERROR_ACCESS, ZKUSB_OpenDevice(1, kHeron, &handle));
    EXPECT_EQ(nullptr, handle);
  }
  EXPECT_EQ(0, ZKUSB_GetState().GetOpenCount());
  Bus().SetAccessDenied(0, false);
  handle = Open(1);
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(0, ZKUSB_CloseDevice(handle));
}

TEST_F(UsbConnectionTest, LocationsNameDevicesAndASecondClaimIsRefused) {
  PlugDevices(2);
  std::vector<int> locations = ZKUSB_GetDevLocations(kHeron);
  ASSERT_EQ(2u, locations.size());
  EXPECT_NE(locations[0], locations[1]);
  libusb_device_handle* handle = nullptr;
  int location = 0;
  ASSERT_EQ(0, ZKUSB_OpenDevice(2, kHeron, &handle, &location));
  EXPECT_EQ(locations[1], location);
  // Claimed already (here by this very process): refused as usbfs does, and
  // the location still says which device was tried.
  libusb_device_handle* second = nullptr;
  location = 0;
  EXPECT_EQ(LIBUSB_ERROR_BUSY, ZKUSB_OpenDevice(2, kHeron, &second, &location));
  EXPECT_EQ(nullptr, second);
  EXPECT_EQ(locations[1], location);
  EXPECT_EQ(0, ZKUSB_OpenDevice(3, kHeron, &second, &location));
  EXPECT_EQ(-1, location);
  EXPECT_EQ(0, ZKUSB_CloseDevice(handle));
  handle = Open(2);
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(0, ZKUSB_CloseDevice(handle));
}

TEST_F(UsbConnectionTest, UnpluggedDeviceFailsItsTransfersAndLeavesTheList) {
  PlugDevices(2);
  std::unique_ptr<NixUSBConnection> connection = Connect(2);
  ASSERT_TRUE(connection);
  Bus().Unplug(ReadSerial(*connection, 1) == Dev(0).Serial() ? 0 : 1);
  Bytes command = ReadTwoRegisters(3, kSerialNumberAddress);
  EXPECT_EQ(ZELE_CANNOT_SEND, ThrownCode([&] { connection->WriteBytes(command.data(), 12, 200); }));
  Bytes reply(kTwoRegisterReplyBytes);
  int numRead = 0;
  EXPECT_EQ(ZELE_NO_RESPONSE,
            ThrownCode([&] { connection->ReadBytes(reply.data(), kTwoRegisterReplyBytes, &numRead, 200); }));
  connection->CloseAnyConnections();
  EXPECT_EQ(1, ZKUSB_GetDevCount(kHeron));
}

TEST_F(UsbConnectionTest, CancelThatNeverCompletesMarksTheConnectionBroken) {
  PlugDevices(1);
  std::unique_ptr<NixUSBConnection> connection = Connect(1);
  ASSERT_TRUE(connection);
  Bus().SetIgnoreCancel(0, true);
  Bytes reply(kTwoRegisterReplyBytes);
  int numRead = 0;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(ZELE_NO_RESPONSE,
            ThrownCode([&] { connection->ReadBytes(reply.data(), kTwoRegisterReplyBytes, &numRead, 100); }));
  // The read's own bound plus the short bound on the cancel.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100 + ZKUSB_CANCEL_GRACE_MS + 1500));
  EXPECT_EQ(ZEL_STATE_COMMUNICATION_FAILED, connection->GetState());
  EXPECT_TRUE(ZKUSB_IsBroken(connection->GetLowlevelHandle().GetAsPtr()));
  // Out of service at once, without another wait.
  Bytes command = ReadTwoRegisters(4, kSerialNumberAddress);
  start = Clock::now();
  EXPECT_EQ(ZELE_CANNOT_SEND, ThrownCode([&] { connection->WriteBytes(command.data(), 12, 1000); }));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  connection->CloseAnyConnections();
  // A fresh open works again.
  Bus().SetIgnoreCancel(0, false);
  std::unique_ptr<NixUSBConnection> again = Connect(1);
  ASSERT_TRUE(again);
  EXPECT_EQ(Dev(0).Serial(), ReadSerial(*again, 5));
}

TEST_F(UsbConnectionTest, ContextStaysWhileAScopeRunsAfterTheLastClose) {
  PlugDevices(1);
  LibUsbState& state = ZKUSB_GetState();
  libusb_device_handle* handle = Open(1);
  ASSERT_NE(nullptr, handle);
  {
    ScopedContext listing(state);
    EXPECT_EQ(0, ZKUSB_CloseDevice(handle));
    // The last device closed while a listing runs: its context must stay.
    EXPECT_TRUE(state.HasContext());
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(listing.Get(), &list);
    EXPECT_EQ(1, count);
    libusb_free_device_list(list, 1);
  }
  EXPECT_FALSE(state.HasContext());
}

TEST_F(UsbConnectionTest, OrderlyCloseWaitsForTheReadInProgress) {
  PlugDevices(1);
  std::unique_ptr<NixUSBConnection> connection = Connect(1);
  ASSERT_TRUE(connection);
  Bytes reply(kTwoRegisterReplyBytes);
  int code = 0;
  Clock::time_point start = Clock::now();
  std::thread reader([&] {
    int numRead = 0;
    code = ThrownCode([&] { connection->ReadBytes(reply.data(), kTwoRegisterReplyBytes, &numRead, 400); });
  });
  // The orderly close waits for the read in progress, then closes.
  ASSERT_TRUE(Bus().WaitForUrbCount(0, 1, std::chrono::seconds(5)));
  connection->CloseAnyConnections();
  reader.join();
  EXPECT_EQ(ZELE_NO_RESPONSE, code);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(0, ZKUSB_GetState().GetOpenCount());
}

TEST_F(UsbConnectionTest, AbortDuringAHungReadEndsTheReadAtOnce) {
  PlugDevices(1);
  std::unique_ptr<NixUSBConnection> connection = Connect(1);
  ASSERT_TRUE(connection);
  Bytes reply(kTwoRegisterReplyBytes);
  int code = 0;
  std::thread reader([&] {
    int numRead = 0;
    code = ThrownCode([&] { connection->ReadBytes(reply.data(), kTwoRegisterReplyBytes, &numRead, 10000); });
  });
  ASSERT_TRUE(Bus().WaitForUrbCount(0, 1, std::chrono::seconds(5)));
  // The force-close path takes no lock: the device goes from under the read.
  Clock::time_point start = Clock::now();
  connection->AbortAnyConnections();
  reader.join();
  EXPECT_EQ(ZELE_NO_RESPONSE, code);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(0, ZKUSB_GetState().GetOpenCount());
  // Closing again after the abort does nothing.
  connection->CloseAnyConnections();
}

}  // namespace

namespace {

// A device serving another face (as a network SimServer's does) is reachable over USB as well.
TEST_F(UsbConnectionTest, AttachedDeviceAnswersOverUsb) {
  zelsim::SimDeviceConfig config;
  config.model = "osprey";
  config.serial = 480010077;
  zelsim::SimDevice device(config);
  Bus().Attach(device);
  EXPECT_EQ(1, ZKUSB_GetDevCount(8));
  libusb_device_handle* handle = nullptr;
  ASSERT_EQ(0, ZKUSB_OpenDevice(1, 8, &handle));
  ASSERT_NE(nullptr, handle);
  {
    NixUSBConnection connection(0, ZEL_STATE_CONNECTED, 1, LowLevelHandle(handle), 0);
    EXPECT_EQ(480010077u, ReadSerial(connection, 11));
  }
  EXPECT_EQ(1u, device.CommandCount());
  bus_.reset();
}

}  // namespace

namespace {

zelsim::FaultPlan SilentFromNowOn() {
  zelsim::FaultPlan faults;
  faults.silentCommands = -1;
  return faults;
}

// Runs work on a thread of its own and says whether it ended within the
// bound; a thread that did not is left behind (the test has failed).
template <typename Work>
bool EndsWithin(std::chrono::milliseconds bound, Work work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([done, work]() {
    work();
    done->set_value();
  }).detach();
  return ended.wait_for(bound) == std::future_status::ready;
}

// libusb reads a time-out of 0 as "for ever": the layer waits 1 ms instead,
// so a silent device neither holds the read nor the close behind it.
TEST_F(UsbConnectionTest, TimeOutOfZeroAgainstASilentDeviceEndsAndLetsTheCloseThrough) {
  PlugDevices(1);
  std::unique_ptr<NixUSBConnection> connection = Connect(1);
  ASSERT_TRUE(connection);
  libusb_device_handle* handle = connection->GetLowlevelHandle().GetAsPtr();
  Dev(0).SetFaults(SilentFromNowOn());
  Bytes command = ReadTwoRegisters(21, kSerialNumberAddress);
  ASSERT_EQ(12, ZKUSB_WriteTO(handle, command.data(), 12, 1000));
  Bytes reply(64);
  errno = 0;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(0, ZKUSB_ReadTO(handle, reply.data(), 64, 0));
  EXPECT_EQ(ETIMEDOUT, errno);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(ZKUSB_CANCEL_GRACE_MS + 1000));

  // The connection: 1263, and an orderly close while a read with time-out 0
  // runs gets through.
  connection->WriteBytes(command.data(), 12, 1000);
  std::atomic<int> code{0};
  NixUSBConnection* raw = connection.get();
  bool readEnded = EndsWithin(std::chrono::seconds(3), [raw, &code]() {
    Bytes answer(kTwoRegisterReplyBytes);
    int numRead = 0;
    code = ThrownCode([&] { raw->ReadBytes(answer.data(), kTwoRegisterReplyBytes, &numRead, 0); });
  });
  ASSERT_TRUE(readEnded);
  EXPECT_EQ(ZELE_NO_RESPONSE, code.load());
  ASSERT_TRUE(EndsWithin(std::chrono::seconds(3), [raw]() { raw->CloseAnyConnections(); }));
  EXPECT_EQ(0, ZKUSB_GetState().GetOpenCount());
  Dev(0).ClearFaults();
}

// A transfer whose cancel is lost stays with libusb after its caller
// returned: whatever arrives for it later lands in the layer's own buffer,
// never in the caller's (here a buffer that is still alive, to look at).
TEST_F(UsbConnectionTest, AbandonedTransferNeverWritesIntoTheCallersBuffer) {
  PlugDevices(1);
  libusb_device_handle* handle = Open(1);
  ASSERT_NE(nullptr, handle);
  Bus().SetIgnoreCancel(0, true);
  Bytes callers(64, 0xAA);
  errno = 0;
  EXPECT_EQ(0, ZKUSB_ReadTO(handle, callers.data(), 64, 50));
  EXPECT_TRUE(ZKUSB_IsBroken(handle));
  // The abandoned read stays parked in the device; later cancels work again.
  Bus().SetIgnoreCancel(0, false);

  // A second, unclaimed handle on the same device makes it answer a command:
  // the answer fills the oldest waiting read, the abandoned one.
  {
    ScopedContext scope(ZKUSB_GetState());
    libusb_device** list = nullptr;
    ASSERT_EQ(1, libusb_get_device_list(scope.Get(), &list));
    libusb_device_handle* other = nullptr;
    ASSERT_EQ(0, libusb_open(list[0], &other));
    libusb_free_device_list(list, 1);
    Bytes command = ReadTwoRegisters(31, kSerialNumberAddress);
    int moved = 0;
    EXPECT_EQ(0,
              libusb_bulk_transfer(other, zelsim::SimUsbBus::kCommandEndpoint, command.data(), 12, &moved, 1000));
    // Its own read finds nothing: the answer went to the abandoned transfer
    // (events of the whole context are handled while this one waits).
    Bytes answer(64);
    EXPECT_EQ(LIBUSB_ERROR_TIMEOUT,
              libusb_bulk_transfer(other, zelsim::SimUsbBus::kReplyEndpoint, answer.data(), 64, &moved, 300));
    EXPECT_EQ(0, moved);
    libusb_close(other);
  }
  EXPECT_EQ(Bytes(64, 0xAA), callers);
  EXPECT_EQ(0, ZKUSB_CloseDevice(handle));
}

// libusb_exit never runs under a live scope: the teardown waits for the
// scope, bounded, and past the bound leaves the release to the scope's end.
TEST_F(UsbConnectionTest, TeardownNeverExitsLibusbUnderALiveScope) {
  PlugDevices(3);
  LibUsbState& state = ZKUSB_GetState();

  // A scope that ends during the wait: released once it has ended.
  libusb_device_handle* handle = Open(1);
  ASSERT_NE(nullptr, handle);
  {
    auto scope = std::make_unique<ScopedContext>(state);
    std::thread ender([&scope]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      scope.reset();
    });
    state.ExitIfOpen();
    ender.join();
    EXPECT_FALSE(state.HasContext());
  }
  // The handle was closed with its context: closing it again touches nothing
  // of libusb's.
  EXPECT_EQ(LIBUSB_ERROR_NO_DEVICE, ZKUSB_CloseDevice(handle));
  EXPECT_EQ(0, state.GetOpenCount());

  // A scope that outlives the wait: the release waits for it.
  handle = Open(2);
  ASSERT_NE(nullptr, handle);
  {
    ScopedContext listing(state);
    Clock::time_point start = Clock::now();
    state.ExitIfOpen();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(LibUsbState::EXIT_WAIT_MS + 1000));
    EXPECT_TRUE(state.HasContext());
    EXPECT_TRUE(state.IsReleaseDeferred());
    libusb_device** list = nullptr;
    EXPECT_EQ(3, libusb_get_device_list(listing.Get(), &list));
    libusb_free_device_list(list, 1);
    // No new operation holds the release up.
    EXPECT_EQ(ZELE_LIBUSB_INIT_FAILED, ThrownCode([&] { ScopedContext late(state); }));
  }
  EXPECT_FALSE(state.HasContext());
  EXPECT_EQ(0, state.GetOpenCount());
  EXPECT_EQ(LIBUSB_ERROR_NO_DEVICE, ZKUSB_CloseDevice(handle));
  // Usable again afterwards.
  handle = Open(3);
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(0, ZKUSB_CloseDevice(handle));
}

}  // namespace
