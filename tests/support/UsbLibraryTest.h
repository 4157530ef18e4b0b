#ifndef ZEL_TESTS_SUPPORT_USBLIBRARYTEST_H
#define ZEL_TESTS_SUPPORT_USBLIBRARYTEST_H

#include <gtest/gtest.h>

#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "posix/LibUsbState.h"
#include "posix/NamedMutexGuard.h"
#include "posix/ZKUSB.h"
#include "support/ScopedLibraryConfig.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "zelsim/UsbSimFixture.h"

namespace testsupport {

// The library against simulated devices on the emulated USB bus: a folder of
// the test's own holding the debug log and the named mutexes' lock files, so
// nothing reaches the installed data directory or another test's locks. The
// log file the test found is put back afterwards.
class UsbLibraryTest : public zelsim::UsbSimFixture {
 protected:
  void SetUp() override {
    UsbSimFixture::SetUp();
    char previous[256] = {0};
    if (ZEL_ReadLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, previous) == 0) {
      previousLogFile = previous;
    }
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, (folder.path + "/zel.log").c_str()));
    NamedMutexGuard::SetLockDirectory(folder.path);
  }
  void TearDown() override {
    // Nothing of the library may touch the emulated bus while it goes: a
    // libusb context keeps a monitor socket in the bus's folder, and a
    // reconnection pass that took its devices before they were closed still
    // searches (opening device nodes there). Once every device is closed and
    // that pass has ended, no pass searches and the context is released.
    ZEL_CloseAll();
    EXPECT_TRUE(PlatformFactory::GetPlatform()->GetDeviceFactory()->WaitForReconnectPassToEnd(kQuiesceMs));
    EXPECT_TRUE(WaitUntil([]() { return !ZKUSB_GetState().HasContext(); }, kQuiesceMs))
        << "the USB context outlived every device";
    UsbSimFixture::TearDown();
    NamedMutexGuard::SetLockDirectory("");
    ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE,
                                  previousLogFile.empty() ? "default" : previousLogFile.c_str());
  }

  // Sets a configuration key for this test; the value it had is put back at
  // the end of the test.
  void SetConfig(const char* key, double value) { config.Set(key, value); }

  TempDir folder{"zel_usb"};
  static constexpr int kQuiesceMs = 5000;

 private:
  std::string previousLogFile;
  ScopedLibraryConfig config;
};

}  // namespace testsupport

#endif
