// The whole command path (attribute loading, every register function,
// exceptions with extended errors, time-outs, a close during a hung read,
// two threads on one device) against a simulated device, written once and
// run once per medium.
//
// Adding a medium: implement MediumUnderTest (MediumUnderTest.h) in a file
// of this folder, whose Connect(simDevice, userHandle) returns a fresh
// Connection to the simulated device over that medium; add its value to the
// Medium enum, to MakeMedium and to the INSTANTIATE_TEST_SUITE_P list at the
// end of this file. A medium whose simulator face is not the network face
// (USB through an emulated bus) starts that face in Connect, keeps it alive
// for the connection's lifetime and reaches the same SimDevice through
// device.DevicePtr(), so the fault settings used below apply unchanged.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "media/MediumUnderTest.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceAttributeLoader.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "support/ResourceCount.h"
#include "support/ScopedLibraryConfig.h"
#include "support/SuiteFolderEnvironment.h"
#include "zelsim/SimDevicesTest.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 300;
// A failing command may be tried twice (one recovery attempt, whose probe is
// bounded by the open time-out), each bounded by the time-out; anything past
// this bound is a hang.
constexpr auto kRecoveryBound = std::chrono::seconds(3);
constexpr auto kFailureBound = std::chrono::milliseconds(4 * kTimeoutMs + 500);

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::SuiteFolderEnvironment("zel_media"));

class CommandPathMediaTest : public zelsim::SimDevicesTest, public ::testing::WithParamInterface<Medium> {
 protected:
  void SetUp() override {
    // Short time-outs for these tests only: the stream tests of this program
    // run with the defaults, so a loaded machine that answers a command in
    // half a second does not fail them. The open time-out bounds the
    // reconnection probe of a failed command's recovery attempt too.
    for (const char* key :
         {ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS, ZEL_USB_SEND_RECEIVE_TIMEOUT_MS,
          ZEL_ETHERNET_OPEN_TIMEOUT_MS, ZEL_WIFI_OPEN_TIMEOUT_MS}) {
      ASSERT_NO_FATAL_FAILURE(shortTimeouts.Set(key, kTimeoutMs));
    }
    socketsBefore = zel::test::ResourceCount::Now().Sockets();
    // Standard ports: an active TCP reconnection probes the device on the
    // medium's own UDP port.
    StartDevices(1, "heron");
    medium = MakeMedium(GetParam());
    handle = Open();
  }
  void TearDown() override {
    ZEL_CloseAll();
    connection.reset();
    const bool countsSockets = medium->CountsSockets();
    medium.reset();
    zelsim::SimDevicesTest::TearDown();
    // Every socket of the test is gone with its device, connection and medium.
    if (countsSockets) {
      EXPECT_EQ(socketsBefore, zel::test::ResourceCount::Now().Sockets());
    }
  }

  // Connects, loads the attributes over the medium and registers the device.
  int Open() {
    boost::shared_ptr<DeviceFactory> factory = PlatformFactory::GetPlatform()->GetDeviceFactory();
    int userHandle = factory->NewUserHandle();
    connection = medium->Connect(Sim(0), userHandle);
    DeviceAttributeLoader loader(ZEL_dtANY, kTimeoutMs, connection);
    loader.LoadAttributes();
    factory->RegisterDevice(connection, OpenAdapter(0, 0, "ANY"));
    return userHandle;
  }

  uint32_t DeviceU32(int address) {
    uint8_t bytes[4] = {0};
    Dev(0).ReadRegisters(static_cast<uint16_t>(address), 2, bytes);
    return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  }
  uint16_t DeviceU16(int address) {
    uint8_t bytes[2] = {0};
    Dev(0).ReadRegisters(static_cast<uint16_t>(address), 1, bytes);
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  }

  std::unique_ptr<MediumUnderTest> medium;
  boost::shared_ptr<Connection> connection;
  testsupport::ScopedLibraryConfig shortTimeouts;
  int handle = 0;
  int socketsBefore = 0;
  int failedAddress = -1;
};

TEST_P(CommandPathMediaTest, AttributesLoadFromTheDevice) {
  const DevAttributes& attributes = connection->GetDevAttributes();
  EXPECT_EQ(ZEL_dtHERON, attributes.GetDeviceType());
  EXPECT_EQ(470010001, attributes.GetSerialNumber());
  EXPECT_NEAR(1.0290, attributes.GetFirmwareVersion(), 1e-4);
  EXPECT_EQ("HERON-470010001", attributes.GetName());
  const bool usb = GetParam() == Medium::kUsb;
  EXPECT_EQ(usb ? 64 : 1040, attributes.GetPacketMaxNumBytes());
  EXPECT_EQ(usb ? ZEL_CONNECTION_TYPE_USB : ZEL_CONNECTION_TYPE_ETHERNET, connection->GetConnectionType());
}

struct TypedCase {
  const char* name;
  int address;
  int type;
  double value;
};

TEST_P(CommandPathMediaTest, SingleValuesByAddressAndByName) {
  const TypedCase cases[] = {
      {"TEST_UINT16", 55110, ZEL_UINT16, 54321},
      {"TEST_UINT32", 55120, ZEL_UINT32, 4000000000.0},
      {"TEST_INT32", 55122, ZEL_INT32, -123456789},
      {"TEST_FLOAT32", 55124, ZEL_FLOAT32, -2.5},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    double value = 0;
    ASSERT_EQ(0, ZEL_eWriteAddress(handle, c.address, c.type, c.value));
    ASSERT_EQ(0, ZEL_eReadAddress(handle, c.address, c.type, &value));
    EXPECT_EQ(c.value, value);
    ASSERT_EQ(0, ZEL_eWriteName(handle, c.name, c.value + 1));
    ASSERT_EQ(0, ZEL_eReadName(handle, c.name, &value));
    EXPECT_EQ(c.value + 1, value);
  }
  // What the device holds, read past the wire.
  EXPECT_EQ(54322, DeviceU16(55110));
  EXPECT_EQ(4000000001u, DeviceU32(55120));
  double test = 0;
  ASSERT_EQ(0, ZEL_eReadName(handle, "TEST", &test));
  EXPECT_EQ(0x00112233, test);
  double ain3 = 0;
  ASSERT_EQ(0, ZEL_eReadName(handle, "AIN3", &ain3));
  EXPECT_FLOAT_EQ(1.0f, static_cast<float>(ain3));
}

TEST_P(CommandPathMediaTest, SeveralFramesInOneCommand) {
  const int addresses[] = {55110, 55120, 55124};
  const int types[] = {ZEL_UINT16, ZEL_UINT32, ZEL_FLOAT32};
  const double written[] = {7, 70000, 0.5};
  ASSERT_EQ(0, ZEL_eWriteAddresses(handle, 3, addresses, types, written, &failedAddress));
  double read[3] = {0};
  ASSERT_EQ(0, ZEL_eReadAddresses(handle, 3, addresses, types, read, &failedAddress));
  EXPECT_EQ(std::vector<double>(written, written + 3), std::vector<double>(read, read + 3));

  const char* names[] = {"TEST_UINT16", "TEST_INT32", "DAC0"};
  const double namedValues[] = {9, -9, 1.25};
  ASSERT_EQ(0, ZEL_eWriteNames(handle, 3, names, namedValues, &failedAddress));
  double namedRead[3] = {0};
  ASSERT_EQ(0, ZEL_eReadNames(handle, 3, names, namedRead, &failedAddress));
  EXPECT_EQ(std::vector<double>(namedValues, namedValues + 3), std::vector<double>(namedRead, namedRead + 3));

  // Mixed directions: write two DIO lines, read them back and the state word.
  const char* mixedNames[] = {"DIO4", "DIO4", "DIO_STATE"};
  const int directions[] = {ZEL_WRITE, ZEL_READ, ZEL_READ};
  const int counts[] = {1, 1, 1};
  double mixed[3] = {1, 0, 0};
  ASSERT_EQ(0, ZEL_eNames(handle, 3, mixedNames, directions, counts, mixed, &failedAddress));
  EXPECT_EQ(1, mixed[1]);
  EXPECT_EQ(16, mixed[2]);
  const int mixedAddresses[] = {1000, 1000};
  const int mixedTypes[] = {ZEL_FLOAT32, ZEL_FLOAT32};
  double dac[2] = {3.0, 0};
  ASSERT_EQ(0, ZEL_eAddresses(handle, 2, mixedAddresses, mixedTypes, directions, counts, dac, &failedAddress));
  EXPECT_EQ(3.0, dac[1]);
}

TEST_P(CommandPathMediaTest, ArraysByteArraysAndStrings) {
  // 14 analog inputs: 0.25 V steps.
  double ain[14] = {0};
  ASSERT_EQ(0, ZEL_eReadAddressArray(handle, 0, ZEL_FLOAT32, 14, ain, &failedAddress));
  double named[14] = {0};
  ASSERT_EQ(0, ZEL_eReadNameArray(handle, "AIN0", 14, named, &failedAddress));
  for (int i = 0; i < 14; ++i) {
    EXPECT_FLOAT_EQ(0.25f * static_cast<float>(i + 1), static_cast<float>(ain[i]));
    EXPECT_EQ(ain[i], named[i]);
  }
  // Ranges a Heron takes, exact as FLOAT32 and not all alike, so that order shows.
  const double ranges[] = {1, 10, 10, 1};
  ASSERT_EQ(0, ZEL_eWriteAddressArray(handle, 40000, ZEL_FLOAT32, 4, ranges, &failedAddress));
  const double resolutions[] = {1, 2, 3};
  ASSERT_EQ(0, ZEL_eWriteNameArray(handle, "AIN0_RESOLUTION_INDEX", 3, resolutions, &failedAddress));
  double back[4] = {0};
  ASSERT_EQ(0, ZEL_eReadNameArray(handle, "AIN0_RANGE", 4, back, &failedAddress));
  EXPECT_EQ(std::vector<double>(ranges, ranges + 4), std::vector<double>(back, back + 4));
  EXPECT_EQ(3, DeviceU16(41002));

  // The byte buffer is a FIFO: what goes in by address comes out by name.
  const char bytes[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A";
  ASSERT_EQ(0, ZEL_eWriteAddressByteArray(handle, 55200, 10, bytes, &failedAddress));
  ASSERT_EQ(0, ZEL_eWriteNameByteArray(handle, "TEST_BYTE_BUFFER", 4, "wxyz", &failedAddress));
  char out[14] = {0};
  ASSERT_EQ(0, ZEL_eReadNameByteArray(handle, "TEST_BYTE_BUFFER", 10, out, &failedAddress));
  EXPECT_EQ(0, std::memcmp(bytes, out, 10));
  ASSERT_EQ(0, ZEL_eReadAddressByteArray(handle, 55200, 4, out, &failedAddress));
  EXPECT_EQ(0, std::memcmp("wxyz", out, 4));

  char name[50] = {0};
  ASSERT_EQ(0, ZEL_eReadNameString(handle, "DEVICE_NAME_DEFAULT", name));
  EXPECT_STREQ("HERON-470010001", name);
  ASSERT_EQ(0, ZEL_eWriteAddressString(handle, 60500, "bench heron"));
  ASSERT_EQ(0, ZEL_eReadAddressString(handle, 60500, name));
  EXPECT_STREQ("bench heron", name);
  ASSERT_EQ(0, ZEL_eWriteNameString(handle, "DEVICE_NAME_DEFAULT", std::string(49, 'n').c_str()));
  EXPECT_EQ(std::string(49, 'n'), Dev(0).Name());
}

TEST_P(CommandPathMediaTest, RawPacketsAndCallerBuiltCommands) {
  // Raw: a feedback read of TEST (55100, 2 registers) built by hand.
  const unsigned char command[] = {0x12, 0x34, 0, 0, 0, 6, 1, 76, 0, 0xD7, 0x3C, 2};
  ASSERT_EQ(0, ZEL_WriteRaw(handle, command, sizeof(command)));
  unsigned char reply[12] = {0};
  ASSERT_EQ(0, ZEL_ReadRaw(handle, reply, sizeof(reply)));
  const unsigned char expected[] = {0x12, 0x34, 0, 0, 0, 6, 1, 76, 0x00, 0x11, 0x22, 0x33};
  EXPECT_EQ(0, std::memcmp(expected, reply, sizeof(expected)));

  const int addresses[] = {55110, 55100};
  const int types[] = {ZEL_UINT16, ZEL_UINT32};
  const int directions[] = {ZEL_WRITE, ZEL_READ};
  const int counts[] = {1, 1};
  const double values[] = {4242, 0};
  int numFrames = 2;
  unsigned char packet[1040] = {0};
  ASSERT_EQ(0, ZEL_AddressesToMBFB(1040, addresses, types, directions, counts, values, &numFrames, packet));
  ASSERT_EQ(2, numFrames);
  ASSERT_EQ(0, ZEL_MBFBComm(handle, 1, packet, &failedAddress));
  double decoded[2] = {0};
  ASSERT_EQ(0, ZEL_UpdateValues(packet, types, directions, counts, 2, decoded));
  EXPECT_EQ(0x00112233, decoded[1]);
  EXPECT_EQ(4242, DeviceU16(55110));
}

TEST_P(CommandPathMediaTest, ExceptionsCarryTheDeviceErrorAndAddress) {
  // A refused value: the device's own code comes back through the extended
  // error, with the address that caused it.
  EXPECT_EQ(2703, ZEL_eWriteAddress(handle, 2003, ZEL_UINT16, 5));
  const int addresses[] = {55110, 2003};
  const int types[] = {ZEL_UINT16, ZEL_UINT16};
  const double values[] = {1, 7};
  failedAddress = -1;
  EXPECT_EQ(2703, ZEL_eWriteAddresses(handle, 2, addresses, types, values, &failedAddress));
  EXPECT_EQ(2003, failedAddress);
  // Other Modbus exceptions k give 1200 + k.
  double value = 0;
  EXPECT_EQ(1202, ZEL_eWriteName(handle, "SERIAL_NUMBER", 1));
  EXPECT_EQ(1202, ZEL_eReadAddress(handle, 3000, ZEL_UINT16, &value));

  zelsim::FaultPlan faults;
  faults.exceptionRules.push_back({55124, 55125, 3, 2709, 1});
  faults.exceptionRules.push_back({55122, 55123, 4, 2709, 1});
  Dev(0).SetFaults(faults);
  EXPECT_EQ(2709, ZEL_eReadName(handle, "TEST_FLOAT32", &value));
  EXPECT_EQ(1204, ZEL_eReadName(handle, "TEST_INT32", &value));
  // The device recovered: the same reads succeed.
  EXPECT_EQ(0, ZEL_eReadName(handle, "TEST_FLOAT32", &value));
  EXPECT_EQ(0, ZEL_eReadName(handle, "TEST_INT32", &value));
}

struct FaultCase {
  const char* what;
  zelsim::FaultPlan plan;
  int expected;
};

zelsim::FaultPlan Plan(void (*set)(zelsim::FaultPlan&)) {
  zelsim::FaultPlan plan;
  set(plan);
  return plan;
}

TEST_P(CommandPathMediaTest, BadRepliesGiveTheirCodesWithinTheTimeOut) {
  const FaultCase cases[] = {
      {"silent", Plan([](zelsim::FaultPlan& p) { p.silentCommands = -1; }), ZELE_NO_RESPONSE},
      {"late", Plan([](zelsim::FaultPlan& p) { p.delayMs = 2 * kTimeoutMs, p.delayedCommands = -1; }),
       ZELE_NO_RESPONSE},
      {"short", Plan([](zelsim::FaultPlan& p) { p.truncateToBytes = 7, p.truncatedCommands = -1; }),
       ZELE_INCORRECT_NUM_RESPONSE_BYTES},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    Dev(0).SetFaults(c.plan);
    double value = 0;
    Clock::time_point start = Clock::now();
    // The transport's code, or 1239 when the one recovery attempt that
    // follows a communication error failed as well.
    EXPECT_THAT(ZEL_eReadAddress(handle, 55110, ZEL_UINT16, &value),
                ::testing::AnyOf(c.expected, ZELE_RECONNECT_FAILED));
    EXPECT_LT(Clock::now() - start, kFailureBound);
    // Once the device behaves again the device is usable under the same
    // handle: a late reply is told apart by its transaction id, a broken
    // TCP socket is replaced after its passive attempts (at most four), a
    // lost USB device is found again by the reconnection search. The
    // simulated device answers one command at a time, so it first has to
    // finish sending its late replies.
    Dev(0).ClearFaults();
    Clock::time_point giveUp = Clock::now() + kRecoveryBound;
    int result = -1;
    while (result != 0 && Clock::now() < giveUp) {
      result = ZEL_eWriteAddress(handle, 55110, ZEL_UINT16, 11);
    }
    ASSERT_EQ(0, result);
    ASSERT_EQ(0, ZEL_eReadAddress(handle, 55110, ZEL_UINT16, &value));
    EXPECT_EQ(11, value);
  }
  // A stale transaction id ahead of the right answer is skipped.
  zelsim::FaultPlan stale;
  stale.staleTransactionIdCommands = 3;
  Dev(0).SetFaults(stale);
  for (int i = 0; i < 3; ++i) {
    double value = 0;
    ASSERT_EQ(0, ZEL_eReadName(handle, "TEST", &value));
    EXPECT_EQ(0x00112233, value);
  }
}

TEST_P(CommandPathMediaTest, CloseDuringAHungReadEndsBothWithinTheTimeOut) {
  zelsim::FaultPlan silent;
  silent.silentCommands = -1;
  Dev(0).SetFaults(silent);
  uint64_t commandsBefore = Dev(0).CommandCount();
  std::atomic<int> readResult{-1};
  Clock::time_point start = Clock::now();
  std::thread reader([&]() {
    double value = 0;
    readResult = ZEL_eReadAddress(handle, 55110, ZEL_UINT16, &value);
  });
  ASSERT_TRUE(Dev(0).WaitForCommandCount(commandsBefore + 1, std::chrono::seconds(2)));
  int closeResult = ZEL_Close(handle);
  reader.join();
  EXPECT_LT(Clock::now() - start, kFailureBound);
  EXPECT_EQ(0, closeResult);
  EXPECT_NE(0, readResult.load());
  double value = 0;
  EXPECT_EQ(ZELE_INVALID_HANDLE, ZEL_eReadAddress(handle, 55110, ZEL_UINT16, &value));
}

TEST_P(CommandPathMediaTest, TwoThreadsShareOneDevice) {
  constexpr int kRounds = 150;
  std::atomic<int> failures{0};
  auto worker = [&](int address, int type, double base) {
    for (int i = 0; i < kRounds; ++i) {
      double value = base + i;
      double back = -1;
      if (ZEL_eWriteAddress(handle, address, type, value) != 0 ||
          ZEL_eReadAddress(handle, address, type, &back) != 0 || back != value) {
        ++failures;
      }
    }
  };
  std::thread first(worker, 55110, ZEL_UINT16, 100.0);
  std::thread second(worker, 55124, ZEL_FLOAT32, 0.5);
  first.join();
  second.join();
  EXPECT_EQ(0, failures.load());
}

#ifdef ZEL_WITHOUT_USB_EMULATION
// A build whose tools cannot run the USB emulation (ThreadSanitizer) checks
// the network media only; the other builds check all three.
#define ZEL_MEDIA_UNDER_TEST ::testing::Values(Medium::kTcp, Medium::kUdp)
#else
#define ZEL_MEDIA_UNDER_TEST ::testing::Values(Medium::kTcp, Medium::kUdp, Medium::kUsb)
#endif
INSTANTIATE_TEST_SUITE_P(Media, CommandPathMediaTest, ZEL_MEDIA_UNDER_TEST,
                         [](const ::testing::TestParamInfo<Medium>& info) {
                           return MakeMedium(info.param)->Name();
                         });

}  // namespace
