#ifndef ZEL_TESTS_MEDIA_STREAMMEDIAFIXTURE_H
#define ZEL_TESTS_MEDIA_STREAMMEDIAFIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "media/MediumUnderTest.h"
#include "os_indep/device/DeviceAttributeLoader.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "zelsim/SimDevicesTest.h"
#include "zelsim/StreamSignal.h"

// HS 10 V set of the library's nominal Heron constants: PSlope, NSlope, Center.
constexpr float kNominalHeron10V[3] = {0.000315805781f, -0.00031580581f, 33523.0f};

// What the library must make of a raw code on a +-10 V Heron input.
inline double HeronVolts(uint16_t code, const float* set) {
  float value = static_cast<float>(code);
  float volts = value < set[2] ? (set[2] - value) * set[1] : (value - set[2]) * set[0];
  return static_cast<double>(volts);
}

// One simulated device reached over a medium and registered with the library,
// so a stream test uses only the exported functions on `handle`.
class StreamMediaFixture : public zelsim::SimDevicesTest {
 protected:
  void TearDown() override {
    ZEL_CloseAll();
    connection.reset();
    medium.reset();
    zelsim::SimDevicesTest::TearDown();
    ZEL_WriteLibraryConfigS(ZEL_STREAM_SCANS_RETURN, ZEL_STREAM_SCANS_RETURN_ALL);
  }

  void StartDeviceOver(Medium over, const zelsim::SimDeviceConfig& config) {
    StartDevices({config});
    medium = MakeMedium(over);
    boost::shared_ptr<DeviceFactory> factory = PlatformFactory::GetPlatform()->GetDeviceFactory();
    handle = factory->NewUserHandle();
    connection = medium->Connect(Sim(0), handle);
    DeviceAttributeLoader loader(ZEL_dtANY, 1000, connection);
    loader.LoadAttributes();
    factory->RegisterDevice(connection, OpenAdapter(0, 0, "ANY"));
  }

  // One read of the running stream into block, backlogs left aside.
  int Read(std::vector<double>& block) {
    int deviceBacklog = 0;
    int hostBacklog = 0;
    return ZEL_eStreamRead(handle, block.data(), &deviceBacklog, &hostBacklog);
  }

  // Checks scans [first, first + count) of a block read from a Heron with the
  // channels at addresses; set is the HS 10 V constants the values were made
  // with.
  static void ExpectSignal(const std::vector<double>& block, const std::vector<int>& addresses, uint64_t first,
                           const float* set) {
    size_t n = addresses.size();
    for (size_t i = 0; i < block.size(); ++i) {
      uint64_t scan = first + i / n;
      uint16_t code = zelsim::StreamSignal::Code(static_cast<uint16_t>(addresses[i % n]), scan);
      ASSERT_NEAR(HeronVolts(code, set), block[i], 1e-5) << "scan " << scan << " channel " << i % n;
    }
  }

  // Streams AIN0 and AIN1 from a Heron whose device skips 7 scans at scan
  // 150: the read holds the 8 rows of -9999 of the gap (skipped + 1) and
  // every other scan in its place in time.
  void ExpectRecoveryKeepsScansAlignedWithTime(const float* set) {
    std::vector<int> scanList = {0, 2};
    double rate = 2000;
    ASSERT_EQ(0, ZEL_eStreamStart(handle, 400, 2, scanList.data(), &rate));
    std::vector<double> block(800);
    ASSERT_EQ(0, Read(block));
    int dummyScans = 0;
    for (size_t scan = 0; scan < 400; ++scan) {
      if (block[2 * scan] == -9999.0) {
        EXPECT_EQ(-9999.0, block[2 * scan + 1]);
        ++dummyScans;
        continue;
      }
      for (size_t c = 0; c < 2; ++c) {
        uint16_t code = zelsim::StreamSignal::Code(static_cast<uint16_t>(scanList[c]), scan);
        ASSERT_NEAR(HeronVolts(code, set), block[2 * scan + c], 1e-5) << "scan " << scan;
      }
    }
    EXPECT_EQ(8, dummyScans);
    EXPECT_EQ(0, ZEL_eStreamStop(handle));
  }

  static zelsim::SimDeviceConfig WithRecoveryAtScan150() {
    zelsim::SimDeviceConfig config;
    config.faults.streamRecoveryAtScan = 150;
    config.faults.streamRecoverySkippedScans = 7;
    return config;
  }

  // A read of 100 s of data, in another thread: only the stop can end it,
  // and it does so promptly with 1303.
  void ExpectStopEndsAWaitingRead() {
    std::vector<int> scanList = {0};
    double rate = 100;
    ASSERT_EQ(0, ZEL_eStreamStart(handle, 10000, 1, scanList.data(), &rate));
    std::atomic<int> readResult{-1};
    std::thread reader([&]() {
      std::vector<double> block(10000);
      readResult = Read(block);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ZEL_eStreamStop(handle));
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_EQ(ZELE_STREAM_STOPPED, readResult.load());
  }

  std::unique_ptr<MediumUnderTest> medium;
  boost::shared_ptr<Connection> connection;
  int handle = 0;
};

#endif
