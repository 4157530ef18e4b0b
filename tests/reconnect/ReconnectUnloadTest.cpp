// The library unloads while its reconnect thread waits on a lost device (a
// probe or a device read that would last a minute): the process must end at
// once and cleanly, the thread joined before the factory and the USB
// context go, never left running on freed objects.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "reconnect/ReconnectSupport.h"
#include "zelsim/FaultPlan.h"

extern char** environ;

namespace reconnect_test {
namespace {

SuiteEnvironment* const kEnvironment = Environment();

// The probe program, spoken to line by line, stopped by its pid.
class UnloadProbe {
 public:
  UnloadProbe(const std::string& directory, const std::string& address, const char* connectionType) {
    int toChild[2];
    int fromChild[2];
    EXPECT_EQ(0, pipe2(toChild, O_CLOEXEC));
    EXPECT_EQ(0, pipe2(fromChild, O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::string constants = std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json";
    char* argv[] = {const_cast<char*>(ZEL_RECONNECT_UNLOAD_PROBE),
                    const_cast<char*>(ZEL_SHARED_LIBRARY_PATH),
                    const_cast<char*>(directory.c_str()),
                    const_cast<char*>(constants.c_str()),
                    const_cast<char*>(address.c_str()),
                    const_cast<char*>(connectionType),
                    nullptr};
    EXPECT_EQ(0, posix_spawn(&pid, ZEL_RECONNECT_UNLOAD_PROBE, &actions, nullptr, argv, environ));
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
  }
  ~UnloadProbe() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(input);
    close(output);
  }
  // The probe's next line, or "no line" when none came within the bound.
  std::string Line(int boundMs = 10000) {
    std::string line;
    while (line.empty() || line.back() != '\n') {
      pollfd ready{output, POLLIN, 0};
      if (poll(&ready, 1, boundMs) != 1) {
        return "no line";
      }
      char c = 0;
      if (read(output, &c, 1) != 1) {
        return "closed";
      }
      line += c;
    }
    return line;
  }
  void Say(const char* text) { EXPECT_GT(write(input, text, strlen(text)), 0); }
  // The exit status, or -1 when the probe had not ended within the bound.
  int WaitForExit(int boundMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t ended = waitpid(pid, &status, WNOHANG);
      if (ended == pid) {
        pid = -1;
        return status;
      }
      // Polling interval of the child's end.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  pid_t pid = -1;
  int input = -1;
  int output = -1;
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
