#ifndef ZEL_TESTS_MEDIA_STREAMMEDIAFIXTURE_H
#define ZEL_TESTS_MEDIA_STREAMMEDIAFIXTURE_H

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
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

  std::unique_ptr<MediumUnderTest> medium;
  boost::shared_ptr<Connection> connection;
  int handle = 0;
};

#endif
