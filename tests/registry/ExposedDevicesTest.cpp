/*
 * Exercises the exported C functions against the one process-wide registry: open, close, handle
 * info, open mode, handle listing and info cleanup. Demo opens are used wherever a device is
 * needed. Because all tests in the program share the registry, TearDown closes everything and
 * tests compare handles only with each other. The last test depends on the global environment
 * keeping network searches to loopback, so real opens find nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/ZELDev.h"

namespace {

// The exported functions against the process-wide registry: handles are
// compared with each other, never with absolute numbers.
class ExposedDevicesTest : public ::testing::Test {
 protected:
  // CloseAll must also return 0 when nothing is left open.
  void TearDown() override { EXPECT_EQ(0, ZEL_CloseAll()); }
};

TEST_F(ExposedDevicesTest, DemoOpensReportTheDemoDevice) {
  int byName = 0;
  int byNumber = 0;
  int byText = 0;
  ASSERT_EQ(0, ZEL_Open(0, 0, "ZEL_DEMO_MODE", &byName));
  // The demo name and the identifier "-2" both reach the demo device, through either the numeric
  // or the text arguments.
  ASSERT_EQ(0, ZEL_Open(ZEL_dtANY, ZEL_ctANY, "-2", &byNumber));
  ASSERT_EQ(0, ZEL_OpenS("ANY", "ANY", "ZEL_DEMO_MODE", &byText));
  EXPECT_GT(byName, 0);
  // Each open of the demo gets a handle of its own.
  EXPECT_NE(byName, byNumber);
  EXPECT_NE(byNumber, byText);

  // All three handles report the same demo values: type -4, connection 1, serial -2, no IP or
  // port, and 56 maximum bytes.
  for (int handle : {byName, byNumber, byText}) {
    int type = 0, connection = 0, serial = 0, ip = -1, port = -1, maxBytes = 0;
    ASSERT_EQ(0, ZEL_GetHandleInfo(handle, &type, &connection, &serial, &ip, &port, &maxBytes));
    EXPECT_EQ(-4, type);
    EXPECT_EQ(1, connection);
    EXPECT_EQ(-2, serial);
    EXPECT_EQ(0, ip);
    EXPECT_EQ(0, port);
    EXPECT_EQ(56, maxBytes);
  }
  // A null or empty connection-type text is ANY.
  for (const char* anyText : {static_cast<const char*>(nullptr), ""}) {
    int handle = 0;
    // The identifier alone selects the demo, so an ANY connection type still yields type -4.
    ASSERT_EQ(0, ZEL_OpenS("ANY", anyText, "-2", &handle));
    int type = 0;
    ASSERT_EQ(0, ZEL_GetHandleInfo(handle, &type, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-4, type);
  }
  // Null outputs are skipped.
  EXPECT_EQ(0, ZEL_GetHandleInfo(byName, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

  ASSERT_EQ(0, ZEL_Close(byName));
  int type = 0;
  // Closing one demo handle leaves the others usable.
  EXPECT_EQ(ZELE_INVALID_HANDLE, ZEL_GetHandleInfo(byName, &type, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, ZEL_GetHandleInfo(byNumber, &type, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(-4, type);
  // A second close of the same handle fails rather than succeeding silently.
  EXPECT_EQ(ZELE_INVALID_HANDLE, ZEL_Close(byName));
}

TEST_F(ExposedDevicesTest, UnknownHandlesAreRefusedEverywhere) {
  int handle = 0;
  ASSERT_EQ(0, ZEL_Open(0, 0, "ZEL_DEMO_MODE", &handle));
  // A command first, so that this thread has looked the handle up before it
  // is closed; the device itself outlives the close (as it does while
  // another thread's command holds it), yet its handle is gone.
  double reading = 0;
  ASSERT_EQ(0, ZEL_eReadAddress(handle, 0, ZEL_FLOAT32, &reading));
  // The held pointer keeps the device object alive after the close, so the refusals below come
  // from the missing handle and not from a destroyed device.
  boost::shared_ptr<ZELDev> held = DeviceFactory::LookUp(handle);
  ASSERT_EQ(0, ZEL_Close(handle));
  int value = 0;
  // The closed handle, zero, a negative value and a large unissued value are refused with the same
  // code by every entry point.
  for (int unknown : {handle, 0, -1, 1 << 30}) {
    EXPECT_EQ(ZELE_INVALID_HANDLE, ZEL_eReadAddress(unknown, 0, ZEL_FLOAT32, &reading));
    EXPECT_EQ(ZELE_INVALID_HANDLE, ZEL_Close(unknown));
    EXPECT_EQ(ZELE_INVALID_HANDLE, ZEL_GetHandleInfo(unknown, &value, &value, &value, &value, &value, &value));
    EXPECT_EQ(ZELE_INVALID_HANDLE, Internal_ZEL_SetOpenMode(unknown, 1));
  }
}

TEST_F(ExposedDevicesTest, OpenModeValues) {
  int handle = 0;
  ASSERT_EQ(0, ZEL_Open(0, 0, "ZEL_DEMO_MODE", &handle));
  // Only modes 1 and 3 are accepted; 0, 2, -1 and 4 give ZELE_INVALID_VALUE.
  const struct {
    int mode;
    int expected;
  } cases[] = {{1, 0},
               {3, 0},
               {2, ZELE_INVALID_VALUE},
               {0, ZELE_INVALID_VALUE},
               {-1, ZELE_INVALID_VALUE},
               {4, ZELE_INVALID_VALUE}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, Internal_ZEL_SetOpenMode(handle, c.mode)) << c.mode;
  }
}

TEST_F(ExposedDevicesTest, HandleListingAndInfoHandles) {
  // Zero is accepted as an info handle with nothing to clean.
  EXPECT_EQ(0, ZEL_CleanInfo(0));
  int first = 0, second = 0, third = 0;
  ASSERT_EQ(0, ZEL_Open(0, 0, "ZEL_DEMO_MODE", &first));
  ASSERT_EQ(0, ZEL_Open(0, 0, "ZEL_DEMO_MODE", &second));
  ASSERT_EQ(0, ZEL_Open(0, 0, "ZEL_DEMO_MODE", &third));
  // Closing the middle handle shows that the listing skips closed handles and keeps ascending
  // order.
  ASSERT_EQ(0, ZEL_Close(second));
  int infoHandle = 0;
  const char* info = nullptr;
  ASSERT_EQ(0, Internal_ZEL_GetHandles(&infoHandle, &info));
  // The listing is JSON with a trailing newline, for example {"handles":[1,3]} and a newline when
  // the first and third opens got 1 and 3.
  std::string expected = "{\"handles\":[" + std::to_string(first) + "," + std::to_string(third) + "]}\n";
  EXPECT_EQ(expected, info);
  EXPECT_EQ(0, ZEL_CleanInfo(infoHandle));
  // Once cleaned, the info handle is gone, so cleaning it again fails.
  EXPECT_EQ(ZELE_INVALID_INFO_HANDLE, ZEL_CleanInfo(infoHandle));

  ASSERT_EQ(0, ZEL_CloseAll());
  ASSERT_EQ(0, Internal_ZEL_GetHandles(&infoHandle, &info));
  EXPECT_STREQ("{\"handles\":[]}\n", info);
  EXPECT_EQ(0, ZEL_CleanInfo(infoHandle));
}

TEST_F(ExposedDevicesTest, BadArgumentsFailBeforeAnyWork) {
  int handle = 0;
  int handles[128];
  int numOpened = 0;
  const char* info = nullptr;
  // Each null output pointer, and a null type text, is refused with ZELE_NULL_POINTER; connection
  // type 12 is refused as invalid.
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_Open(0, 0, "ZEL_DEMO_MODE", nullptr));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_OpenS("ANY", "ANY", "ZEL_DEMO_MODE", nullptr));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_OpenS(nullptr, "ANY", "ZEL_DEMO_MODE", &handle));
  EXPECT_EQ(ZELE_NULL_POINTER, Internal_ZEL_OpenAll(0, 0, nullptr, handles, nullptr, nullptr, nullptr));
  EXPECT_EQ(ZELE_NULL_POINTER, Internal_ZEL_OpenAll(0, 0, &numOpened, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ZELE_NULL_POINTER, Internal_ZEL_GetHandles(nullptr, &info));
  EXPECT_EQ(ZELE_NULL_POINTER, Internal_ZEL_GetHandles(&handle, nullptr));
  EXPECT_EQ(ZELE_INVALID_CONNECTION_TYPE, ZEL_Open(0, 12, "ZEL_DEMO_MODE", &handle));
  // Nothing was opened by any of them.
  int infoHandle = 0;
  // An empty listing shows that none of the refused calls registered a handle.
  ASSERT_EQ(0, Internal_ZEL_GetHandles(&infoHandle, &info));
  EXPECT_STREQ("{\"handles\":[]}\n", info);
  EXPECT_EQ(0, ZEL_CleanInfo(infoHandle));
}

TEST_F(ExposedDevicesTest, RealDevicesAreNotFoundWhenNothingIsReachable) {
  // Seeded with 12345 to show that failed opens leave the output untouched.
  int handle = 12345;
  EXPECT_EQ(ZELE_NO_MATCHING_DEVICE, ZEL_Open(ZEL_dtHERON, ZEL_ctANY, "ANY", &handle));
  EXPECT_EQ(ZELE_NO_MATCHING_DEVICE, ZEL_OpenS("HERON", "USB", "ANY", &handle));
  // With every criterion ANY, the code is ZELE_NOTHING_FOUND_UNNAMED rather than
  // ZELE_NO_MATCHING_DEVICE.
  EXPECT_EQ(ZELE_NOTHING_FOUND_UNNAMED, ZEL_Open(ZEL_dtANY, ZEL_ctANY, "ANY", &handle));
  EXPECT_EQ(12345, handle);
  int handles[128];
  int numOpened = -1, numErrors = -1, infoHandle = -1;
  const char* info = nullptr;
  // Open-all finding nothing is not an error: it returns 0 with both counts zero.
  EXPECT_EQ(0, Internal_ZEL_OpenAll(0, 0, &numOpened, handles, &numErrors, &infoHandle, &info));
  EXPECT_EQ(0, numOpened);
  EXPECT_EQ(0, numErrors);
}

}  // namespace
