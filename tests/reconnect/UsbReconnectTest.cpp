// A USB device that is unplugged keeps its handle and comes back when it is
// plugged in again, found by the immediate or the background USB search.
// Runs against the simulator's emulated USB bus (not under ThreadSanitizer).
#ifndef ZEL_WITHOUT_USB_EMULATION

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>

#include "os_indep/device/ZELDev.h"
#include "os_indep/transport/Connection.h"
#include "posix/LibUsbState.h"
#include "posix/NamedMutexGuard.h"
#include "reconnect/ReconnectSupport.h"
#include "support/UsbLibraryTest.h"

namespace reconnect_test {
namespace {

SuiteEnvironment* const kEnvironment = Environment();

class UsbReconnectTest : public testsupport::UsbLibraryTest {
 protected:
  void SetUp() override {
    UsbLibraryTest::SetUp();
    for (const char* key : {ZEL_USB_SEND_RECEIVE_TIMEOUT_MS, ZEL_USB_OPEN_TIMEOUT_MS}) {
      SetConfig(key, kTimeoutMs);
    }
    CallbackRecord::Get().Clear();
  }
  void TearDown() override {
    ZEL_CloseAll();
    Factory()->WaitForReconnectNotices(2000);
    UsbLibraryTest::TearDown();
  }
  // Opens the first Heron on the bus.
  int OpenUsb() {
    int handle = 0;
    EXPECT_EQ(0, ZEL_OpenS("HERON", "USB", "ANY", &handle));
    return handle;
  }
  uint32_t FirstSerial() const { return zelsim::SimModel::ByName("heron").defaultSerial; }
};

TEST_F(UsbReconnectTest, UnpluggedDeviceFailsThenWorksUnderItsOldHandleOncePluggedBack) {
  PlugDevices(1);
  int handle = OpenUsb();
  ASSERT_GT(handle, 0);
  ASSERT_EQ(0, ZEL_RegisterDeviceReconnectCallback(handle, &CallbackRecord::Callback));
  double serial = 0;
  ASSERT_EQ(0, ReadSerial(handle, &serial));
  int before[6] = {0};
  ASSERT_EQ(0, ZEL_GetHandleInfo(handle, &before[0], &before[1], &before[2], &before[3], &before[4], &before[5]));

  Bus().Unplug(0);
  auto start = std::chrono::steady_clock::now();
  // The exchange fails, the immediate USB search finds nothing: queued.
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
  EXPECT_LT(MillisecondsSince(start), 3 * kTimeoutMs + 1000);
  EXPECT_TRUE(Factory()->IsDeviceReconnecting(handle));
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
  // Lost, its connection closed: the handle still shows the device as it was.
  int during[6] = {0};
  ASSERT_EQ(0, ZEL_GetHandleInfo(handle, &during[0], &during[1], &during[2], &during[3], &during[4], &during[5]));
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(during)));
  EXPECT_EQ(static_cast<int>(FirstSerial()), during[2]);
  EXPECT_EQ(ZEL_ctUSB, during[1]);

  Bus().Replug(0);
  ASSERT_EQ(0, ReadUntilBack(handle, &serial));
  EXPECT_EQ(static_cast<double>(FirstSerial()), serial);
  ASSERT_TRUE(Factory()->WaitForReconnectNotices(2000));
  EXPECT_EQ(std::vector<int>{handle}, CallbackRecord::Get().Handles());
}

TEST_F(UsbReconnectTest, AnotherDevicePluggedInIsNotTakenForTheLostOne) {
  PlugDevices(1);
  int handle = OpenUsb();
  ASSERT_GT(handle, 0);
  double serial = 0;
  ASSERT_EQ(0, ReadSerial(handle, &serial));
  Bus().Unplug(0);
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));

  zelsim::SimDeviceConfig other;
  other.model = "heron";
  other.serial = FirstSerial() + 50;
  size_t otherIndex = Bus().Plug(other);
  // The background search opens it and reads its description, then must
  // leave it alone.
  ASSERT_TRUE(Bus().WaitForUrbCount(otherIndex, 4, std::chrono::milliseconds(5000)));
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
  int serialNumber = 0;
  ASSERT_EQ(0, ZEL_GetHandleInfo(handle, nullptr, nullptr, &serialNumber, nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<int>(FirstSerial()), serialNumber);

  Bus().Replug(0);
  ASSERT_EQ(0, ReadUntilBack(handle, &serial));
  EXPECT_EQ(static_cast<double>(FirstSerial()), serial);
}

// Two threads restore one unplugged device at once: it ends up reconnected
// and usable, and neither closes the connection the other restored.
TEST_F(UsbReconnectTest, TwoThreadsRestoringOneDeviceLeaveItConnected) {
  PlugDevices(1);
  int handle = OpenUsb();
  ASSERT_GT(handle, 0);
  double serial = 0;
  ASSERT_EQ(0, ReadSerial(handle, &serial));
  boost::shared_ptr<ZELDev> device = Factory()->GetDevice(handle);
  Bus().Unplug(0);
  Bus().Replug(0);
  // As a failed command leaves it.
  device->GetConnection()->SetState(ZEL_STATE_COMMUNICATION_FAILED);
  std::atomic<int> arrived{0};
  std::atomic<int> restored{0};
  auto restore = [&]() {
    ++arrived;
    // Both start together: a bounded spin, the other thread is already made.
    for (int spin = 0; spin < 100000000 && arrived.load() < 2; ++spin) {
    }
    try {
      Factory()->EnsureHasConnectivity(device);
      ++restored;
    } catch (int) {
    }
  };
  std::thread first(restore);
  std::thread second(restore);
  first.join();
  second.join();
  if (restored.load() > 0 && !Factory()->IsDeviceReconnecting(handle)) {
    // Back at once: the connection it holds is open and answers.
    EXPECT_TRUE(device->GetConnection()->IsOpen());
    EXPECT_EQ(0, ReadSerial(handle, &serial));
  }
  ASSERT_EQ(0, ReadUntilBack(handle, &serial));
  EXPECT_EQ(static_cast<double>(FirstSerial()), serial);
  // The lost connection closed, the restored one open: one device open.
  EXPECT_EQ(1, ZKUSB_GetState().GetOpenCount());
}

}  // namespace
}  // namespace reconnect_test

#endif
