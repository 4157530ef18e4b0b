#ifndef ZEL_TESTS_RECONNECT_RECONNECTSUPPORT_H
#define ZEL_TESTS_RECONNECT_RECONNECTSUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "support/SuiteFolderEnvironment.h"
#include "support/WaitUntil.h"
#include "zelsim/SimDevicesTest.h"

namespace reconnect_test {

// Short time-outs keep an outage test to a second or two; the reconnect
// thread passes every 100 ms instead of 500.
constexpr int kTimeoutMs = 300;
constexpr int kReconnectWaitMs = 100;
// A restored WiFi device waits 4 s before its first write.
constexpr int kBackWithinMs = 9000;

class SuiteEnvironment : public testsupport::SuiteFolderEnvironment {
 public:
  SuiteEnvironment() : SuiteFolderEnvironment("zel_reconnect") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SuiteFolderEnvironment::SetUp());
    // Searches stay on loopback: no broadcast, no installed address list.
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEEP_SEARCH_ENABLED, 0));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, File("auto_ips.json").c_str()));
    for (const char* key : {ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS,
                            ZEL_ETHERNET_OPEN_TIMEOUT_MS, ZEL_WIFI_OPEN_TIMEOUT_MS}) {
      ASSERT_EQ(0, ZEL_WriteLibraryConfigS(key, kTimeoutMs));
    }
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_AUTO_RECONNECT_WAIT_MS, kReconnectWaitMs));
  }
};

inline SuiteEnvironment* Environment() {
  static SuiteEnvironment* const environment =
      static_cast<SuiteEnvironment*>(::testing::AddGlobalTestEnvironment(new SuiteEnvironment));
  return environment;
}

inline void SetSpecificIPs(const std::vector<std::string>& addresses) {
  Environment()->SetSpecificIPs(addresses);
}

inline zelsim::SimDeviceConfig Heron(uint32_t serial, zelsim::SimMedium medium, const std::string& address = "") {
  zelsim::SimDeviceConfig config;
  config.model = "heron";
  config.serial = serial;
  config.medium = medium;
  config.address = address;
  return config;
}

inline boost::shared_ptr<DeviceFactory> Factory() {
  return PlatformFactory::GetPlatform()->GetDeviceFactory();
}

// The handles the reconnect callback was called with, in order.
class CallbackRecord {
 public:
  static CallbackRecord& Get() {
    static CallbackRecord record;
    return record;
  }
  static void Callback(int handle) { Get().Add(handle); }

  void Add(int handle) {
    std::lock_guard<std::mutex> lock(mutex);
    handles.push_back(handle);
    changed.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    handles.clear();
  }
  bool WaitForCount(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&]() { return handles.size() >= count; });
  }
  std::vector<int> Handles() {
    std::lock_guard<std::mutex> lock(mutex);
    return handles;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> handles;
};

inline int ReadSerial(int handle, double* serial) {
  return ZEL_eReadName(handle, "SERIAL_NUMBER", serial);
}

// Reads until a read succeeds (the device is back under its handle) or the
// bound passes; returns the last code. A queued device fails at once until
// it is back.
inline int ReadUntilBack(int handle, double* serial, int boundMs = kBackWithinMs) {
  return testsupport::PollUntil([&]() { return ReadSerial(handle, serial); }, [](int code) { return code == 0; },
                                boundMs);
}

using testsupport::WaitUntil;

inline long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// A loopback address for a device that comes back elsewhere; the fleet
// starts at 127.0.0.2, so these are far from its choices.
inline std::string SpareAddress(int index) {
  return "127.0.201." + std::to_string(10 + (getpid() % 200 + index) % 240);
}

class ReconnectTest : public zelsim::SimDevicesTest {
 protected:
  void SetUp() override {
    Environment();
    SetSpecificIPs({});
    CallbackRecord::Get().Clear();
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_AUTO_RECONNECT_WAIT_MS, kReconnectWaitMs));
  }
  void TearDown() override {
    ZEL_CloseAll();
    Factory()->WaitForReconnectNotices(2000);
    SimDevicesTest::TearDown();
  }
  // Opens the device by its address over the given connection type.
  int Open(size_t index, const char* connectionType) {
    int handle = 0;
    EXPECT_EQ(0, ZEL_OpenS("HERON", connectionType, Sim(index).Address().c_str(), &handle));
    return handle;
  }
};

}  // namespace reconnect_test

#endif
