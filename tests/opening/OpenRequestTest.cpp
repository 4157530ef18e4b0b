// Opening and listing network devices against simulated devices on
// loopback. Broadcasting stays off throughout: devices are reached through
// the specific-IPs list or by their address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/discovery/RequestResults.h"
#include "os_indep/transport/DemoUSBConnection.h"
#include "support/ResourceCount.h"
#include "support/SuiteFolderEnvironment.h"
#include "support/WaitUntil.h"
#include "zelsim/SimDevicesTest.h"

namespace {

constexpr int kTimeoutMs = 300;

class SuiteEnvironment : public testsupport::SuiteFolderEnvironment {
 public:
  SuiteEnvironment() : SuiteFolderEnvironment("zel_opening") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SuiteFolderEnvironment::SetUp());
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, File("auto_ips.json").c_str()));
    for (const char* key : {ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS,
                            ZEL_ETHERNET_OPEN_TIMEOUT_MS, ZEL_WIFI_OPEN_TIMEOUT_MS}) {
      ASSERT_EQ(0, ZEL_WriteLibraryConfigS(key, kTimeoutMs));
    }
  }
};
SuiteEnvironment* const kEnvironment =
    static_cast<SuiteEnvironment*>(::testing::AddGlobalTestEnvironment(new SuiteEnvironment));

void SetSpecificIPs(const std::vector<std::string>& addresses) {
  kEnvironment->SetSpecificIPs(addresses);
}

zelsim::SimDeviceConfig Heron(uint32_t serial, zelsim::SimMedium medium) {
  zelsim::SimDeviceConfig config;
  config.model = "heron";
  config.serial = serial;
  config.medium = medium;
  return config;
}

int HostOrder(const std::string& address) {
  in_addr parsed{};
  inet_pton(AF_INET, address.c_str(), &parsed);
  return static_cast<int>(ntohl(parsed.s_addr));
}

// `count` devices of one medium, serial numbers counting up from `firstSerial`.
void AddHerons(std::vector<zelsim::SimDeviceConfig>* configs, int count, uint32_t firstSerial,
               zelsim::SimMedium medium) {
  for (int i = 0; i < count; ++i) {
    configs->push_back(Heron(firstSerial + static_cast<uint32_t>(i), medium));
  }
}

class OpenRequestTest : public zelsim::SimDevicesTest {
 protected:
  void SetUp() override { SetSpecificIPs({}); }
  void TearDown() override {
    ZEL_CloseAll();
    SimDevicesTest::TearDown();
  }
  // Puts the started devices from `first` on in the specific-IPs list.
  void ListDevicesFrom(size_t first) {
    std::vector<std::string> addresses;
    for (size_t i = first; i < NumDevices(); ++i) {
      addresses.push_back(Sim(i).Address());
    }
    SetSpecificIPs(addresses);
  }
};

TEST_F(OpenRequestTest, OpenByIPWorksWithBroadcastingOffAndReturnsTheSameHandleWhenAlreadyOpen) {
  StartDevices({Heron(470010001, zelsim::SimMedium::kEthernet)});
  int handle = 0;
  ASSERT_EQ(0, ZEL_OpenS("HERON", "ETHERNET", Sim(0).Address().c_str(), &handle));
  double serial = 0;
  ASSERT_EQ(0, ZEL_eReadName(handle, "SERIAL_NUMBER", &serial));
  EXPECT_EQ(470010001.0, serial);
  int again = 0;
  int connectionsBefore = Sim(0).ConnectionCount();
  ASSERT_EQ(0, ZEL_Open(ZEL_dtANY, ZEL_ctANY, Sim(0).Address().c_str(), &again));
  EXPECT_EQ(handle, again);
  EXPECT_EQ(connectionsBefore, Sim(0).ConnectionCount());
}

TEST_F(OpenRequestTest, OpensBySerialNumberThroughTheSpecificIPsList) {
  StartDevices({Heron(470010001, zelsim::SimMedium::kEthernet), Heron(470010002, zelsim::SimMedium::kWifi)});
  SetSpecificIPs({Sim(0).Address(), Sim(1).Address()});
  int handle = 0;
  ASSERT_EQ(0, ZEL_OpenS("ANY", "ANY", "470010002", &handle));
  int type = 0, medium = 0, serial = 0, ip = 0, port = 0, maxBytes = 0;
  ASSERT_EQ(0, ZEL_GetHandleInfo(handle, &type, &medium, &serial, &ip, &port, &maxBytes));
  EXPECT_EQ(470010002, serial);
  EXPECT_EQ(HostOrder(Sim(1).Address()), ip);
  EXPECT_EQ(ZEL_ctWIFI, medium);
}

TEST_F(OpenRequestTest, NothingReachableFailsOpensAndListsNothing) {
  // 127.0.200.1 has no device (the fleet never takes it): its TCP port
  // refuses at once.
  struct Case {
    std::vector<std::string> specificIPs;
    const char* identifier;
    int openError;
  };
  const Case cases[] = {
      {{}, "470010009", ZELE_NO_MATCHING_DEVICE},
      {{"127.0.200.1"}, "470010009", ZELE_NO_MATCHING_DEVICE},
      {{}, "127.0.200.1", ZELE_NO_MATCHING_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    SetSpecificIPs(c.specificIPs);
    int handle = 0;
    EXPECT_EQ(c.openError, ZEL_OpenS("ANY", "ANY", c.identifier, &handle));
    int numFound = -1;
    EXPECT_EQ(0, ZEL_ListAll(ZEL_dtANY, ZEL_ctANY, &numFound, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, numFound);
  }
}

TEST_F(OpenRequestTest, ListsTheSpecificIPsWithQueriedRegisters) {
  StartDevices({Heron(470010001, zelsim::SimMedium::kEthernet), Heron(470010002, zelsim::SimMedium::kWifi)});
  SetSpecificIPs({Sim(0).Address(), Sim(1).Address()});
  int numFound = 0;
  int types[128] = {0}, media[128] = {0}, serials[128] = {0}, ips[128] = {0};
  ASSERT_EQ(0, ZEL_ListAllS("ANY", "ANY", &numFound, types, media, serials, ips));
  ASSERT_EQ(2, numFound);
  for (int i = 0; i < numFound; ++i) {
    int device = serials[i] == 470010001 ? 0 : 1;
    EXPECT_EQ(ZEL_dtHERON, types[i]);
    EXPECT_EQ(device == 0 ? ZEL_ctETHERNET : ZEL_ctWIFI, media[i]);
    EXPECT_EQ(HostOrder(Sim(device).Address()), ips[i]);
  }

  // Serial number (2 registers) and product ID (1 register): 6 bytes a device.
  const int addresses[] = {60028, 65000};
  const int numRegs[] = {2, 1};
  unsigned char bytes[12] = {0};
  ASSERT_EQ(0, ZEL_ListAllExtended(ZEL_dtANY, ZEL_ctANY, 2, addresses, numRegs, 2, &numFound, nullptr, nullptr,
                                   serials, nullptr, bytes));
  ASSERT_EQ(2, numFound);
  for (int i = 0; i < numFound; ++i) {
    const unsigned char* at = bytes + 6 * i;
    uint32_t serial = (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | at[3];
    EXPECT_EQ(static_cast<uint32_t>(serials[i]), serial);
    EXPECT_EQ(ZEL_dtHERON, (at[4] << 8) | at[5]);
  }

  // A device opened by this process is listed through its own connection.
  int handle = 0;
  ASSERT_EQ(0, ZEL_OpenS("ANY", "ETHERNET", Sim(0).Address().c_str(), &handle));
  // The listings' connections are closed; the simulator sees it on its next turn.
  for (int i = 0; i < 200 && Sim(0).ConnectionCount() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int connections = Sim(0).ConnectionCount();
  ASSERT_EQ(1, connections);
  ASSERT_EQ(0, ZEL_ListAll(ZEL_dtANY, ZEL_ctETHERNET, &numFound, nullptr, nullptr, serials, nullptr));
  ASSERT_EQ(1, numFound);
  EXPECT_EQ(470010001, serials[0]);
  EXPECT_EQ(connections, Sim(0).ConnectionCount());
}

TEST_F(OpenRequestTest, ListAllExtendedReadsItsQueryInOneCommand) {
  StartDevices({Heron(470010001, zelsim::SimMedium::kEthernet)});
  SetSpecificIPs({Sim(0).Address()});
  int numFound = 0;
  uint64_t before = Dev(0).CommandCount();
  ASSERT_EQ(0, ZEL_ListAll(ZEL_dtANY, ZEL_ctETHERNET, &numFound, nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(1, numFound);
  const uint64_t plainListing = Dev(0).CommandCount() - before;

  // Serial number, product ID, serial number again, product ID again: the
  // same bytes as four separate reads, in one command.
  const int addresses[] = {60028, 65000, 60028, 65000};
  const int numRegs[] = {2, 1, 2, 1};
  unsigned char bytes[12] = {0};
  before = Dev(0).CommandCount();
  ASSERT_EQ(0, ZEL_ListAllExtended(ZEL_dtANY, ZEL_ctETHERNET, 4, addresses, numRegs, 1, &numFound, nullptr,
                                   nullptr, nullptr, nullptr, bytes));
  ASSERT_EQ(1, numFound);
  EXPECT_EQ(plainListing + 1, Dev(0).CommandCount() - before);
  const unsigned char expected[] = {0x1c, 0x03, 0xc8, 0x91, 0, 7, 0x1c, 0x03, 0xc8, 0x91, 0, 7};
  EXPECT_EQ(0, memcmp(expected, bytes, sizeof(expected)));
}

TEST_F(OpenRequestTest, OpenAllOf130DevicesKeeps128DroppingWiFiFirst) {
  constexpr int kEthernet = 70;
  constexpr int kWiFi = 60;
  std::vector<zelsim::SimDeviceConfig> configs;
  AddHerons(&configs, kEthernet, 470020000, zelsim::SimMedium::kEthernet);
  AddHerons(&configs, kWiFi, 470030000, zelsim::SimMedium::kWifi);
  StartDevices(configs);
  ListDevicesFrom(0);
  const zel::test::ResourceCount before = zel::test::ResourceCount::Now();

  int handles[128] = {0};
  int numOpened = 0, numErrors = -1;
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(0, Internal_ZEL_OpenAll(ZEL_dtANY, ZEL_ctANY, &numOpened, handles, &numErrors, nullptr, nullptr));
  auto elapsed = std::chrono::steady_clock::now() - started;
  // The devices are opened side by side: one after the other, the open and
  // send/receive times of 130 devices would add up far past this.
  EXPECT_LT(elapsed, std::chrono::seconds(20));
  ASSERT_EQ(128, numOpened);
  int ethernet = 0, wifi = 0;
  for (int i = 0; i < numOpened; ++i) {
    int medium = 0;
    ASSERT_EQ(0, ZEL_GetHandleInfo(handles[i], nullptr, &medium, nullptr, nullptr, nullptr, nullptr));
    ethernet += medium == ZEL_ctETHERNET ? 1 : 0;
    wifi += medium == ZEL_ctWIFI ? 1 : 0;
  }
  // The two over the limit are WiFi devices.
  EXPECT_EQ(kEthernet, ethernet);
  EXPECT_EQ(kWiFi - 2, wifi);
  // Two sockets per kept device, both ends being in this process (the
  // simulator's accepted one and ours); nothing of the dropped ones or of
  // the request's threads stays. The simulator closes its end of a dropped
  // connection when its own loop sees ours closed: a moment later.
  int extraSockets =
      testsupport::PollUntil([&]() { return zel::test::ResourceCount::Now().Sockets() - before.Sockets(); },
                             [](int extra) { return extra <= 2 * 128; }, 2000);
  EXPECT_LE(extraSockets, 2 * 128);

  ASSERT_EQ(0, ZEL_CloseAll());
  zel::test::ResourceCount after = testsupport::PollUntil(
      &zel::test::ResourceCount::Now,
      [&](const zel::test::ResourceCount& now) {
        return now.threads <= before.threads && now.Sockets() <= before.Sockets();
      },
      10000);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_EQ(before.Sockets(), after.Sockets());
}

// Devices already open ahead of the new ones are removed first when they
// are WiFi: every handle open-all returns must still be registered.
TEST_F(OpenRequestTest, OpenAllNeverReturnsAnUnregisteredHandleWhenExcessIsRemoved) {
  constexpr int kWiFi = 2;
  constexpr int kEthernet = 127;
  std::vector<zelsim::SimDeviceConfig> configs;
  AddHerons(&configs, kWiFi, 470040000, zelsim::SimMedium::kWifi);
  AddHerons(&configs, kEthernet, 470050000, zelsim::SimMedium::kEthernet);
  StartDevices(configs);
  for (int i = 0; i < kWiFi; ++i) {
    int handle = 0;
    ASSERT_EQ(0, ZEL_OpenS("HERON", "WIFI", Sim(static_cast<size_t>(i)).Address().c_str(), &handle));
  }
  ListDevicesFrom(kWiFi);

  int handles[128] = {0};
  int numOpened = 0, numErrors = -1;
  ASSERT_EQ(0, Internal_ZEL_OpenAll(ZEL_dtANY, ZEL_ctANY, &numOpened, handles, &numErrors, nullptr, nullptr));
  ASSERT_EQ(128, numOpened);
  int wifi = 0;
  for (int i = 0; i < numOpened; ++i) {
    int medium = 0;
    ASSERT_EQ(0, ZEL_GetHandleInfo(handles[i], nullptr, &medium, nullptr, nullptr, nullptr, nullptr))
        << "handle " << handles[i] << " at " << i << " is not registered";
    wifi += medium == ZEL_ctWIFI ? 1 : 0;
  }
  EXPECT_EQ(1, wifi);  // one of the already open WiFi devices made room
}

// With a UDP-initialised device whose TCP port refuses, the listing's error
// is the refusal (1233), not a generic connect failure.
TEST_F(OpenRequestTest, RefusedTCPUpgradeReportsTheRefusal) {
  zelsim::SimDeviceConfig device = Heron(470010005, zelsim::SimMedium::kEthernet);
  device.tcpPort = 0;  // any free port: 502 on its address refuses
  StartDevices({device});
  SetSpecificIPs({Sim(0).Address()});
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_LISTALL_UDP_ETHERNET, 1));
  int numFound = -1;
  EXPECT_EQ(ZELE_SOCKET_ERROR,
            ZEL_ListAll(ZEL_dtHERON, ZEL_ctETHERNET_TCP, &numFound, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, numFound);
  ZEL_WriteLibraryConfigStringS(ZEL_LISTALL_UDP_ETHERNET, "default");
}

// The index where a request's new connections begin follows the removal of
// connections ahead of it.
TEST(RemoveExcessConnectionsTest, FirstNewFollowsRemovalsAheadOfIt) {
  struct Case {
    std::vector<ZEL_ConnectionType> media;
    int firstNew;
    int maximum;
    int firstNewAfter;
  };
  const ZEL_ConnectionType usb = ZEL_CONNECTION_TYPE_USB, eth = ZEL_CONNECTION_TYPE_ETHERNET,
                           wifi = ZEL_CONNECTION_TYPE_WIFI;
  const Case cases[] = {
      {{wifi, wifi, eth, eth}, 2, 3, 1},  // an old one removed
      {{wifi, wifi, eth, eth}, 2, 2, 0},  // both old ones removed
      {{eth, eth, wifi}, 2, 2, 2},        // the new one removed
      {{usb, eth, eth}, 1, 2, 1},         // a new Ethernet one goes before the old USB
      {{wifi, eth}, 1, 2, 1},             // nothing to remove
  };
  for (const Case& c : cases) {
    RequestResults results;
    for (size_t i = 0; i < c.media.size(); ++i) {
      auto connection = boost::make_shared<DemoUSBConnection>(0, ZEL_STATE_CONNECTED, static_cast<int>(i),
                                                              LowLevelHandle(), static_cast<int>(i) + 1);
      connection->SetConnectionType(c.media[i]);
      results.AddConnection(connection);
    }
    int firstNew = c.firstNew;
    DeviceFactory::RemoveExcessConnections(&results, c.maximum, &firstNew);
    EXPECT_EQ(c.firstNewAfter, firstNew);
    // Whatever is left from firstNew on was new before.
    for (int i = firstNew; i < results.GetNumConnections(); ++i) {
      EXPECT_GE(results.GetConnection(i)->GetIdentifier(), c.firstNew);
    }
    for (int i = 0; i < firstNew; ++i) {
      EXPECT_LT(results.GetConnection(i)->GetIdentifier(), c.firstNew);
    }
  }
}

TEST(RemoveExcessConnectionsTest, DropsWiFiFirstThenEthernetThenUSB) {
  struct Case {
    std::vector<ZEL_ConnectionType> media;
    int maximum;
    std::vector<int> kept;  // identifiers left, in order
  };
  const ZEL_ConnectionType usb = ZEL_CONNECTION_TYPE_USB, eth = ZEL_CONNECTION_TYPE_ETHERNET,
                           wifi = ZEL_CONNECTION_TYPE_WIFI;
  const Case cases[] = {
      {{usb, wifi, eth, wifi}, 2, {0, 2}},
      {{eth, usb, eth}, 1, {1}},
      {{wifi, usb, eth}, 3, {0, 1, 2}},
      {{usb, usb, wifi}, 1, {1}},
  };
  for (const Case& c : cases) {
    RequestResults results;
    for (size_t i = 0; i < c.media.size(); ++i) {
      auto connection = boost::make_shared<DemoUSBConnection>(0, ZEL_STATE_CONNECTED, static_cast<int>(i),
                                                              LowLevelHandle(), static_cast<int>(i) + 1);
      connection->SetConnectionType(c.media[i]);
      results.AddConnection(connection);
    }
    DeviceFactory::RemoveExcessConnections(&results, c.maximum);
    std::vector<int> kept;
    for (int i = 0; i < results.GetNumConnections(); ++i) {
      kept.push_back(results.GetConnection(i)->GetIdentifier());
    }
    EXPECT_EQ(c.kept, kept);
  }
}

}  // namespace
