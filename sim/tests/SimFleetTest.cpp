/*
 * Tests fleets of simulated devices, the text spec parser for one device, and the zelsim program
 * run as a child process. Fleet tests start devices through the SimWireTest fixture on loopback
 * addresses and check their addresses, per-device answers and stop times. ZelsimProcess forks the
 * binary with its stdout on a pipe; ReadUntil then scans that output for the lines the program
 * prints, and Wait collects the exit status. The destructor kills and reaps any child not yet
 * reaped, so a test that returns early on a failed assertion still leaves no process behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>

#include "SimWireTest.h"
#include "zelsim/SimDeviceSpecParser.h"

namespace zelsim {
namespace {

using C = SimTestClient;
using std::chrono::milliseconds;

class SimFleetTest : public SimWireTest {};

TEST_F(SimFleetTest, StartsDevicesOnDistinctLoopbackAddressesQuicklyAndStopsThem) {
  const auto t0 = std::chrono::steady_clock::now();
  // Four devices of one model on ephemeral ports must all be up within 500 ms.
  StartDevices(4, "wren", SimFleet::PortMode::kEphemeral);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(500));
  std::set<std::string> addresses;
  for (std::size_t i = 0; i < NumDevices(); ++i) {
    addresses.insert(Sim(i).Address());
    EXPECT_EQ(Sim(i).Address().rfind("127.", 0), 0u);
    C c = Tcp(i);
    // The two-register value at 60028 differs per device: 440010001 + i for device i.
    EXPECT_EQ(C::ToU32(ReadRegs(c, 60028, 2).data()), 440010001u + i);
  }
  // Four distinct addresses, one per device.
  EXPECT_EQ(addresses.size(), 4u);
  const std::string address = Sim(0).Address();
  const int port = Sim(0).TcpPort();
  const auto t1 = std::chrono::steady_clock::now();
  fleet_.StopAll();
  EXPECT_LT(std::chrono::steady_clock::now() - t1, milliseconds(500));
  // After StopAll the saved address and port no longer accept a connection.
  EXPECT_FALSE(C::Tcp(address, port).Connected());
}

TEST_F(SimFleetTest, TakenAddressIsSkippedOnStandardPorts) {
  // Another "process" holds the first address this fleet would try; binding decides, not luck.
  SimDeviceConfig first;
  try {
    // Both configs leave the address empty and ask for standard ports, so the fleet must move the
    // second device to another address.
    StartDevices({first, first}, SimFleet::PortMode::kStandard);
  } catch (const std::runtime_error& e) {
    // Standard ports may not be bindable on the test machine; the test skips rather than fails.
    GTEST_SKIP() << "standard ports not available: " << e.what();
  }
  EXPECT_NE(Sim(0).Address(), Sim(1).Address());
  SimDeviceConfig clash;
  clash.address = Sim(0).Address();
  // A config naming an address already serving on standard ports cannot bind, which Add reports as
  // runtime_error.
  EXPECT_THROW(fleet_.Add(clash, SimFleet::PortMode::kStandard), std::runtime_error);
}

struct SpecCase {
  const char* spec;
  bool valid;
};

TEST(SimDeviceSpecParserTest, ParsesEveryOptionAndRejectsBadOnes) {
  // A spec is a model followed by colon-separated fields: an optional address, key=value options
  // and bare flags such as wifi and stale_tid.
  const SimDeviceConfig c = SimDeviceSpecParser::Parse(
      "Heron:127.0.0.9:serial=470010007:name=Rack 3:firmware=1.05:wifi:tcp_port=1502:udp_port=0:max_packet=200:"
      "delay_ms=20:delay_count=3:silent=2:close_after=4:stale_tid:exception=2000-2022/4/2709/5:truncate=6/2:"
      "away_at_ms=1000:away_for_ms=500");
  EXPECT_EQ(c.model, "Heron");
  EXPECT_EQ(c.address, "127.0.0.9");
  EXPECT_EQ(c.serial, 470010007u);
  EXPECT_EQ(c.name, "Rack 3");
  EXPECT_FLOAT_EQ(c.firmware, 1.05f);
  EXPECT_EQ(c.medium, SimMedium::kWifi);
  EXPECT_EQ(c.tcpPort, 1502);
  EXPECT_EQ(c.ResolvedUdpPort(), 0);
  EXPECT_EQ(c.maxPacketBytes, 200);
  EXPECT_EQ(c.faults.delayMs, 20);
  EXPECT_EQ(c.faults.delayedCommands, 3);
  EXPECT_EQ(c.faults.silentCommands, 2);
  EXPECT_EQ(c.faults.closeAfterCommands, 4);
  // The bare stale_tid flag sets the count to 1.
  EXPECT_EQ(c.faults.staleTransactionIdCommands, 1);
  ASSERT_EQ(c.faults.exceptionRules.size(), 1u);
  // exception=first-last/code/number/commands; the third number is not read back here.
  EXPECT_EQ(c.faults.exceptionRules[0].firstAddress, 2000);
  EXPECT_EQ(c.faults.exceptionRules[0].lastAddress, 2022);
  EXPECT_EQ(c.faults.exceptionRules[0].modbusCode, 4);
  EXPECT_EQ(c.faults.exceptionRules[0].commands, 5);
  // truncate=bytes/commands.
  EXPECT_EQ(c.faults.truncateToBytes, 6);
  EXPECT_EQ(c.faults.truncatedCommands, 2);
  EXPECT_EQ(c.awayAtMs, 1000);
  EXPECT_EQ(c.awayForMs, 500);

  // A bare model name leaves the address empty and takes the model's default UDP port.
  const SimDeviceConfig d = SimDeviceSpecParser::Parse("pipit");
  EXPECT_TRUE(d.address.empty());
  EXPECT_EQ(d.ResolvedUdpPort(), 52362);
  // With wifi the resolved UDP port changes, here to 502 for a wren.
  EXPECT_EQ(SimDeviceSpecParser::Parse("wren:wifi").ResolvedUdpPort(), 502);

  // robin is refused as a model while heron with the same address passes; a TCP port above 65535,
  // an incomplete exception rule and truncate=0 are also refused.
  const SpecCase cases[] = {
      {"", false},
      {"robin:127.0.0.2", false},
      {"heron:serial=abc", false},
      {"heron:bogus=1", false},
      {"heron:tcp_port=70000", false},
      {"heron:exception=5", false},
      {"heron:exception=1-2/0", false},
      {"heron:truncate=0", false},
      {"heron:127.0.0.2:serial=1", true},
      {"osprey:delay_ms=5", true},
  };
  for (const SpecCase& sc : cases) {
    if (sc.valid) {
      EXPECT_NO_THROW(SimDeviceSpecParser::Parse(sc.spec)) << sc.spec;
    } else {
      EXPECT_THROW(SimDeviceSpecParser::Parse(sc.spec), std::invalid_argument) << sc.spec;
    }
  }
}

// Runs the zelsim program and reads its stdout; the child is stopped by its pid.
class ZelsimProcess {
 public:
  // If pipe fails, pid_ and fd_ stay at -1, so Pid() reports no child and the test's ASSERT_GT
  // stops it.
  explicit ZelsimProcess(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child's stdout becomes the pipe's write end and stderr goes to /dev/null, so only
      // program output reaches ReadUntil.
      dup2(out[1], 1);
      const int devNull = open("/dev/null", O_WRONLY);
      if (devNull >= 0)
        dup2(devNull, 2);
      // After dup2 the child keeps only descriptor 1 on the pipe.
      close(out[0]);
      close(out[1]);
      // argv[0] is the binary path, then the arguments, then the null execv needs; args is the
      // constructor's own copy, so data() gives writable strings.
      std::vector<char*> argv{const_cast<char*>(ZELSIM_BINARY)};
      for (std::string& a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZELSIM_BINARY, argv.data());
      // Reached only when execv fails; Wait then reports 127.
      _exit(127);
    }
    // The parent closes its write end so that read returns 0 once the child's copy is gone.
    close(out[1]);
    fd_ = out[0];
  }
  ~ZelsimProcess() {
    // A child that Wait already reaped is left alone; any other is killed and reaped so no zombie
    // remains.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0)
      close(fd_);
  }
  // Reads lines until one starts with prefix; empty when the output ended or the timeout passed.
  std::string ReadUntil(const std::string& prefix, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
      // Whole lines are taken from the buffer first; bytes after the last newline wait for the
      // next read.
      const std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        // Lines not starting with prefix are dropped, so a later call cannot find a line an
        // earlier call skipped.
        if (line.rfind(prefix, 0) == 0)
          return line;
        continue;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // The time left bounds each poll; a timeout, a poll error or the end of output returns an
      // empty string.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
        return "";
      char buf[512];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0)
        return "";
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Exit status after the process ends by itself within the timeout, -1 otherwise.
  int Wait(int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeoutMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      // WNOHANG keeps the loop bounded by the deadline instead of blocking on a child that never
      // exits.
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        // A death by signal maps to 128 + signal number, so it can never equal the 0 or 2 these
        // tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // Block on the output pipe rather than spin; it closes when the child exits.
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 50);
      char buf[512];
      if ((p.revents & POLLIN) != 0 && read(fd_, buf, sizeof buf) > 0)
        buffer_.append(buf);
    }
    return -1;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

TEST(ZelsimProgramTest, ServesDevicesAndStopsCleanlyOnSignal) {
  // Two devices on ephemeral ports, with a 30 s cap so the program ends even if SIGTERM is never
  // sent.
  ZelsimProcess p({"--device", "osprey:serial=480010042:name=Demo", "--device", "heron:wifi", "--ephemeral-ports",
                   "--max-seconds", "30"});
  ASSERT_GT(p.Pid(), 0);
  const std::string first = p.ReadUntil("zelsim: osprey");
  ASSERT_FALSE(first.empty());
  char address[64] = {0};
  int tcp = 0;
  int udp = 0;
  // The osprey line must yield the address, TCP port and UDP port, three conversions; the firmware
  // is skipped with %*f.
  ASSERT_EQ(
      std::sscanf(first.c_str(), "zelsim: osprey serial 480010042 name Demo firmware %*f on %63s tcp %d udp %d",
                  address, &tcp, &udp),
      3)
      << first;
  // Commands are sent only after the ready line.
  ASSERT_FALSE(p.ReadUntil("zelsim: ready").empty());
  C c = C::Tcp(address, tcp);
  const std::vector<uint8_t> a = c.Exchange(C::Discovery(1));
  ASSERT_EQ(a.size(), 10u);
  // Byte 9 of the discovery answer is 8, the product id the protocol tests expect from an osprey.
  EXPECT_EQ(a[9], 8);
  EXPECT_EQ(C::Udp(address, udp).Exchange(C::Discovery(2)).size(), 10u);
  ASSERT_EQ(kill(p.Pid(), SIGTERM), 0);
  // SIGTERM must end the program with exit status 0 within Wait's 5 s.
  EXPECT_EQ(p.Wait(), 0);
}

TEST(ZelsimProgramTest, EndsAtMaxSecondsAndRejectsBadArguments) {
  ZelsimProcess timed({"--device", "lark", "--ephemeral-ports", "--max-seconds", "1"});
  ASSERT_FALSE(timed.ReadUntil("zelsim: ready").empty());
  // With --max-seconds 1 the program ends by itself with status 0.
  EXPECT_EQ(timed.Wait(5000), 0);

  // No arguments, an unknown model, a non-loopback address, a zero time cap and an unknown option
  // must each end with status 2.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{},
                                              {"--device", "robin"},
                                              {"--device", "heron:10.1.2.3"},
                                              {"--device", "heron", "--max-seconds", "0"},
                                              {"--frobnicate"}}) {
    ZelsimProcess p(bad);
    EXPECT_EQ(p.Wait(5000), 2);
  }
}

}  // namespace
}  // namespace zelsim
