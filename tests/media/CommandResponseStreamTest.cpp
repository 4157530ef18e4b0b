// Streaming from a device reached over WiFi, where the host polls the
// device's stream buffer with register reads: every value checked, the
// device's backlog growing and draining, recovery, bursts and the device's
// faults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "media/StreamMediaFixture.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/stream/StreamInNanny.h"
#include "zelsim/SimCalibration.h"
#include "zelsim/StreamSignal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each test starts one simulated device marked as a WiFi device but reaches it through the TCP
// medium, so the library has a network connection to a device that reports WiFi.
class CommandResponseStreamTest : public StreamMediaFixture {
 protected:
  // The config is taken by value and its medium is always overwritten with WiFi, so a medium set
  // by the caller is ignored and the caller's object is left unchanged.
  void StartWifiDevice(zelsim::SimDeviceConfig config = zelsim::SimDeviceConfig()) {
    config.medium = zelsim::SimMedium::kWifi;
    StartDeviceOver(Medium::kTcp, config);
  }

  // Reads until the stream reports something other than 0, at most timeout.
  int ReadUntilError(std::vector<double>& block, std::chrono::seconds timeout) {
    int code = 0;
    // Ends on the first nonzero code or once the deadline passes, returning 0 if every read
    // succeeded until then; a read still blocking at the deadline can push the wait past timeout.
    for (Clock::time_point end = Clock::now() + timeout; code == 0 && Clock::now() < end;) {
      code = Read(block);
    }
    return code;
  }
};

// The simulator's factory Heron constants in the PSlope, NSlope, Center order that HeronVolts
// indexes, the set the library is expected to convert with here.
const float* DeviceHeron10V() {
  return zelsim::SimCalibration::kHeronFactory;
}

TEST_F(CommandResponseStreamTest, ReadsEveryScanConvertedWithTheDevicesConstants) {
  StartWifiDevice();
  // Three channels: the requests ask for whole scans only.
  std::vector<int> scanList = {0, 2, 4};
  double rate = 1000;
  const int scansPerRead = 100;
  ASSERT_EQ(0, ZEL_eStreamStart(handle, scansPerRead, 3, scanList.data(), &rate));
  EXPECT_DOUBLE_EQ(1000, rate);
  // Both start at 1 so that the zeros checked below prove the call wrote them.
  unsigned size = 1;
  unsigned waiting = 1;
  ASSERT_EQ(0, ZEL_GetStreamTCPReceiveBufferStatus(handle, &size, &waiting));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0u, waiting);
  // 100 scans of 3 channels make 300 values, one whole read.
  std::vector<double> block(scansPerRead * scanList.size());
  for (int read = 0; read < 5; ++read) {
    ASSERT_EQ(0, Read(block));
    // Read number read covers scans read*100 onward, e.g. read 2 checks scans 200 to 299, so a
    // lost or repeated scan fails the check.
    ASSERT_NO_FATAL_FAILURE(
        ExpectSignal(block, scanList, static_cast<uint64_t>(read) * scansPerRead, DeviceHeron10V()));
  }
  ASSERT_EQ(0, ZEL_eStreamStop(handle));
  // Once stopped, a read gives ZELE_STREAM_STOPPED instead of data.
  EXPECT_EQ(ZELE_STREAM_STOPPED, Read(block));
}

TEST_F(CommandResponseStreamTest, BacklogGrowsWhileTheApplicationWaitsAndDrains) {
  StartWifiDevice();
  std::vector<int> scanList = {0, 2};
  double rate = 2000;
  const int scansPerRead = 100;
  ASSERT_EQ(0, ZEL_eStreamStart(handle, scansPerRead, 2, scanList.data(), &rate));
  // The application looks away for a while: the scans wait in the host
  // buffer (or on the device), none is lost.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::vector<double> block(scansPerRead * 2);
  int deviceBacklog = 0;
  int hostBacklog = 0;
  ASSERT_EQ(0, ZEL_eStreamRead(handle, block.data(), &deviceBacklog, &hostBacklog));
  // At 2000 scans/s the 600 ms pause produces about 1200 scans, so a backlog above two reads'
  // worth still leaves room for a slow start.
  EXPECT_GT(hostBacklog + deviceBacklog, 2 * scansPerRead);
  ExpectSignal(block, scanList, 0, DeviceHeron10V());
  int firstBacklog = hostBacklog + deviceBacklog;
  uint64_t scan = scansPerRead;
  // Drains at most 20 reads, stopping early once less than one read remains; scan advances by 100
  // each read, so the data must stay continuous while draining.
  for (int read = 0; read < 20 && hostBacklog + deviceBacklog >= scansPerRead; ++read, scan += scansPerRead) {
    ASSERT_EQ(0, ZEL_eStreamRead(handle, block.data(), &deviceBacklog, &hostBacklog));
    ASSERT_NO_FATAL_FAILURE(ExpectSignal(block, scanList, scan, DeviceHeron10V()));
  }
  // The backlog after draining must be below the backlog reported after the first read.
  EXPECT_LT(hostBacklog + deviceBacklog, firstBacklog);
  EXPECT_EQ(0, ZEL_eStreamStop(handle));
}

TEST_F(CommandResponseStreamTest, AutoRecoveryKeepsTheDataAlignedWithTime) {
  StartWifiDevice(WithRecoveryAtScan150());
  ExpectRecoveryKeepsScansAlignedWithTime(DeviceHeron10V());
}

TEST_F(CommandResponseStreamTest, BurstReturnsEveryScanAndEndsByItself) {
  StartWifiDevice();
  // 10 scans of 4 channels: the first request asks for exactly 40 samples.
  std::vector<int> scanList = {0, 2, 4, 6};
  double rate = 500;
  const unsigned scans = 10;
  std::vector<double> values(scans * 4, 0.0);
  // Returns only after all 10 scans are in values; 40 values fill the whole vector.
  ASSERT_EQ(0, ZEL_StreamBurst(handle, 4, scanList.data(), &rate, scans, values.data()));
  ExpectSignal(values, scanList, 0, DeviceHeron10V());
  // A longer one, across many requests.
  std::vector<int> two = {0, 2};
  std::vector<double> more(2 * 777, 0.0);
  // A new burst numbers its scans from 0 again, so 777 scans are checked from scan 0.
  ASSERT_EQ(0, ZEL_StreamBurst(handle, 2, two.data(), &rate, 777, more.data()));
  ExpectSignal(more, two, 0, DeviceHeron10V());
}

TEST_F(CommandResponseStreamTest, DeviceStoppingMidStreamEndsTheStreamWithItsCode) {
  StartWifiDevice();
  std::vector<int> scanList = {0, 2};
  double rate = 1000;
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 100, 2, scanList.data(), &rate));
  std::vector<double> block(200);
  ASSERT_EQ(0, Read(block));
  // Someone else (another program, a power glitch) disables the device stream.
  const uint8_t disable[4] = {0, 0, 0, 0};
  ASSERT_TRUE(Dev(0).WriteRegisters(4990, 2, disable).Ok());
  // The fault shows only when a later poll sees it, so reads continue for up to 10 s.
  int code = ReadUntilError(block, std::chrono::seconds(10));
  EXPECT_NE(0, code);
  EXPECT_EQ(code, Read(block)) << "the stopped stream keeps its reason";
  int stop = ZEL_eStreamStop(handle);
  // Stop may succeed or repeat the stream's error code; either is accepted.
  EXPECT_TRUE(stop == 0 || stop == code) << stop;
}

TEST_F(CommandResponseStreamTest, StopEndsAReadWaitingInAnotherThread) {
  StartWifiDevice();
  ExpectStopEndsAWaitingRead();
}

TEST_F(CommandResponseStreamTest, AFrameClaimingMoreSamplesThanItCarriesStopsTheStreamUnconverted) {
  zelsim::SimDeviceConfig config;
  // One frame whose sample count exceeds its payload; the stream must end with
  // ZELE_INCORRECT_NUM_RESPONSE_BYTES.
  config.faults.streamCrBadCountFrames = 1;
  StartWifiDevice(config);
  std::vector<int> scanList = {0, 2};
  double rate = 1000;
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 50, 2, scanList.data(), &rate));
  std::vector<double> block(100);
  EXPECT_EQ(ZELE_INCORRECT_NUM_RESPONSE_BYTES, ReadUntilError(block, std::chrono::seconds(10)));
  int stop = ZEL_eStreamStop(handle);
  EXPECT_TRUE(stop == 0 || stop == ZELE_INCORRECT_NUM_RESPONSE_BYTES) << stop;
}

TEST_F(CommandResponseStreamTest, RegisterAccessesInterleaveWithTheStream) {
  StartWifiDevice();
  std::vector<int> scanList = {0, 2};
  double rate = 2000;
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 200, 2, scanList.data(), &rate));
  std::vector<double> block(400);
  for (int read = 0; read < 5; ++read) {
    double serial = 0;
    // A named register read between stream reads; the scans must still run on at read*200.
    ASSERT_EQ(0, ZEL_eReadName(handle, "SERIAL_NUMBER", &serial));
    EXPECT_GT(serial, 0);
    ASSERT_EQ(0, Read(block));
    ASSERT_NO_FATAL_FAILURE(ExpectSignal(block, scanList, static_cast<uint64_t>(read) * 200, DeviceHeron10V()));
  }
  EXPECT_EQ(0, ZEL_eStreamStop(handle));
}

TEST_F(CommandResponseStreamTest, AnOspreyCannotStreamOverWifiAndNothingIsWritten) {
  zelsim::SimDeviceConfig config;
  config.model = "osprey";
  StartWifiDevice(config);
  std::vector<int> scanList = {0, 2};
  double rate = 1000;
  // An unchanged count afterwards shows the start was refused before any command reached the
  // device.
  uint64_t before = Dev(0).CommandCount();
  EXPECT_EQ(ZELE_UNSUPPORTED_CASE, ZEL_eStreamStart(handle, 100, 2, scanList.data(), &rate));
  EXPECT_EQ(before, Dev(0).CommandCount());
}

}  // namespace
