// The library unloads while its reconnect thread waits on a lost device (a
// probe or a device read that would last a minute): the process must end at
// once and cleanly, the thread joined before the factory and the USB
// context go, never left running on freed objects.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "reconnect/ReconnectSupport.h"
#include "support/ChildProcess.h"
#include "zelsim/FaultPlan.h"

namespace reconnect_test {
namespace {

SuiteEnvironment* const kEnvironment = Environment();

// The probe program, spoken to line by line.
class UnloadProbe : public testsupport::ChildProcess {
 public:
  UnloadProbe(const std::string& directory, const std::string& address, const char* connectionType)
      : ChildProcess(ZEL_RECONNECT_UNLOAD_PROBE,
                     {ZEL_SHARED_LIBRARY_PATH, directory,
                      std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json", address, connectionType}) {}
};

struct UnloadCase {
  const char* name;
  const char* connectionType;
  // Commands the reconnect thread sends after the device was queued before
  // it sits in a wait of the long time-outs: the TCP device's first active
  // probe; the UDP device's third pass, a search whose first attribute read
  // goes unanswered.
  int commandsIntoLongWait;
};

class ReconnectUnloadTest : public ReconnectTest, public ::testing::WithParamInterface<UnloadCase> {};

TEST_P(ReconnectUnloadTest, ExitDuringALongReconnectionWaitEndsAtOnceAndCleanly) {
  const UnloadCase& c = GetParam();
  StartDevices({Heron(470010001, zelsim::SimMedium::kEthernet)});
  testsupport::TempDir directory("zel_unload");
  {
    std::ofstream specific(directory.path + "/specific_ips.txt");
    specific << Sim(0).Address() << "\n";
  }
  UnloadProbe probe(directory.path, Sim(0).Address(), c.connectionType);
  ASSERT_EQ("opened:0\n", probe.Line());

  zelsim::FaultPlan silent;
  silent.silentCommands = -1;
  Dev(0).SetFaults(silent);
  probe.Say("lose\n");
  ASSERT_EQ("queued:" + std::to_string(ZELE_RECONNECT_FAILED) + "\n", probe.Line());
  uint64_t queuedAt = Dev(0).CommandCount();
  ASSERT_TRUE(Dev(0).WaitForCommandCount(queuedAt + static_cast<uint64_t>(c.commandsIntoLongWait),
                                         std::chrono::milliseconds(10000)));

  auto start = std::chrono::steady_clock::now();
  probe.Say("exit\n");
  int status = probe.WaitForExit(10000);
  long elapsedMs = MillisecondsSince(start);
  ASSERT_NE(-1, status) << "the process did not end";
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(0, WEXITSTATUS(status));
  // A minute-long wait cut short, the thread joined: far below the 2 s
  // after which a thread used to be left behind.
  EXPECT_LT(elapsedMs, 1500);
}

INSTANTIATE_TEST_SUITE_P(PerProtocol, ReconnectUnloadTest,
                         ::testing::Values(UnloadCase{"TcpProbe", "ETHERNET", 1},
                                           UnloadCase{"UdpSearchRead", "ETHERNET_UDP", 3}),
                         [](const ::testing::TestParamInfo<UnloadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace reconnect_test
