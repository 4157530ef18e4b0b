// Broadcast discovery end to end, inside a network namespace this test makes
// for itself: only its own loopback interface is there, with the default
// route on it, so the limited broadcast never reaches the machine's real
// interfaces. The outer test creates the namespace, runs this program's
// inner test inside it and deletes the namespace whatever happened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/discovery/DiscoveryPacket.h"
#include "support/TempDir.h"
#include "zelsim/SimFleet.h"

namespace {

const char* const kInnerVariable = "ZEL_TEST_NETNS";

int RunCommand(const std::string& command) {
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The namespace exists from construction to destruction, failed test or not.
class ScopedNamespace {
 public:
  explicit ScopedNamespace(const std::string& namespaceName) : name(namespaceName) {
    created = RunCommand("ip netns add " + name + " 2>/dev/null") == 0;
  }
  ~ScopedNamespace() {
    if (created) {
      RunCommand("ip netns delete " + name);
    }
  }
  ScopedNamespace(const ScopedNamespace&) = delete;
  ScopedNamespace& operator=(const ScopedNamespace&) = delete;
  bool Created() const { return created; }

  const std::string name;

 private:
  bool created = false;
};

std::string SelfPath() {
  char path[4096] = {0};
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

TEST(BroadcastNamespaceTest, ListingFindsDevicesByBroadcastInsideANamespace) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to create a network namespace (ip netns add)";
  }
  static int counter = 0;
  ScopedNamespace space("zel_test_bcast_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
  if (!space.Created()) {
    GTEST_SKIP() << "network namespaces are not available here (ip netns add failed)";
  }
  ASSERT_EQ(0, RunCommand("ip -n " + space.name + " link set lo up"));
  ASSERT_EQ(0, RunCommand("ip -n " + space.name + " route add default dev lo"));

  testsupport::TempDir folder{"zel_netns_output"};
  const std::string outputPath = folder.path + "/output.txt";
  // Bounded: the inner run ends within its listen times, or is stopped.
  std::string command =
      "timeout 120 ip netns exec " + space.name + " env " + kInnerVariable + "=" + space.name + " '" + SelfPath() +
      "' --gtest_also_run_disabled_tests --gtest_filter='BroadcastNamespaceTest.DISABLED_Inner*' > " + outputPath +
      " 2>&1";
  int status = RunCommand(command);
  std::string output = testsupport::ReadAll(outputPath);
  EXPECT_EQ(0, status) << output;
  EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
}

// The network a namespace is given before the inner table runs in it. Only
// interfaces made here exist there: loopback, and a veth pair whose both
// ends stay inside, so a broadcast on it reaches nothing outside.
struct NamespaceNetwork {
  const char* name;                   // passed to the inner run
  std::vector<std::string> commands;  // each run as "ip -n <namespace> " + command
  bool route;                         // a broadcast route exists, so discovery packets can be sent
};

const char* const kSetupVariable = "ZEL_TEST_NETNS_SETUP";

const NamespaceNetwork kNetworks[] = {
    // Loopback only and no default route: an offline laptop, a container.
    {"no_route", {"link set lo up"}, false},
    // An interface with a broadcast address.
    {"veth",
     {"link set lo up", "link add zel_v0 type veth peer name zel_v1", "addr add 10.99.0.1/24 brd + dev zel_v0",
      "link set zel_v1 up", "link set zel_v0 up"},
     true},
    // The same interface down: it has a broadcast address but no route.
    {"veth_down",
     {"link set lo up", "link add zel_v0 type veth peer name zel_v1", "addr add 10.99.0.1/24 brd + dev zel_v0"},
     false},
};

// Listing and opening by serial number for each network above, with
// broadcasting on and off and with TCP and UDP initialisation: found only
// where a broadcast can go out and broadcasting is on; otherwise listing
// returns 0 with nothing found and the open fails with 1227.
TEST(BroadcastNamespaceTest, ListingAndOpeningBySerialAcrossNetworks) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to create a network namespace (ip netns add)";
  }
  static int counter = 0;
  for (const NamespaceNetwork& network : kNetworks) {
    ScopedNamespace space("zel_test_tbl_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
    if (!space.Created()) {
      GTEST_SKIP() << "network namespaces are not available here (ip netns add failed)";
    }
    bool ready = true;
    for (const std::string& command : network.commands) {
      int status = RunCommand("ip -n " + space.name + " " + command);
      EXPECT_EQ(0, status) << network.name << ": ip " << command;
      ready = ready && status == 0;
    }
    if (!ready) {
      continue;
    }
    testsupport::TempDir folder{"zel_netns_output"};
    const std::string outputPath = folder.path + "/output.txt";
    std::string command = "timeout 120 ip netns exec " + space.name + " env " + kInnerVariable + "=" + space.name +
                          " " + kSetupVariable + "=" + network.name + " '" + SelfPath() +
                          "' --gtest_also_run_disabled_tests "
                          "--gtest_filter='BroadcastNamespaceTest.DISABLED_InnerTable' > " +
                          outputPath + " 2>&1";
    int status = RunCommand(command);
    std::string output = testsupport::ReadAll(outputPath);
    EXPECT_EQ(0, status) << network.name << "\n" << output;
    EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << network.name << "\n" << output;
  }
}

// Answers every discovery datagram on the WiFi discovery port with datagrams
// a host must ignore.
class GarbageResponder {
 public:
  GarbageResponder() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(502);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (bound) {
      worker = std::thread([this]() { Serve(); });
    }
  }
  ~GarbageResponder() {
    stop = true;
    if (worker.joinable()) {
      worker.join();
    }
    if (fd >= 0) {
      close(fd);
    }
  }
  bool Bound() const { return bound; }
  int Answered() const { return answered.load(); }

 private:
  void Serve() {
    while (!stop) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) {
        continue;
      }
      unsigned char command[64];
      sockaddr_in sender{};
      socklen_t senderLength = sizeof(sender);
      ssize_t count =
          recvfrom(fd, command, sizeof(command), 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
      if (count < 2) {
        continue;
      }
      // Transaction id echoed, then: a Wren's answer (the listing asks for
      // Herons), a Heron's with the error bit, a Heron's one byte short, an
      // unknown product ID.
      const std::vector<std::vector<unsigned char>> answers = {
          {command[0], command[1], 0, 0, 0, 4, 1, 76, 0, 4},
          {command[0], command[1], 0, 0, 0, 4, 1, 76 | 0x80, 0, 7},
          {command[0], command[1], 0, 0, 0, 4, 1, 76, 0},
          {command[0], command[1], 0, 0, 0, 4, 1, 76, 0x7f, 0x7f},
      };
      for (const auto& answer : answers) {
        sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&sender), senderLength);
      }
      ++answered;
    }
  }

  int fd = -1;
  bool bound = false;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread worker;
};

// Fails (fatally) unless every interface here is one of these: the inner
// tests broadcast, which must never reach the machine's own interfaces.
void ExpectOnlyInterfaces(const std::vector<std::string>& allowed) {
  ifaddrs* interfaces = nullptr;
  ASSERT_EQ(0, getifaddrs(&interfaces));
  std::string stranger;
  for (ifaddrs* entry = interfaces; entry != nullptr && stranger.empty(); entry = entry->ifa_next) {
    if (std::find(allowed.begin(), allowed.end(), entry->ifa_name) == allowed.end()) {
      stranger = entry->ifa_name;
    }
  }
  freeifaddrs(interfaces);
  ASSERT_TRUE(stranger.empty()) << stranger << ": not inside the test's own namespace";
}

// The log in the test's folder and our constants file from the source tree.
void UseFolderAndConstants(const std::string& directory) {
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, (directory + "/zel.log").c_str()));
  std::string constants = std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json";
  ASSERT_EQ(0, ZEL_LoadConstantsFromFile(constants.c_str()));
}

// Runs only inside the namespace the test above makes.
TEST(BroadcastNamespaceTest, DISABLED_InnerListingByBroadcast) {
  const char* space = getenv(kInnerVariable);
  if (space == nullptr) {
    GTEST_SKIP() << "runs only inside the network namespace ListingFindsDevicesByBroadcastInsideANamespace makes";
  }
  // Never broadcast where other interfaces are: only loopback may be here.
  ExpectOnlyInterfaces({"lo"});
  testsupport::TempDir folder{"zel_netns"};
  const std::string directory = folder.path;
  UseFolderAndConstants(directory);
  if (HasFatalFailure()) {
    return;
  }
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, (directory + "/auto_ips.json").c_str()));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEEP_SEARCH_ENABLED, 0));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 1));

  // A device listening on every address of the namespace hears the
  // broadcast; it answers from 127.0.0.1.
  zelsim::SimFleet fleet;
  zelsim::SimDeviceConfig heron;
  heron.model = "heron";
  heron.serial = 470010042;
  heron.medium = zelsim::SimMedium::kEthernet;
  heron.address = "0.0.0.0";
  fleet.Add(heron);
  GarbageResponder garbage;
  ASSERT_TRUE(garbage.Bound());

  int numFound = -1;
  int types[128] = {0}, media[128] = {0}, serials[128] = {0}, ips[128] = {0};
  const uint64_t malformedBefore = DiscoveryPacket::MalformedAnswerCount();
  ASSERT_EQ(0, ZEL_ListAll(ZEL_dtHERON, ZEL_ctANY, &numFound, types, media, serials, ips));
  EXPECT_GT(garbage.Answered(), 0);
  // The error-bit, short and unknown-product answers of at least one round.
  EXPECT_GE(DiscoveryPacket::MalformedAnswerCount() - malformedBefore, 3u);
  ASSERT_EQ(1, numFound);
  EXPECT_EQ(ZEL_dtHERON, types[0]);
  EXPECT_EQ(ZEL_ctETHERNET, media[0]);
  EXPECT_EQ(470010042, serials[0]);
  EXPECT_EQ(static_cast<int>(INADDR_LOOPBACK), ips[0]);

  // Broadcasting off: the same device is not found.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, (directory + "/auto_ips_2.json").c_str()));
  ASSERT_EQ(0, ZEL_ListAll(ZEL_dtHERON, ZEL_ctANY, &numFound, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, numFound);

  fleet.StopAll();
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, "default");
}

// Runs only inside a namespace ListingAndOpeningBySerialAcrossNetworks makes.
TEST(BroadcastNamespaceTest, DISABLED_InnerTable) {
  const char* space = getenv(kInnerVariable);
  const char* setup = getenv(kSetupVariable);
  if (space == nullptr || setup == nullptr) {
    GTEST_SKIP() << "runs only inside the network namespace ListingAndOpeningBySerialAcrossNetworks makes";
  }
  const NamespaceNetwork* network = nullptr;
  for (const NamespaceNetwork& candidate : kNetworks) {
    if (std::string(candidate.name) == setup) {
      network = &candidate;
    }
  }
  ASSERT_NE(nullptr, network) << setup;
  // Never broadcast where other interfaces are: only the namespace's own.
  ExpectOnlyInterfaces({"lo", "zel_v0", "zel_v1"});
  testsupport::TempDir folder{"zel_netns"};
  const std::string directory = folder.path;
  UseFolderAndConstants(directory);
  if (HasFatalFailure()) {
    return;
  }
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEEP_SEARCH_ENABLED, 0));
  for (const char* key : {ZEL_LISTALL_TIMEOUT_MS_ETHERNET, ZEL_LISTALL_TIMEOUT_MS_WIFI}) {
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(key, 300));
  }

  constexpr int kSerial = 470010077;
  zelsim::SimFleet fleet;
  zelsim::SimDeviceConfig heron;
  heron.model = "heron";
  heron.serial = kSerial;
  heron.medium = zelsim::SimMedium::kEthernet;
  heron.address = "0.0.0.0";
  fleet.Add(heron);

  struct Case {
    bool broadcast;
    bool udpInit;
  };
  const Case cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  int round = 0;
  for (const Case& c : cases) {
    const std::string label = std::string(setup) + (c.broadcast ? " broadcast on" : " broadcast off") +
                              (c.udpInit ? ", UDP init" : ", TCP init");
    // Nothing remembered from an earlier case.
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(
                     ZEL_AUTO_IPS_FILE, (directory + "/auto_ips_" + std::to_string(++round) + ".json").c_str()));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, c.broadcast ? 1 : 0));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_LISTALL_UDP_ETHERNET, c.udpInit ? 1 : 0));
    const bool found = c.broadcast && network->route;

    int numFound = -1;
    int types[128] = {0}, media[128] = {0}, serials[128] = {0}, ips[128] = {0};
    EXPECT_EQ(0, ZEL_ListAll(ZEL_dtHERON, ZEL_ctANY, &numFound, types, media, serials, ips)) << label;
    ASSERT_EQ(found ? 1 : 0, numFound) << label;
    if (found) {
      EXPECT_EQ(ZEL_dtHERON, types[0]) << label;
      EXPECT_EQ(ZEL_ctETHERNET, media[0]) << label;
      EXPECT_EQ(kSerial, serials[0]) << label;
    }

    int handle = 0;
    int code =
        ZEL_OpenS("HERON", c.udpInit ? "ETHERNET_UDP" : "ETHERNET_TCP", std::to_string(kSerial).c_str(), &handle);
    if (found) {
      ASSERT_EQ(0, code) << label;
      int medium = 0, serial = 0;
      ASSERT_EQ(0, ZEL_GetHandleInfo(handle, nullptr, &medium, &serial, nullptr, nullptr, nullptr)) << label;
      EXPECT_EQ(kSerial, serial) << label;
      EXPECT_EQ(c.udpInit ? ZEL_ctETHERNET_UDP : ZEL_ctETHERNET_TCP, medium) << label;
      double read = 0;
      EXPECT_EQ(0, ZEL_eReadName(handle, "SERIAL_NUMBER", &read)) << label;
      EXPECT_EQ(0, ZEL_Close(handle)) << label;
    } else {
      EXPECT_EQ(ZELE_NO_MATCHING_DEVICE, code) << label;
    }
  }

  ZEL_CloseAll();
  fleet.StopAll();
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, "default");
}

}  // namespace
