#ifndef ZEL_BENCH_COMMANDBENCHSUPPORT_H
#define ZEL_BENCH_COMMANDBENCHSUPPORT_H

#include <algorithm>
#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "tests/support/FakeModbusConnection.h"

// What the command benchmarks (time per call, and allocations and locks per
// call) measure against, so both programs time the same calls.
namespace commandbench {

// Repeated runs on a shared machine: the least time of the repetitions is
// reported with the median.
inline double MinOf(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// The register map answers the firmware and buffer-register questions of
// every command; without a loaded map each command would measure the
// missing-file path instead.
inline std::string SourceTreeConstantsFile() {
  return std::string(ZEL_SOURCE_DIR) + "/data/zel_constants.json";
}

inline bool LoadSourceTreeConstants() {
  static const bool loaded = ZEL_LoadConstantsFromFile(SourceTreeConstantsFile().c_str()) == 0;
  return loaded;
}

// An in-memory Heron that answers every command at once, registered once.
inline int RegisterFakeDevice() {
  LoadSourceTreeConstants();
  static int handle = [] {
    boost::shared_ptr<DeviceFactory> factory = PlatformFactory::GetPlatform()->GetDeviceFactory();
    int newHandle = factory->NewUserHandle();
    auto connection = boost::make_shared<FakeModbusConnection>(newHandle, ZEL_dtHERON, 1040, 1040);
    connection->SetAutoRespond(true);
    factory->RegisterDevice(connection, OpenAdapter(0, 0, "ANY"));
    return newHandle;
  }();
  return handle;
}

// Sixteen FLOAT32 registers, none adjacent to another, so no frames condense.
constexpr int kSixteenFrames = 16;
inline const char** SixteenFrameNames() {
  static const char* names[kSixteenFrames] = {"AIN0",
                                              "AIN2",
                                              "AIN4",
                                              "AIN6",
                                              "AIN8",
                                              "AIN10",
                                              "AIN12",
                                              "DAC0",
                                              "AIN0_RANGE",
                                              "AIN2_RANGE",
                                              "AIN4_RANGE",
                                              "AIN6_RANGE",
                                              "AIN0_SETTLING_US",
                                              "AIN2_SETTLING_US",
                                              "AIN4_SETTLING_US",
                                              "TEST_FLOAT32"};
  return names;
}

}  // namespace commandbench

#endif
