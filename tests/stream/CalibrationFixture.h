/*
 * Sets up a gtest fixture for calibration tests that run against simulated devices. Once per suite
 * it loads the library constants, turns off broadcast scanning and shortens the Ethernet timeouts.
 * Before each test it points the debug log, auto-IP file and specific-IP file into a temporary
 * directory and logs at TRACE. Tests start simulators and open them with Open, then read the log
 * back with Log or Logged. TearDown calls ZEL_CloseAll before stopping the simulators, then resets
 * the stream and log settings the tests change, so none carries into the next test.
 */
#ifndef ZEL_TESTS_STREAM_CALIBRATIONFIXTURE_H
#define ZEL_TESTS_STREAM_CALIBRATIONFIXTURE_H

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <fstream>
#include <sstream>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "support/TempDir.h"
#include "zelsim/SimDevicesTest.h"

namespace calibrationtest {

// Simulated devices opened through the library over Ethernet on loopback,
// with a debug log of the test's own at level TRACE.
class CalibrationFixture : public zelsim::SimDevicesTest {
 protected:
  // These settings are library-wide and stay for every test in the suite; the 1000 ms timeouts
  // bound how long a failed open or command waits.
  static void SetUpTestSuite() {
    std::string constants = std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json";
    ASSERT_EQ(0, ZEL_LoadConstantsFromFile(constants.c_str()));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0));
    for (const char* key : {ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, ZEL_ETHERNET_OPEN_TIMEOUT_MS}) {
      ASSERT_EQ(0, ZEL_WriteLibraryConfigS(key, 1000));
    }
  }

  void SetUp() override {
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, dir.File("zel.log").c_str()));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, dir.File("auto_ips.json").c_str()));
    // Opening with ofstream creates the file, or empties an existing one, before its path is
    // handed to the library.
    std::ofstream(dir.File("specific_ips.txt")).close();
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_SPECIFIC_IPS_FILE, dir.File("specific_ips.txt").c_str()));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "ZEL_DEBUG_LOG_MODE_CONTINUOUS"));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, ZEL_TRACE));
  }

  // Order matters: library handles are closed before the simulators behind them stop, and the
  // logger is flushed before settings are reset.
  void TearDown() override {
    ZEL_CloseAll();
    SimDevicesTest::TearDown();
    Logger::GetLogger()->WaitUntilWritten(2000);
    // Each key here is one that some test in these suites writes; "default" restores it, so a
    // value one test sets never reaches the next.
    for (const char* key : {ZEL_STREAM_AIN_BINARY, ZEL_STREAM_CONVERT_AIN14,
                            ZEL_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED,
                            ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_LEVEL}) {
      ZEL_WriteLibraryConfigStringS(key, "default");
    }
  }

  // Starts a device of the model and opens it through the library.
  boost::shared_ptr<ZELDev> Open(zelsim::SimDeviceConfig config) {
    StartDevices({config});
    // Takes the last simulator as the one just started, so repeated calls open heron, then wren,
    // each at its own address.
    const std::string& address = Sim(NumDevices() - 1).Address();
    int handle = 0;
    // EXPECT rather than ASSERT, so a failed open still returns; handle stays 0 and the LookUp
    // result is returned anyway, for the caller to check.
    EXPECT_EQ(0, ZEL_OpenS(config.model.c_str(), "ETHERNET", address.c_str(), &handle));
    return DeviceFactory::LookUp(handle);
  }
  boost::shared_ptr<ZELDev> Open(const std::string& model) {
    zelsim::SimDeviceConfig config;
    config.model = model;
    return Open(config);
  }

  // Waits for pending log output first, so messages from the call just made are in the file when
  // it is read whole.
  std::string Log() {
    Logger::GetLogger()->WaitUntilWritten(2000);
    std::ifstream in(dir.File("zel.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

  // The fixture is built per test, so each test gets its own directory and its own log.
  testsupport::TempDir dir{"zel_calibration"};
};

}  // namespace calibrationtest

#endif
