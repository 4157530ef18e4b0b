// A network device that goes away keeps its handle and comes back: per
// medium and kind of loss, through the exported functions, against the
// simulator on loopback.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <random>
#include <thread>

#include "os_indep/device/OpenAdapter.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/transport/Connection.h"
#include "posix/NixDeviceFactory.h"
#include "reconnect/ReconnectSupport.h"

namespace reconnect_test {
namespace {

SuiteEnvironment* const kEnvironment = Environment();

// Each kind of loss maps to its own simulator calls. A pulled cable is GoAway() and later
// ComeBack(). A power cycle is a GoAway of 1000 ms after which the device returns by itself. An
// outage is SetOutage(true) and later SetOutage(false).
enum class Loss { kCablePulled, kPowerCycle, kOutage };

// One parameter row: name labels the test and its printout, connectionType is the string passed to
// Open, medium is what the simulated device runs on, and loss picks the branches of both switches
// in the test.
struct MediumCase {
  const char* name;
  const char* connectionType;
  zelsim::SimMedium medium;
  Loss loss;
};

// Lets googletest print the parameter by its name rather than as raw bytes in failure messages.
void PrintTo(const MediumCase& c, std::ostream* out) {
  *out << c.name;
}

// Supplies the instantiated test's suffix; the names in the table are plain letters, as googletest
// needs.
std::string CaseName(const ::testing::TestParamInfo<MediumCase>& info) {
  return info.param.name;
}

int HostOrder(const std::string& address) {
  in_addr parsed{};
  inet_pton(AF_INET, address.c_str(), &parsed);
  return static_cast<int>(ntohl(parsed.s_addr));
}

// The lost device (serial 470010001) is back under its old handle at the new
// address over that medium, and the application was told once.
void ExpectBackAt(int handle, const std::string& newAddress, int medium) {
  // ReadUntilBack retries until the device answers again, so a zero return means the handle works
  // once more.
  double serial = 0;
  ASSERT_EQ(0, ReadUntilBack(handle, &serial));
  EXPECT_EQ(470010001.0, serial);
  int type = 0, reportedMedium = 0, serialNumber = 0, ip = 0, port = 0, maxBytes = 0;
  // The handle information must already describe the device at its new address and over the
  // expected medium, with the same serial.
  ASSERT_EQ(0, ZEL_GetHandleInfo(handle, &type, &reportedMedium, &serialNumber, &ip, &port, &maxBytes));
  EXPECT_EQ(HostOrder(newAddress), ip);
  EXPECT_EQ(medium, reportedMedium);
  EXPECT_EQ(470010001, serialNumber);
  // The notice is awaited before the record is checked, because it may arrive after the read has
  // succeeded; the exact one-element vector means one notice for this handle and no other.
  ASSERT_TRUE(Factory()->WaitForReconnectNotices(2000));
  EXPECT_EQ(std::vector<int>{handle}, CallbackRecord::Get().Handles());
}

// While the device is away a command fails within its time-out with the
// lost-device code; after it returns, the next command under the same
// handle succeeds and the application is told once.
class LostAndBackTest : public ReconnectTest, public ::testing::WithParamInterface<MediumCase> {};

TEST_P(LostAndBackTest, FailsWhileLostThenWorksUnderTheOldHandleAndTellsOnce) {
  const MediumCase& c = GetParam();
  // One device with serial 470010001 on the case's medium; the later serial checks rely on this
  // value.
  StartDevices({Heron(470010001, c.medium)});
  int handle = Open(0, c.connectionType);
  ASSERT_GT(handle, 0);
  // The callback is registered before the loss, so a notice on return can only come from the
  // reconnection.
  ASSERT_EQ(0, ZEL_RegisterDeviceReconnectCallback(handle, &CallbackRecord::Callback));
  double serial = 0;
  // A first successful read shows the connection worked before the loss, so the failures that
  // follow come from the loss.
  ASSERT_EQ(0, ReadSerial(handle, &serial));

  switch (c.loss) {
    case Loss::kCablePulled:
      ASSERT_TRUE(Sim(0).GoAway());
      break;
    case Loss::kPowerCycle:
      // A timed GoAway: the device comes back on its own after 1000 ms, so the second switch only
      // waits for it.
      ASSERT_TRUE(Sim(0).GoAway(std::chrono::milliseconds(1000)));
      break;
    case Loss::kOutage:
      Sim(0).SetOutage(true);
      break;
  }
  auto start = std::chrono::steady_clock::now();
  // The first use after the loss runs into the dead connection and reports the lost-device code
  // rather than a transport error.
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
  // One exchange that times out, one recovery attempt of 10 ms reads.
  EXPECT_LT(MillisecondsSince(start), 3 * kTimeoutMs + 500);
  // Queued: the next use fails at once, without waiting on the network.
  start = std::chrono::steady_clock::now();
  // The handle is now queued for reconnection, so this read must return in less than one time-out.
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
  EXPECT_LT(MillisecondsSince(start), kTimeoutMs);
  // No notice may be sent while the device is still away.
  EXPECT_TRUE(CallbackRecord::Get().Handles().empty());

  switch (c.loss) {
    case Loss::kCablePulled:
      ASSERT_TRUE(Sim(0).ComeBack());
      break;
    case Loss::kPowerCycle:
      // Waits up to 3000 ms for the simulator to leave its away state, which its 1000 ms power
      // cycle should end.
      ASSERT_TRUE(Sim(0).WaitForAway(false, std::chrono::milliseconds(3000)));
      break;
    case Loss::kOutage:
      Sim(0).SetOutage(false);
      break;
  }
  // Clearing the serial keeps a stale value from the earlier read from passing the check below.
  serial = 0;
  ASSERT_EQ(0, ReadUntilBack(handle, &serial));
  EXPECT_EQ(470010001.0, serial);
  ASSERT_TRUE(Factory()->WaitForReconnectNotices(2000));
  EXPECT_EQ(std::vector<int>{handle}, CallbackRecord::Get().Handles());
  // Once the device is back, the factory must no longer list the handle as reconnecting.
  EXPECT_FALSE(Factory()->IsDeviceReconnecting(handle));
}

// Eight rows: TCP over Ethernet and UDP over Ethernet each get all three losses, and TCP over
// Wi-Fi gets a pulled cable and an outage.
INSTANTIATE_TEST_SUITE_P(
    PerMedium, LostAndBackTest,
    ::testing::Values(
        MediumCase{"EthernetTcpCablePulled", "ETHERNET", zelsim::SimMedium::kEthernet, Loss::kCablePulled},
        MediumCase{"EthernetTcpPowerCycle", "ETHERNET", zelsim::SimMedium::kEthernet, Loss::kPowerCycle},
        MediumCase{"EthernetTcpOutage", "ETHERNET", zelsim::SimMedium::kEthernet, Loss::kOutage},
        MediumCase{"WifiTcpCablePulled", "WIFI", zelsim::SimMedium::kWifi, Loss::kCablePulled},
        MediumCase{"WifiTcpOutage", "WIFI", zelsim::SimMedium::kWifi, Loss::kOutage},
        MediumCase{"EthernetUdpCablePulled", "ETHERNET_UDP", zelsim::SimMedium::kEthernet, Loss::kCablePulled},
        MediumCase{"EthernetUdpPowerCycle", "ETHERNET_UDP", zelsim::SimMedium::kEthernet, Loss::kPowerCycle},
        MediumCase{"EthernetUdpOutage", "ETHERNET_UDP", zelsim::SimMedium::kEthernet, Loss::kOutage}),
    CaseName);

TEST_F(ReconnectTest, WifiDeviceBackOnAnotherAddressIsFoundBySearch) {
  StartDevices({Heron(470010001, zelsim::SimMedium::kWifi)});
  // A spare address distinct from the device's current one; it becomes the place where the device
  // returns.
  std::string newAddress = SpareAddress(0);
  // Both the old and the new address are listed, so the reconnect search also reaches the address
  // where the device reappears.
  SetSpecificIPs({Sim(0).Address(), newAddress});
  int handle = Open(0, "WIFI");
  ASSERT_EQ(0, ZEL_RegisterDeviceReconnectCallback(handle, &CallbackRecord::Callback));
  double serial = 0;
  ASSERT_EQ(0, ReadSerial(handle, &serial));

  ASSERT_TRUE(Sim(0).GoAway());
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
  // The device returns only at the new address, so the handle can only be restored through the
  // search and not in place.
  ASSERT_TRUE(Sim(0).ComeBackAs(newAddress, nullptr));

  ExpectBackAt(handle, newAddress, ZEL_ctWIFI);
}

// A lost UDP device that comes back on another address, found by the
// search: only one that opens UDP connections can hand it back, whether or
// not listings initialise over UDP.
class UdpSearchTest : public ReconnectTest, public ::testing::WithParamInterface<int> {};

TEST_P(UdpSearchTest, UdpDeviceBackOnAnotherAddressIsFoundBySearch) {
  StartDevices({Heron(470010001, zelsim::SimMedium::kEthernet)});
  // Each parameter uses its own spare address: parameter 1 takes index 3 and parameter 0 takes
  // index 2.
  std::string newAddress = SpareAddress(2 + GetParam());
  SetSpecificIPs({Sim(0).Address(), newAddress});
  int handle = Open(0, "ETHERNET_UDP");
  ASSERT_GT(handle, 0);
  ASSERT_EQ(0, ZEL_RegisterDeviceReconnectCallback(handle, &CallbackRecord::Callback));
  double serial = 0;
  ASSERT_EQ(0, ReadSerial(handle, &serial));
  // Set after the open: an open over UDP itself needs UDP initialisation.
  struct ListingInit {
    // The helper object sets the listing setting for the rest of the test, and its destructor puts
    // it back to 1, even when an ASSERT leaves the test early.
    explicit ListingInit(int udp) { EXPECT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_LISTALL_UDP_ETHERNET, udp)); }
    ~ListingInit() { EXPECT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_LISTALL_UDP_ETHERNET, 1)); }
  } listingInit(GetParam());

  ASSERT_TRUE(Sim(0).GoAway());
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
  ASSERT_TRUE(Sim(0).ComeBackAs(newAddress, nullptr));

  ExpectBackAt(handle, newAddress, ZEL_ctETHERNET_UDP);
}

// Two instantiations: parameter 1 is named "Udp" and 0 is named "Tcp", after how listings
// initialise.
INSTANTIATE_TEST_SUITE_P(ListingInitialisesOver, UdpSearchTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param != 0 ? "Udp" : "Tcp");
                         });

TEST_F(ReconnectTest, SearchPassesLeaveADeviceInUseAlone) {
  // 0 is in use, 1 is lost for good, 2 is never opened: the searches for 1
  // reach 2 (so they ran), never 0.
  StartDevices(3);
  SetSpecificIPs({Sim(0).Address(), Sim(1).Address(), Sim(2).Address()});
  int held = Open(0, "ETHERNET");
  int lost = Open(1, "ETHERNET");
  ASSERT_GT(held, 0);
  ASSERT_GT(lost, 0);
  double serial = 0;
  ASSERT_EQ(0, ReadSerial(held, &serial));
  // A snapshot taken after the last command to the held device; any later growth would mean a
  // search touched it.
  uint64_t heldCommands = Dev(0).CommandCount();
  EXPECT_EQ(1, Sim(0).ConnectionCount());

  ASSERT_TRUE(Sim(1).GoAway());
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(lost, &serial));
  // Several searches, each loading the unopened device's attributes.
  ASSERT_TRUE(Dev(2).WaitForCommandCount(12, std::chrono::milliseconds(8000)));
  EXPECT_TRUE(Factory()->IsDeviceReconnecting(lost));
  // The held device received no command and no second connection from the searches.
  EXPECT_EQ(heldCommands, Dev(0).CommandCount());
  EXPECT_EQ(1, Sim(0).ConnectionCount());
  // The held handle still works while the other handle is being reconnected.
  ASSERT_EQ(0, ReadSerial(held, &serial));
  EXPECT_EQ(470010001.0, serial);
}

// Same as MediumCase minus the loss, plus apiConnectionType: the medium value that
// ZEL_GetHandleInfo should report for this connection type.
struct IdentityCase {
  const char* name;
  const char* connectionType;
  zelsim::SimMedium medium;
  int apiConnectionType;
};

void PrintTo(const IdentityCase& c, std::ostream* out) {
  *out << c.name;
}

// A device being reconnected keeps its handle and, as the handle's
// information shows, its identity: what it was until it comes back.
class LostIdentityTest : public ReconnectTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(LostIdentityTest, HandleInfoOfALostDeviceShowsItAsItWas) {
  const IdentityCase& c = GetParam();
  StartDevices({Heron(470010001, c.medium)});
  int handle = Open(0, c.connectionType);
  ASSERT_GT(handle, 0);
  int type = 0, medium = 0, serialNumber = 0, ip = 0, port = 0, maxBytes = 0;
  ASSERT_EQ(0, ZEL_GetHandleInfo(handle, &type, &medium, &serialNumber, &ip, &port, &maxBytes));
  // A snapshot of all six fields before the loss; every sample taken during the loss must match it
  // exactly.
  const int before[] = {type, medium, serialNumber, ip, port, maxBytes};
  EXPECT_EQ(470010001, serialNumber);
  EXPECT_EQ(c.apiConnectionType, medium);

  ASSERT_TRUE(Sim(0).GoAway());
  double serial = 0;
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
  // Sampled across the thread's passes: probes, searches, failed attempts.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  // Samples every 5 ms for 1500 ms, so up to about 300 reads of the handle information across the
  // thread's passes; the first mismatch ends the test.
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(Factory()->IsDeviceReconnecting(handle));
    ASSERT_EQ(0, ZEL_GetHandleInfo(handle, &type, &medium, &serialNumber, &ip, &port, &maxBytes));
    const int during[] = {type, medium, serialNumber, ip, port, maxBytes};
    ASSERT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(during)))
        << "type " << type << ", medium " << medium << ", serial " << serialNumber << ", ip " << ip << ", port "
        << port << ", max bytes " << maxBytes;
    // Sampling interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The device comes back at its old address, so the reconnection can complete in place.
  ASSERT_TRUE(Sim(0).ComeBack());
  ASSERT_EQ(0, ReadUntilBack(handle, &serial));
  EXPECT_EQ(470010001.0, serial);
}

// Three mediums: TCP and UDP over Ethernet, and TCP over Wi-Fi.
INSTANTIATE_TEST_SUITE_P(
    PerMedium, LostIdentityTest,
    ::testing::Values(IdentityCase{"EthernetTcp", "ETHERNET", zelsim::SimMedium::kEthernet, ZEL_ctETHERNET_TCP},
                      IdentityCase{"EthernetUdp", "ETHERNET_UDP", zelsim::SimMedium::kEthernet,
                                   ZEL_ctETHERNET_UDP},
                      IdentityCase{"WifiTcp", "WIFI", zelsim::SimMedium::kWifi, ZEL_ctWIFI_TCP}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

TEST_F(ReconnectTest, AnotherDeviceAtTheOldAddressIsNotTakenForTheLostOne) {
  StartDevices({Heron(470010001, zelsim::SimMedium::kEthernet)});
  int handle = Open(0, "ETHERNET");
  ASSERT_EQ(0, ZEL_RegisterDeviceReconnectCallback(handle, &CallbackRecord::Callback));
  double serial = 0;
  ASSERT_EQ(0, ReadSerial(handle, &serial));

  ASSERT_TRUE(Sim(0).GoAway());
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
  // A different device with serial 470010077, put at the lost device's old address.
  auto other = std::make_shared<zelsim::SimDevice>(Heron(470010077, zelsim::SimMedium::kEthernet));
  ASSERT_TRUE(Sim(0).ComeBackAs("", other));
  // The reconnect thread reaches the other device (its probe answers) and
  // reads its serial number, then must let it be.
  ASSERT_TRUE(other->WaitForCommandCount(2, std::chrono::milliseconds(5000)));
  // The handle still reports the lost-device code: the stranger's serial did not match, so the
  // handle was not handed to it.
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
  EXPECT_TRUE(Factory()->IsDeviceReconnecting(handle));
  int type = 0, medium = 0, serialNumber = 0, ip = 0, port = 0, maxBytes = 0;
  ASSERT_EQ(0, ZEL_GetHandleInfo(handle, &type, &medium, &serialNumber, &ip, &port, &maxBytes));
  // The handle's information still names the lost device and not the stranger.
  EXPECT_EQ(470010001, serialNumber);

  // The lost device shows up elsewhere: the search gives it its handle back.
  std::string newAddress = SpareAddress(1);
  // A fresh simulated device with the lost serial, at a spare address that the next line adds to
  // the searched list.
  fleet_.Add(Heron(470010001, zelsim::SimMedium::kEthernet, newAddress));
  SetSpecificIPs({Sim(0).Address(), newAddress});
  ASSERT_EQ(0, ReadUntilBack(handle, &serial));
  EXPECT_EQ(470010001.0, serial);
  ASSERT_EQ(0, ZEL_GetHandleInfo(handle, &type, &medium, &serialNumber, &ip, &port, &maxBytes));
  EXPECT_EQ(HostOrder(newAddress), ip);
  ASSERT_TRUE(Factory()->WaitForReconnectNotices(2000));
  // Exactly one notice, which comes from the real device returning and not from the stranger.
  EXPECT_EQ(std::vector<int>{handle}, CallbackRecord::Get().Handles());
}

TEST_F(ReconnectTest, WithoutStickySerialAnotherDeviceMatchingTheOpenRequestTakesTheHandle) {
  // Turns off serial matching for this test only; the destructor restores it to 1 on every exit
  // path.
  struct StickySerialOff {
    StickySerialOff() { EXPECT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_AUTO_RECONNECT_STICKY_SERIAL, 0)); }
    ~StickySerialOff() { EXPECT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_AUTO_RECONNECT_STICKY_SERIAL, 1)); }
  } stickySerialOff;
  StartDevices({Heron(470010001, zelsim::SimMedium::kEthernet)});
  SetSpecificIPs({Sim(0).Address()});
  int handle = Open(0, "ETHERNET");
  ASSERT_EQ(0, ZEL_RegisterDeviceReconnectCallback(handle, &CallbackRecord::Callback));
  double serial = 0;
  ASSERT_EQ(0, ReadSerial(handle, &serial));

  ASSERT_TRUE(Sim(0).GoAway());
  EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
  auto other = std::make_shared<zelsim::SimDevice>(Heron(470010077, zelsim::SimMedium::kEthernet));
  ASSERT_TRUE(Sim(0).ComeBackAs("", other));
  // Not in place (the old connection's description would be wrong), but
  // through a search, whose new connection describes the device now there.
  ASSERT_EQ(0, ReadUntilBack(handle, &serial));
  // With serial matching off, the device now at the address, serial 470010077, answers under the
  // old handle.
  EXPECT_EQ(470010077.0, serial);
  int type = 0, medium = 0, serialNumber = 0, ip = 0, port = 0, maxBytes = 0;
  ASSERT_EQ(0, ZEL_GetHandleInfo(handle, &type, &medium, &serialNumber, &ip, &port, &maxBytes));
  // The handle information follows the new device, because the handle is restored through a search
  // connection that describes it.
  EXPECT_EQ(470010077, serialNumber);
  ASSERT_TRUE(Factory()->WaitForReconnectNotices(2000));
  EXPECT_EQ(std::vector<int>{handle}, CallbackRecord::Get().Handles());
}

TEST_F(ReconnectTest, CloseAndCloseAllDuringReconnectionNeitherHangNorCrash) {
  // The pauses only move the close to different moments of the thread's
  // passes (passive reads, probes, searches of the remembered addresses).
  const int kPhasesMs[] = {0, 250, 800};
  // Six rounds: close one handle at a time or close all, each after a 0, 250 or 800 ms pause.
  for (bool closeAll : {false, true}) {
    for (int phaseMs : kPhasesMs) {
      SCOPED_TRACE(std::string(closeAll ? "close all" : "close") + " after " + std::to_string(phaseMs) + " ms");
      // Each round starts from a fresh fleet of two devices.
      fleet_.StopAll();
      StartDevices(2);
      int handles[2] = {Open(0, "ETHERNET"), Open(1, "ETHERNET")};
      double serial = 0;
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, ZEL_RegisterDeviceReconnectCallback(handles[i], &CallbackRecord::Callback));
        // Both devices drop out, and a failed read puts each handle into reconnection before the
        // close.
        Sim(i).SetOutage(true);
        EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handles[i], &serial));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(phaseMs));
      auto start = std::chrono::steady_clock::now();
      if (closeAll) {
        EXPECT_EQ(0, ZEL_CloseAll());
      } else {
        EXPECT_EQ(0, ZEL_Close(handles[0]));
        EXPECT_EQ(0, ZEL_Close(handles[1]));
      }
      // Closing must finish within 3 s, whatever the reconnect thread is doing.
      EXPECT_LT(MillisecondsSince(start), 3000);
      for (int i = 0; i < 2; ++i) {
        Sim(i).SetOutage(false);
        // Ending the outage after the close must not revive the handle: it stays invalid and
        // unlisted.
        EXPECT_EQ(ZELE_INVALID_HANDLE, ReadSerial(handles[i], &serial));
        EXPECT_FALSE(Factory()->IsDeviceReconnecting(handles[i]));
      }
    }
  }
  // Across all six rounds, no closed handle may produce a notice.
  ASSERT_TRUE(Factory()->WaitForReconnectNotices(2000));
  EXPECT_TRUE(CallbackRecord::Get().Handles().empty());
}

// What the callback does when it runs, and what it got back.
enum class CallbackAction { kReadRegister, kCloseHandle };
// Atomics, because the callback writes these values and the test thread reads them after waiting
// for the notices.
std::atomic<CallbackAction> gAction{CallbackAction::kReadRegister};
std::atomic<int> gCallbackResult{-1};
std::atomic<int> gCallbackCalls{0};
std::atomic<double> gCallbackSerial{0};

// Either reads the serial through the handle it was given or closes that handle; it records the
// result, then counts the call.
void ActingCallback(int handle) {
  if (gAction.load() == CallbackAction::kReadRegister) {
    double serial = 0;
    gCallbackResult = ReadSerial(handle, &serial);
    gCallbackSerial = serial;
  } else {
    gCallbackResult = ZEL_Close(handle);
  }
  ++gCallbackCalls;
}

TEST_F(ReconnectTest, CallbackCanUseOrCloseTheDeviceAndNullRemovesIt) {
  struct Case {
    const char* name;
    CallbackAction action;
    // When true, the callback is replaced with null while the device is away, so no call is
    // expected and the result keeps its reset value of -1.
    bool removeBeforeReturn;
    int expectedCalls;
    int expectedResult;
  };
  const Case cases[] = {
      {"reads a register", CallbackAction::kReadRegister, false, 1, 0},
      {"closes the handle", CallbackAction::kCloseHandle, false, 1, 0},
      {"removed before the return", CallbackAction::kReadRegister, true, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fleet_.StopAll();
    StartDevices(1);
    int handle = Open(0, "ETHERNET");
    // The globals are reset per case so that values from an earlier case cannot satisfy this one.
    gAction = c.action;
    gCallbackResult = -1;
    gCallbackCalls = 0;
    ASSERT_EQ(0, ZEL_RegisterDeviceReconnectCallback(handle, &ActingCallback));
    double serial = 0;
    ASSERT_TRUE(Sim(0).GoAway());
    EXPECT_EQ(ZELE_RECONNECT_FAILED, ReadSerial(handle, &serial));
    if (c.removeBeforeReturn) {
      ASSERT_EQ(0, ZEL_RegisterDeviceReconnectCallback(handle, nullptr));
    }
    ASSERT_TRUE(Sim(0).ComeBack());
    // Back once the thread has taken it off its list.
    ASSERT_TRUE(WaitUntil([&]() { return !Factory()->IsDeviceReconnecting(handle); }, kBackWithinMs));
    ASSERT_TRUE(Factory()->WaitForReconnectNotices(kBackWithinMs));
    EXPECT_EQ(c.expectedCalls, gCallbackCalls.load());
    EXPECT_EQ(c.expectedResult, gCallbackResult.load());
    // A callback that closed its own handle leaves it invalid for the test thread.
    if (c.action == CallbackAction::kCloseHandle) {
      EXPECT_EQ(ZELE_INVALID_HANDLE, ReadSerial(handle, &serial));
    } else {
      EXPECT_EQ(0, ReadSerial(handle, &serial));
      if (c.expectedCalls > 0) {
        // The callback's own read, done under the restored handle, saw the right device.
        EXPECT_EQ(470010001.0, gCallbackSerial.load());
      }
    }
    // Frees the handle before the next case rebuilds the fleet.
    ZEL_CloseAll();
  }
}

TEST_F(ReconnectTest, RegisteringACallbackNeedsAnOpenHandle) {
  // Neither a handle that was never opened nor a negative one is accepted, even when the callback
  // is null.
  EXPECT_EQ(ZELE_INVALID_HANDLE, ZEL_RegisterDeviceReconnectCallback(987654, &CallbackRecord::Callback));
  EXPECT_EQ(ZELE_INVALID_HANDLE, ZEL_RegisterDeviceReconnectCallback(-1, nullptr));
}

TEST_F(ReconnectTest, ShutdownEndsTheReconnectThreadWithinItsStepEvenInALongWait) {
  // A factory of its own, so that its teardown can be watched.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_AUTO_RECONNECT_WAIT_MS, 2000));
  StartDevices(1);
  NixDeviceFactory factory;
  OpenAdapter adapter("HERON", "ETHERNET", Sim(0).Address().c_str());
  // The device is opened through the local factory and not the shared one, so only this factory's
  // thread takes part.
  boost::shared_ptr<ZELDev> device = factory.OpenDevice(&adapter);
  ASSERT_TRUE(Sim(0).GoAway());
  // Marks the connection as failed directly, so the next lookup starts the reconnection without
  // having to send a command.
  device->GetConnection()->SetState(ZEL_STATE_COMMUNICATION_FAILED);
  int code = 0;
  try {
    // GetValidDevice reports failure by throwing an int code, which is caught and compared below.
    factory.GetValidDevice(device->GetUserHandle());
  } catch (int error) {
    code = error;
  }
  EXPECT_EQ(ZELE_RECONNECT_FAILED, code);
  ASSERT_TRUE(factory.IsReconnectThreadRunning());
  // Let the first pass end, so the thread sits in its two-second wait.
  ASSERT_TRUE(WaitUntil([&]() { return device->GetConnection()->GetState() != ZEL_STATE_CONNECTED; }, 1000));
  auto start = std::chrono::steady_clock::now();
  factory.Shutdown();
  // Shutdown must return within 1000 ms, half the configured wait, so the thread has to be woken
  // out of its wait.
  EXPECT_LT(MillisecondsSince(start), 1000);
  EXPECT_FALSE(factory.IsReconnectThreadRunning());
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_AUTO_RECONNECT_WAIT_MS, kReconnectWaitMs));
}

// Four devices, eight threads issuing commands while the devices go and
// come at random: no crash, no reply from the wrong device, and every
// handle usable at the end.
TEST_F(ReconnectTest, StressDevicesComeAndGoUnderConcurrentCommands) {
  const int kDevices = 4;
  const int kThreads = 8;
  const auto kRunFor = std::chrono::seconds(3);
  StartDevices(kDevices);
  std::vector<int> handles;
  SetSpecificIPs({Sim(0).Address(), Sim(1).Address(), Sim(2).Address(), Sim(3).Address()});
  for (int i = 0; i < kDevices; ++i) {
    // Devices 0 to 2 use TCP and device 3 uses UDP, so both transports are stressed together.
    handles.push_back(Open(static_cast<size_t>(i), i == 3 ? "ETHERNET_UDP" : "ETHERNET"));
    ASSERT_GT(handles.back(), 0);
    ASSERT_EQ(0, ZEL_RegisterDeviceReconnectCallback(handles.back(), &CallbackRecord::Callback));
  }
  // Every code a read may return while devices come and go; any other code fails the test.
  const int kAllowed[] = {0,
                          ZELE_RECONNECT_FAILED,
                          ZELE_NO_RESPONSE,
                          ZELE_INCORRECT_NUM_RESPONSE_BYTES,
                          ZELE_CANNOT_SEND,
                          ZELE_PARTIAL_SEND,
                          ZELE_SOCKET_ERROR,
                          ZELE_TRANSACTION_ID_ERR};
  std::atomic<bool> stop{false};
  std::atomic<int> crossed{0};
  std::atomic<int> unexpected{0};
  std::atomic<int> successes{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t]() {
      // Each worker gets its own fixed seed, t * 7919 + 1: 1 for worker 0 and 7920 for worker 1.
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
      while (!stop.load()) {
        int index = static_cast<int>(random() % kDevices);
        double serial = 0;
        int code = ReadSerial(handles[static_cast<size_t>(index)], &serial);
        if (code == 0) {
          ++successes;
          // A success must carry the serial of the device that was asked, for example 470010003
          // for index 2; any other serial counts as a crossed reply.
          if (serial != 470010001.0 + index) {
            ++crossed;
          }
        } else if (std::find(std::begin(kAllowed), std::end(kAllowed), code) == std::end(kAllowed)) {
          ++unexpected;
          ADD_FAILURE() << "unexpected code " << code;
        }
      }
    });
  }
  // A fixed seed gives the same sequence of changes in every run, though thread timing still
  // varies.
  std::mt19937 random(12345u);
  auto end = std::chrono::steady_clock::now() + kRunFor;
  while (std::chrono::steady_clock::now() < end) {
    size_t index = random() % kDevices;
    switch (random() % 4) {
      case 0:
        Sim(index).GoAway();
        break;
      case 1:
        Sim(index).ComeBack();
        break;
      case 2:
        // Toggles the device's outage, so repeated picks switch it on and off.
        Sim(index).SetOutage(!Sim(index).InOutage());
        break;
      default:
        // A self-ending loss of 50 to 349 ms.
        Sim(index).GoAway(std::chrono::milliseconds(50 + random() % 300));
        break;
    }
    // Pacing of the changes, not a synchronisation.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 250));
  }
  // Ends every outage and absence before stopping the workers, so every device can be reached at
  // the end.
  for (size_t i = 0; i < kDevices; ++i) {
    Sim(i).SetOutage(false);
    if (Sim(i).IsAway()) {
      Sim(i).ComeBack();
    }
  }
  // The workers see the flag at the top of their loops and finish their current read before join
  // returns.
  stop = true;
  for (std::thread& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(0, crossed.load());
  EXPECT_EQ(0, unexpected.load());
  EXPECT_GT(successes.load(), 0);
  for (int i = 0; i < kDevices; ++i) {
    SCOPED_TRACE(i);
    double serial = 0;
    // A longer limit of 15000 ms, since several devices may still be reconnecting at once.
    EXPECT_EQ(0, ReadUntilBack(handles[static_cast<size_t>(i)], &serial, 15000));
    EXPECT_EQ(470010001.0 + i, serial);
  }
  ASSERT_TRUE(Factory()->WaitForReconnectNotices(5000));
  // Notices may repeat for a handle, but each one must name one of the four opened handles.
  for (int handle : CallbackRecord::Get().Handles()) {
    EXPECT_NE(handles.end(), std::find(handles.begin(), handles.end(), handle));
  }
}

}  // namespace
}  // namespace reconnect_test
