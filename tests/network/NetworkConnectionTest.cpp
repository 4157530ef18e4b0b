// TCP and UDP connections at the byte level against the simulator and
// against hand-made peers on loopback: connect time-outs, bad replies, peers
// that close or stall, send failures, pre-write delays, reconnection, and
// that no descriptor outlives its connection.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/OSIndepUDPConnection.h"
#include "posix/NixTCPConnection.h"
#include "posix/TCPConnector.h"
#include "support/ResourceCount.h"
#include "support/TempDir.h"
#include "support/ThrownCode.h"
#include "zelsim/SimDevicesTest.h"

namespace {

using zel::test::ThrownCode;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// This one time-out is used for connects, sends and receives throughout the file. Its value also
// appears in the connect log line checked below.
constexpr int kTimeoutMs = 200;
// Slack for a loaded machine on top of a time-out.
constexpr auto kSlack = std::chrono::milliseconds(400);

// inet_pton stores the address in network byte order, which is how it is handed, cast to int, to
// NixTCPConnection.
uint32_t ToAddress(const std::string& text) {
  in_addr address{};
  inet_pton(AF_INET, text.c_str(), &address);
  return address.s_addr;
}

// A feedback read of one register: 12 bytes out, 10 bytes back.
Bytes ReadCommand(uint16_t transactionID, uint16_t address = 55110) {
  // Bytes 0–1 hold the transaction ID, big-endian. Bytes 4–5 hold the length 6, which counts the
  // six bytes after them. Bytes 6–7 are 1 and 76, the same as in AnswerTo and Packet. Bytes 9–10
  // hold the address, big-endian.
  return Bytes{static_cast<uint8_t>(transactionID >> 8), static_cast<uint8_t>(transactionID), 0, 0, 0, 6, 1, 76, 0,
               static_cast<uint8_t>(address >> 8),       static_cast<uint8_t>(address),       1};
}

// Reads the whole file. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path.c_str());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A TCP listener on loopback for hand-made peers; Serve runs one accepted
// connection on a thread of its own.
class RawPeer {
 public:
  // sin_port is left zero, so the kernel picks a free port, which getsockname then reads back.
  // backlog is passed straight to listen, and 0 is used below to make connections stall.
  explicit RawPeer(int backlog = 4) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(fd, backlog);
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  // The serve thread is joined before the listening socket is closed, so its poll or accept never
  // uses a closed descriptor.
  ~RawPeer() {
    if (thread.joinable()) {
      thread.join();
    }
    close(fd);
  }
  void Serve(std::function<void(int)> body) {
    // The thread waits up to 5 s for one connection. If none comes, it ends without running body.
    // The accepted socket is closed only after body returns.
    thread = std::thread([this, body]() {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 5000) != 1) {
        return;
      }
      int client = accept(fd, nullptr, nullptr);
      if (client >= 0) {
        body(client);
        close(client);
      }
    });
  }
  // fd is public so a test can close and replace it, as the closed-port case does.
  int fd = -1;
  int port = 0;
  std::thread thread;
};

// Reads one whole command (12 bytes) from a peer socket, bounded.
bool ReceiveCommand(int fd, Bytes* command) {
  // Loops until all 12 bytes have arrived, waiting up to 5 s before each receive. It returns false
  // on a time-out, an error, or the peer closing (recv returning 0).
  command->assign(12, 0);
  size_t got = 0;
  while (got < command->size()) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 5000) != 1) {
      return false;
    }
    ssize_t n = recv(fd, command->data() + got, command->size() - got, 0);
    if (n <= 0) {
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

Bytes AnswerTo(const Bytes& command, uint16_t value) {
  // Echoes the command's transaction ID, sets the length 4, and puts the value big-endian in bytes
  // 8–9, making 10 bytes in all.
  return Bytes{
      command[0], command[1], 0, 0, 0, 4, 1, 76, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

class NetworkConnectionTest : public zelsim::SimDevicesTest {
 protected:
  void SetUp() override {
    logFile = dir.File("zel.log");
    // The log goes to a file in the temporary directory, written continuously at warning level, so
    // tests can search it for expected lines.
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logFile.c_str()));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "ZEL_DEBUG_LOG_MODE_CONTINUOUS"));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, ZEL_WARNING));
    // The socket count is taken after the logger is set up, so only descriptors opened during the
    // test are compared in TearDown.
    socketsBefore = zel::test::ResourceCount::Now().Sockets();
  }
  void TearDown() override {
    // Both connections are dropped before the simulators stop, so any socket a connection failed
    // to close makes the count check fail.
    tcp.reset();
    udp.reset();
    zelsim::SimDevicesTest::TearDown();
    EXPECT_EQ(socketsBefore, zel::test::ResourceCount::Now().Sockets());
    // Waits for pending log lines to be written, then puts the log settings back to their defaults
    // for later tests.
    Logger::GetLogger()->WaitUntilWritten(2000);
    ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "default");
    ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "default");
  }

  std::string Log() {
    // Waits up to 2000 for queued lines to be written, so the file holds everything logged so far.
    Logger::GetLogger()->WaitUntilWritten(2000);
    return ReadFile(logFile);
  }

  boost::shared_ptr<NixTCPConnection> ConnectTCP(const std::string& host, int port) {
    // Connects with the test's time-out and a receive-buffer argument of 0. A failed connect
    // throws, as the first test shows.
    int fd = TCPConnector::OpenTCPConnection(host, port, kTimeoutMs, 0);
    return boost::make_shared<NixTCPConnection>(ZEL_CONNECTION_TYPE_ETHERNET, port, 1,
                                                static_cast<int>(ToAddress(host)), LowLevelHandle(fd), 0);
  }
  void StartHeron() {
    StartDevices(1, "heron");
    tcp = ConnectTCP(Sim(0).Address(), Sim(0).TcpPort());
    // The device type and firmware are set directly on the connection's attributes instead of
    // being read from the device.
    tcp->GetMutableDevAttributes().SetDeviceType(ZEL_dtHERON);
    // Firmware at or below 1.0148 keeps the passive attempts before an active one.
    tcp->GetMutableDevAttributes().SetFirmwareVersion(1.0f);
    udp =
        boost::make_shared<OSIndepUDPConnection>(0, Sim(0).UdpPort(), kTimeoutMs, ToAddress(Sim(0).Address()), 64);
  }
  // One exchange: returns the code and the bytes that arrived.
  int Exchange(Connection& connection, uint16_t transactionID, int expected, Bytes* reply) {
    // Writes one 12-byte read command, then reads up to expected bytes. ThrownCode turns a thrown
    // code into the return value, or 0 if nothing was thrown.
    Bytes command = ReadCommand(transactionID);
    reply->assign(static_cast<size_t>(expected), 0);
    int numRead = 0;
    int code = ThrownCode([&]() {
      connection.WriteBytes(command.data(), static_cast<int>(command.size()), kTimeoutMs);
      connection.ReadBytes(reply->data(), expected, &numRead, kTimeoutMs);
    });
    // The reply is cut to numRead, so it holds exactly the bytes that arrived, even when the read
    // failed.
    reply->resize(static_cast<size_t>(numRead));
    return code;
  }

  // Member initialisers run before SetUp, so the directory already exists when SetUp builds the
  // log path inside it.
  testsupport::TempDir dir{"zel_network"};
  std::string logFile;
  int socketsBefore = 0;
  boost::shared_ptr<NixTCPConnection> tcp;
  boost::shared_ptr<OSIndepUDPConnection> udp;
};

TEST_F(NetworkConnectionTest, ConnectToAPeerThatNeverAcceptsTimesOutAndClosesTheSocket) {
  // A listener whose backlog is full drops further connection requests: the
  // connect stays in progress, as towards a silent device.
  RawPeer silent(0);
  std::vector<int> fillers;
  // Four non-blocking connects fill the zero-length queue, so the next connect made by the library
  // stays pending.
  for (int i = 0; i < 4; ++i) {
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(silent.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    fillers.push_back(filler);
  }
  // The count is taken after the fillers are opened, so only the library's own socket is measured.
  int sockets = zel::test::ResourceCount::Now().Sockets();
  Clock::time_point start = Clock::now();
  EXPECT_EQ(ZELE_CONNECT_FAILED,
            ThrownCode([&]() { TCPConnector::OpenTCPConnection("127.0.0.1", silent.port, kTimeoutMs, 0); }));
  Clock::duration took = Clock::now() - start;
  // The connect must have waited the whole time-out, allowing 10 ms for timer granularity.
  EXPECT_GE(took, std::chrono::milliseconds(kTimeoutMs - 10));
  EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + kSlack);
  // The failed connect must have closed its socket.
  EXPECT_EQ(sockets, zel::test::ResourceCount::Now().Sockets());
  EXPECT_NE(std::string::npos, Log().find("select timed out, timeout was 200 milliseconds"));
  for (int filler : fillers) {
    close(filler);
  }

  // A closed port refuses at once; an unresolvable host fails at once.
  RawPeer closed;
  int closedPort = closed.port;
  // Closing the listener leaves the port with nothing listening. fd is then replaced with a fresh
  // unbound socket, so RawPeer's destructor still closes a valid descriptor.
  close(closed.fd);
  closed.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockets = zel::test::ResourceCount::Now().Sockets();
  start = Clock::now();
  // A refusal returns at once, even with a 5000 ms time-out.
  EXPECT_EQ(ZELE_SOCKET_ERROR,
            ThrownCode([&]() { TCPConnector::OpenTCPConnection("127.0.0.1", closedPort, 5000, 0); }));
  EXPECT_LT(Clock::now() - start, kSlack);
  EXPECT_EQ(ZELE_SOCKET_ERROR,
            ThrownCode([&]() { TCPConnector::OpenTCPConnection("not an address", 502, 100, 0); }));
  EXPECT_EQ(sockets, zel::test::ResourceCount::Now().Sockets());
}

TEST_F(NetworkConnectionTest, ReceiveBufferSettingAndLocalPort) {
  StartDevices(1, "heron");
  // Asks for an 8192-byte receive buffer.
  int fd = TCPConnector::OpenTCPConnection(Sim(0).Address(), Sim(0).TcpPort(), kTimeoutMs, 8192);
  int size = 0;
  socklen_t length = sizeof(size);
  ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length));
  // The kernel doubles what it is given, for its own bookkeeping.
  EXPECT_EQ(16384, size);
  // The connected socket has a local port assigned by the kernel.
  EXPECT_GT(TCPConnector::GetHostSocketPort(fd), 0);
  TCPConnector::CloseTCPConnection(fd);
}

struct ReplyCase {
  const char* what;
  bool overTCP;
  zelsim::FaultPlan plan;
  int expectedCode;
  size_t expectedBytes;
  // returnsEarly cases must finish within half the time-out.
  bool returnsEarly;  // well before the time-out
};

// Turns a function that edits a plan into the plan itself. Lambdas that capture nothing convert to
// this function pointer.
zelsim::FaultPlan Plan(void (*set)(zelsim::FaultPlan&)) {
  zelsim::FaultPlan plan;
  set(plan);
  return plan;
}

TEST_F(NetworkConnectionTest, ShortLongAndLateRepliesGiveTheirCodesWithinTheTimeOut) {
  StartHeron();
  // Each lambda sets two fields in one statement using the comma operator. truncated cuts one
  // reply to 7 bytes, header to 8 bytes (header only), and cut cuts one reply to 5 bytes and then
  // closes the connection.
  auto truncated = [](zelsim::FaultPlan& p) { p.truncateToBytes = 7, p.truncatedCommands = 1; };
  auto header = [](zelsim::FaultPlan& p) { p.truncateToBytes = 8, p.truncatedCommands = 1; };
  auto extra = [](zelsim::FaultPlan& p) { p.extraBytes = 3, p.extraByteCommands = 1; };
  auto late = [](zelsim::FaultPlan& p) { p.delayMs = 2 * kTimeoutMs, p.delayedCommands = 1; };
  auto silent = [](zelsim::FaultPlan& p) { p.silentCommands = 1; };
  auto cut = [](zelsim::FaultPlan& p) {
    p.truncateToBytes = 5, p.truncatedCommands = 1, p.closeAfterCommands = 1;
  };
  const ReplyCase cases[] = {
      // A reply cut short on TCP is waited for until the time-out, in case the rest is on its way.
      {"short TCP", true, Plan(truncated), ZELE_INCORRECT_NUM_RESPONSE_BYTES, 7, false},
      {"short UDP", false, Plan(truncated), ZELE_INCORRECT_NUM_RESPONSE_BYTES, 7, true},
      // A header whose length field promises more is waited for as well.
      {"header only TCP", true, Plan(header), ZELE_INCORRECT_NUM_RESPONSE_BYTES, 8, false},
      // Up to 7 trailing bytes on TCP are dropped; a datagram of the wrong size is refused.
      {"long TCP", true, Plan(extra), 0, 10, true},
      {"long UDP", false, Plan(extra), ZELE_INCORRECT_NUM_RESPONSE_BYTES, 10, true},
      {"late TCP", true, Plan(late), ZELE_NO_RESPONSE, 0, false},
      {"late UDP", false, Plan(late), ZELE_NO_RESPONSE, 0, false},
      {"silent TCP", true, Plan(silent), ZELE_NO_RESPONSE, 0, false},
      {"closed mid-reply TCP", true, Plan(cut), ZELE_INCORRECT_NUM_RESPONSE_BYTES, 5, true},
  };
  // Each exchange uses a new transaction ID, so no reply can be mistaken for another.
  uint16_t transactionID = 100;
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Connection& connection = c.overTCP ? static_cast<Connection&>(*tcp) : static_cast<Connection&>(*udp);
    Dev(0).SetFaults(c.plan);
    Bytes reply;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(c.expectedCode, Exchange(connection, ++transactionID, 10, &reply));
    Clock::duration took = Clock::now() - start;
    EXPECT_EQ(c.expectedBytes, reply.size());
    // Every case must end within the time-out plus slack, whether it succeeds or fails.
    EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + kSlack);
    if (c.returnsEarly) {
      EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs / 2));
    }
    // A fresh connection for the next case: this one may be out of step.
    Dev(0).ClearFaults();
    EXPECT_TRUE(Dev(0).WaitForCommandCount(Dev(0).CommandCount(), std::chrono::seconds(1)));
    // Let a late reply land in the old socket rather than the new one.
    if (c.plan.delayMs > 0) {
      Bytes drain;
      // Only a delayed case sends this extra exchange. Its purpose is to let the late reply arrive
      // on the old socket, which is about to be dropped.
      Exchange(connection, 0, 10, &drain);
    }
    tcp.reset();
    udp.reset();
    tcp = ConnectTCP(Sim(0).Address(), Sim(0).TcpPort());
    udp =
        boost::make_shared<OSIndepUDPConnection>(0, Sim(0).UdpPort(), kTimeoutMs, ToAddress(Sim(0).Address()), 64);
    // A clean exchange on the new connection shows the simulator answers normally again before the
    // next case.
    ASSERT_EQ(0, Exchange(*tcp, ++transactionID, 10, &reply));
  }
  std::string log = Log();
  // The 3 surplus bytes of the long TCP case must appear in the log.
  EXPECT_NE(std::string::npos, log.find("3 extra bytes detected, full packet: 0x"));
  EXPECT_NE(std::string::npos, log.find("EE EE EE (read 3 more bytes)"));
  EXPECT_NE(std::string::npos, log.find("TCP device read expected 10 bytes, got 7 bytes."));
  // The bare header is the normal answer to a write: no error line for it.
  EXPECT_EQ(std::string::npos, log.find("got 8 bytes"));
  // Only the UDP time-out cases log this line.
  EXPECT_NE(std::string::npos, log.find("UDP select() timed out during UDP read -- no response."));
}

TEST_F(NetworkConnectionTest, AFailedOrEmptyReadMarksTheSocketBrokenWhateverErrnoHolds) {
  StartHeron();
  Bytes reply;
  ASSERT_EQ(0, Exchange(*tcp, 1, 10, &reply));
  EXPECT_FALSE(tcp->GetReconnector().IsBroken());

  // A receive time-out.
  uint8_t bytes[10];
  int numRead = -1;
  // errno is set beforehand to show that the result does not depend on it.
  errno = ETIMEDOUT;
  // No command is pending, so the 20 ms read times out with nothing read. That alone marks the
  // socket as broken.
  EXPECT_EQ(ZELE_NO_RESPONSE, ThrownCode([&]() { tcp->ReadBytes(bytes, 10, &numRead, 20); }));
  EXPECT_EQ(0, numRead);
  EXPECT_TRUE(tcp->GetReconnector().IsBroken());

  // A reply clears it; then the device closes the connection (recv gives 0
  // with errno left from before).
  ASSERT_EQ(0, Exchange(*tcp, 2, 10, &reply));
  EXPECT_FALSE(tcp->GetReconnector().IsBroken());
  zelsim::FaultPlan closing;
  closing.closeAfterCommands = 1;
  // The simulator will close the connection after its next command. Reconnecting first makes the
  // fault apply to the fresh connection.
  Dev(0).SetFaults(closing);
  tcp.reset();
  tcp = ConnectTCP(Sim(0).Address(), Sim(0).TcpPort());
  ASSERT_EQ(0, Exchange(*tcp, 3, 10, &reply));
  errno = ETIMEDOUT;
  Clock::time_point start = Clock::now();
  // After the close, recv returns 0 at once. This still counts as no response, marks the socket as
  // broken, and returns well before the time-out.
  EXPECT_EQ(ZELE_NO_RESPONSE, ThrownCode([&]() { tcp->ReadBytes(bytes, 10, &numRead, kTimeoutMs); }));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kTimeoutMs / 2));
  EXPECT_TRUE(tcp->GetReconnector().IsBroken());
}

TEST_F(NetworkConnectionTest, ReplyInPiecesIsReassembled) {
  RawPeer peer;
  peer.Serve([](int client) {
    Bytes command;
    if (!ReceiveCommand(client, &command)) {
      return;
    }
    Bytes answer = AnswerTo(command, 0xBEEF);
    // Three segments with pauses, as a slow network would deliver them.
    send(client, answer.data(), 3, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send(client, answer.data() + 3, 4, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send(client, answer.data() + 7, 3, MSG_NOSIGNAL);
    // Stay until the host hangs up.
    uint8_t rest;
    // Blocks until the host hangs up, so the peer closing its end cannot race the host's read.
    recv(client, &rest, 1, 0);
  });
  tcp = ConnectTCP("127.0.0.1", peer.port);
  Bytes reply;
  ASSERT_EQ(0, Exchange(*tcp, 0x0102, 10, &reply));
  // The answer's value 0xBEEF ends up in bytes 8–9 once the three pieces have been joined.
  EXPECT_EQ(0xBE, reply[8]);
  EXPECT_EQ(0xEF, reply[9]);
  // Dropping the connection ends the peer's recv, so RawPeer's destructor can join its thread.
  tcp.reset();
}

// A Modbus packet of total bytes whose length field counts what follows it;
// the data bytes are first, first + 1, ...
Bytes Packet(uint16_t transactionID, int total, uint8_t first) {
  Bytes packet(static_cast<size_t>(total), 0);
  packet[0] = static_cast<uint8_t>(transactionID >> 8);
  packet[1] = static_cast<uint8_t>(transactionID);
  // The length is total − 6: 10 bytes give 4, as in AnswerTo, and 1100 bytes give 1094. Data bytes
  // wrap modulo 256 in long packets.
  packet[4] = static_cast<uint8_t>((total - 6) >> 8);
  packet[5] = static_cast<uint8_t>(total - 6);
  packet[6] = 1;
  packet[7] = 76;
  for (int i = 8; i < total; ++i) {
    packet[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i - 8);
  }
  return packet;
}

Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// Returns the bytes in the half-open range [from, to).
Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char hex[4];
  for (uint8_t byte : bytes) {
    // Each byte is written as two hex digits and a space, which leaves a trailing space. The
    // warning text relies on that space before "(read". The buffer of 4 holds three characters
    // plus the terminator.
    snprintf(hex, sizeof(hex), "%02X ", byte);
    text += hex;
  }
  return text;
}

// One read of a scripted exchange: the peer answers the command (when one
// is sent) with the pieces, sent one after another with a pause between
// them, as a slow network would deliver them.
struct ScriptedRead {
  // When false, the read sends no command, and the peer sends nothing for it either. The bytes
  // must come from what an earlier read left over.
  bool sendsCommand;
  std::vector<Bytes> pieces;
  // count is the number of bytes asked of ReadReply.
  int count;
  int expectedCode;
  // expected lists exactly the bytes the read must report.
  Bytes expected;
};

struct SurplusCase {
  const char* what;
  std::vector<ScriptedRead> reads;
  std::string warning;  // the line logged for discarded bytes, or empty
};

TEST_F(NetworkConnectionTest, SurplusAfterAReplyIsDroppedOrKeptForTheNextRead) {
  const Bytes reply = Packet(1, 10, 0xA0);
  const Bytes next = Packet(2, 10, 0xB0);
  const Bytes big = Packet(3, 1100, 0x10);  // longer than one receive takes in
  const Bytes oneExtra = Join(reply, Bytes{0xEE});
  const Bytes sevenExtra = Join(reply, Bytes(7, 0xEE));
  const Bytes eightExtra = Join(reply, Bytes(8, 0xEE));
  // Builds the expected log line, for example "1 extra bytes detected, full packet: 0x00 01 00 00
  // 00 04 01 4C A0 A1 EE (read 1 more bytes)" for oneExtra.
  auto warning = [](const Bytes& received, int surplus) {
    return std::to_string(surplus) + " extra bytes detected, full packet: 0x" + Hex(received) + "(read " +
           std::to_string(surplus) + " more bytes)";
  };
  // From these cases: 1 to 7 surplus bytes are dropped with a warning. 8 or more are kept, with no
  // warning, for the next read. A kept partial reply is completed from the socket. An 1100-byte
  // reply takes more than one receive.
  const SurplusCase cases[] = {
      {"exact", {{true, {reply}, 10, 0, reply}, {true, {next}, 10, 0, next}}, ""},
      {"1 extra byte dropped",
       {{true, {oneExtra}, 10, 0, reply}, {true, {next}, 10, 0, next}},
       warning(oneExtra, 1)},
      {"7 extra bytes dropped",
       {{true, {sevenExtra}, 10, 0, reply}, {true, {next}, 10, 0, next}},
       warning(sevenExtra, 7)},
      {"8 extra bytes kept",
       {{true, {eightExtra}, 10, 0, reply}, {false, {}, 8, 0, Bytes(8, 0xEE)}, {true, {next}, 10, 0, next}},
       ""},
      {"a later reply kept whole",
       {{true, {Join(reply, next)}, 10, 0, reply}, {false, {}, 10, 0, next}, {true, {reply}, 10, 0, reply}},
       ""},
      {"a kept reply completed from the socket",
       {{true, {Join(reply, Slice(next, 0, 9)), Slice(next, 9, 10)}, 10, 0, reply},
        {false, {}, 10, 0, next},
        {true, {reply}, 10, 0, reply}},
       ""},
      {"reply in pieces",
       {{true, {Slice(reply, 0, 3), Slice(reply, 3, 7), Slice(reply, 7, 10)}, 10, 0, reply},
        {true, {next}, 10, 0, next}},
       ""},
      {"header in pieces, then a bare header short read",
       {{true, {Slice(reply, 0, 5), Slice(reply, 5, 10)}, 10, 0, reply},
        {true, {Packet(4, 8, 0)}, 10, ZELE_INCORRECT_NUM_RESPONSE_BYTES, Packet(4, 8, 0)},
        {true, {next}, 10, 0, next}},
       ""},
      {"reply longer than the buffer", {{true, {big}, 1100, 0, big}, {true, {next}, 10, 0, next}}, ""},
      {"reply longer than the buffer after a reply",
       {{true, {Join(reply, big)}, 10, 0, reply}, {false, {}, 1100, 0, big}, {true, {next}, 10, 0, next}},
       ""},
  };
  for (const SurplusCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The script is copied into the peer's lambda by value, so the peer thread does not depend on
    // the loop's case object.
    std::vector<ScriptedRead> reads = c.reads;
    RawPeer peer;
    peer.Serve([reads](int client) {
      for (const ScriptedRead& read : reads) {
        Bytes command;
        if (read.sendsCommand && !ReceiveCommand(client, &command)) {
          return;
        }
        for (size_t i = 0; i < read.pieces.size(); ++i) {
          if (i > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          send(client, read.pieces[i].data(), read.pieces[i].size(), MSG_NOSIGNAL);
        }
      }
      // Stay until the host hangs up.
      pollfd entry{client, POLLIN, 0};
      uint8_t rest;
      while (poll(&entry, 1, 5000) == 1 && recv(client, &rest, 1, 0) > 0) {
      }
    });
    tcp = ConnectTCP("127.0.0.1", peer.port);
    for (size_t i = 0; i < reads.size(); ++i) {
      SCOPED_TRACE("read " + std::to_string(i));
      const ScriptedRead& read = reads[i];
      Bytes bytes(static_cast<size_t>(read.count), 0);
      int numRead = 0;
      int code = ThrownCode([&]() {
        if (read.sendsCommand) {
          // The command's ID is the read's index. The peer ignores it and answers with the IDs in
          // the script.
          Bytes command = ReadCommand(static_cast<uint16_t>(i));
          tcp->WriteBytes(command.data(), static_cast<int>(command.size()), kTimeoutMs);
        }
        // ReadReply returns its code instead of throwing. It is thrown here so every read reports
        // its code through ThrownCode.
        int result = tcp->ReadReply(bytes.data(), read.count, &numRead, kTimeoutMs);
        if (result != 0) {
          throw result;
        }
      });
      EXPECT_EQ(read.expectedCode, code);
      // Only the numRead bytes actually reported are compared.
      bytes.resize(static_cast<size_t>(numRead));
      EXPECT_EQ(read.expected, bytes);
    }
    // Closing the connection ends the peer's drain loop, so RawPeer can join its thread when it
    // goes out of scope.
    tcp.reset();
    std::string log = Log();
    if (c.warning.empty()) {
      EXPECT_EQ(std::string::npos, log.find("extra bytes detected")) << log;
    } else {
      EXPECT_NE(std::string::npos, log.find(c.warning)) << log;
    }
    // Empties the log so the next case searches only its own lines.
    std::ofstream(logFile.c_str(), std::ios::trunc);
  }
}

TEST_F(NetworkConnectionTest, SendsThatCannotCompleteReportPartialThenNothingSent) {
  // A peer that accepts but never reads: the kernel buffers fill up.
  RawPeer peer;
  int accepted = -1;
  // The accepted socket is kept open and never read from, so its receive buffer and the sender's
  // buffer fill up.
  std::thread acceptor([&]() {
    pollfd entry{peer.fd, POLLIN, 0};
    if (poll(&entry, 1, 5000) == 1) {
      accepted = accept(peer.fd, nullptr, nullptr);
    }
  });
  tcp = ConnectTCP("127.0.0.1", peer.port);
  acceptor.join();
  ASSERT_GE(accepted, 0);
  // 16 MiB is more than the kernel buffers take within the time-out, so only part of it is sent.
  Bytes big(16 << 20, 0x55);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(ZELE_PARTIAL_SEND,
            ThrownCode([&]() { tcp->WriteBytes(big.data(), static_cast<int>(big.size()), kTimeoutMs); }));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kTimeoutMs) + kSlack);
  EXPECT_TRUE(tcp->GetReconnector().IsBroken());
  // Once the buffers are full nothing more goes out (the kernel may still
  // grow them a little at first).
  int code = 0;
  // Repeated 1 MiB writes with 20 ms time-outs are tried until one sends nothing at all, for at
  // most 50 tries. Every try must fail.
  for (int i = 0; i < 50 && code != ZELE_CANNOT_SEND; ++i) {
    code = ThrownCode([&]() { tcp->WriteBytes(big.data(), 1 << 20, 20); });
    EXPECT_NE(0, code);
  }
  EXPECT_EQ(ZELE_CANNOT_SEND, code);
  close(accepted);
}

TEST_F(NetworkConnectionTest, ClosedConnectionRefusesAndClosesOnce) {
  StartHeron();
  int fd = tcp->GetSocket();
  tcp->CloseAnyConnections();
  EXPECT_FALSE(tcp->IsOpen());
  // fcntl fails on a descriptor that has been closed.
  EXPECT_EQ(-1, fcntl(fd, F_GETFD));
  // Closing and aborting a second time must not touch the descriptor again.
  tcp->CloseAnyConnections();
  tcp->AbortAnyConnections();
  Bytes command = ReadCommand(1);
  EXPECT_EQ(ZELE_CANNOT_SEND, ThrownCode([&]() { tcp->WriteBytes(command.data(), 12, kTimeoutMs); }));
  uint8_t bytes[10];
  int numRead = -1;
  EXPECT_EQ(ZELE_NO_RESPONSE, ThrownCode([&]() { tcp->ReadBytes(bytes, 10, &numRead, kTimeoutMs); }));
  EXPECT_TRUE(tcp->GetReconnector().IsBroken());
  // A network connection has no USB packet size, so asking for one throws ZELE_UNKNOWN_ERROR.
  EXPECT_EQ(ZELE_UNKNOWN_ERROR, ThrownCode([&]() { tcp->GetUSBMaxPacketSize(); }));
  EXPECT_EQ(ZELE_UNKNOWN_ERROR, ThrownCode([&]() { udp->GetUSBMaxPacketSize(); }));
}

TEST_F(NetworkConnectionTest, AbortWakesAReadInProgress) {
  // The force-close path takes no lock: the socket's shutdown must end a
  // read that would otherwise wait out its whole time-out.
  StartHeron();
  zelsim::FaultPlan silent;
  silent.silentCommands = -1;
  Dev(0).SetFaults(silent);
  uint64_t commandsBefore = Dev(0).CommandCount();
  int code = 0;
  Clock::time_point start = Clock::now();
  std::thread reader([&]() {
    Bytes command = ReadCommand(1);
    uint8_t bytes[10];
    int numRead = 0;
    code = ThrownCode([&]() {
      tcp->WriteBytes(command.data(), 12, 5000);
      tcp->ReadBytes(bytes, 10, &numRead, 5000);
    });
  });
  // The test waits until the simulator has the command, so the abort lands during the read rather
  // than the write.
  ASSERT_TRUE(Dev(0).WaitForCommandCount(commandsBefore + 1, std::chrono::seconds(2)));
  tcp->AbortAnyConnections();
  reader.join();
  EXPECT_EQ(ZELE_NO_RESPONSE, code);
  // The 5 s read time-out would run past this 2 s bound, so only the abort can have ended the read
  // in time.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(tcp->IsOpen());
}

TEST_F(NetworkConnectionTest, PreWriteDelayHoldsOnlyTheFirstTCPWrite) {
  StartHeron();
  const auto delay = std::chrono::milliseconds(150);
  Bytes reply;
  for (Connection* connection : {static_cast<Connection*>(tcp.get()), static_cast<Connection*>(udp.get())}) {
    // Only the TCP connection waits for the delay. UDP ignores it.
    bool honours = connection == tcp.get();
    SCOPED_TRACE(honours ? "TCP" : "UDP");
    Clock::time_point until = Clock::now() + delay;
    connection->SetPreWriteDelays(Connection::PreWriteDelays{until});
    ASSERT_EQ(0, Exchange(*connection, 7, 10, &reply));
    if (honours) {
      EXPECT_GE(Clock::now(), until);
      // The first TCP write waited until the time point and used up the delay, leaving none.
      EXPECT_EQ(0u, connection->GetNumPreWriteDelays());
    } else {
      EXPECT_LT(Clock::now(), until);
    }
    Clock::time_point second = Clock::now();
    // The second exchange is not delayed on either connection.
    ASSERT_EQ(0, Exchange(*connection, 8, 10, &reply));
    EXPECT_LT(Clock::now() - second, delay);
  }
  // A time point already past is consumed without waiting.
  tcp->SetPreWriteDelays(Connection::PreWriteDelays{Clock::now() - std::chrono::seconds(1)});
  Clock::time_point start = Clock::now();
  ASSERT_EQ(0, Exchange(*tcp, 9, 10, &reply));
  EXPECT_LT(Clock::now() - start, delay);
  EXPECT_EQ(0u, tcp->GetNumPreWriteDelays());
}

TEST_F(NetworkConnectionTest, PassiveAttemptsLeadToAnActiveReconnection) {
  StartHeron();
  zelsim::FaultPlan silent;
  silent.silentCommands = 1;
  Dev(0).SetFaults(silent);
  Bytes reply;
  // The silent command makes this exchange time out, which marks the socket as broken.
  ASSERT_EQ(ZELE_NO_RESPONSE, Exchange(*tcp, 1, 10, &reply));
  ASSERT_TRUE(tcp->GetReconnector().IsBroken());
  // Each of four failed passive attempts is counted. Only after the fourth does an active
  // reconnect become needed, which matches the old firmware set in StartHeron.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    EXPECT_FALSE(tcp->NeedsActiveReconnect()) << attempt;
    EXPECT_FALSE(tcp->PassiveReconnect());
  }
  EXPECT_TRUE(tcp->NeedsActiveReconnect());
  EXPECT_FALSE(tcp->NeedsSearchReconnect());

  int oldSocket = tcp->GetSocket();
  // The active reconnect opens a new socket, clears the broken flag and resets the active attempts
  // to zero.
  ASSERT_TRUE(tcp->ActiveReconnect());
  EXPECT_TRUE(tcp->IsOpen());
  EXPECT_FALSE(tcp->GetReconnector().IsBroken());
  EXPECT_EQ(0, tcp->GetReconnector().GetActiveAttempts());
  EXPECT_EQ(tcp->GetSocket(), tcp->GetLowlevelHandle().GetAsInt());
  // The old descriptor is closed (its number may be reused by the new one).
  if (tcp->GetSocket() != oldSocket) {
    EXPECT_EQ(-1, fcntl(oldSocket, F_GETFD));
  }
  ASSERT_EQ(0, Exchange(*tcp, 2, 10, &reply));

  // A passive attempt succeeds when the device still sends something.
  zelsim::FaultPlan late;
  // The reply comes 60 ms late while the read waits only 10 ms, so the read fails but the reply
  // still arrives afterwards.
  late.delayMs = 60;
  late.delayedCommands = 1;
  Dev(0).SetFaults(late);
  Bytes command = ReadCommand(3);
  uint8_t bytes[10];
  int numRead = 0;
  tcp->WriteBytes(command.data(), 12, kTimeoutMs);
  EXPECT_EQ(ZELE_NO_RESPONSE, ThrownCode([&]() { tcp->ReadBytes(bytes, 10, &numRead, 10); }));
  ASSERT_TRUE(Dev(0).WaitForCommandCount(Dev(0).CommandCount(), std::chrono::seconds(1)));
  bool restored = false;
  // A passive attempt succeeds once the late reply is there to be read, and that clears both the
  // broken flag and the passive attempts.
  for (int i = 0; i < 50 && !restored; ++i) {
    restored = tcp->PassiveReconnect();
  }
  EXPECT_TRUE(restored);
  EXPECT_FALSE(tcp->GetReconnector().IsBroken());
  EXPECT_EQ(0, tcp->GetReconnector().GetPassiveAttempts());
}

TEST_F(NetworkConnectionTest, ActiveReconnectionToAnotherDeviceTypeLeavesTheOldSocket) {
  StartDevices(1, "wren");
  tcp = ConnectTCP(Sim(0).Address(), Sim(0).TcpPort());
  tcp->GetMutableDevAttributes().SetDeviceType(ZEL_dtHERON);
  tcp->GetReconnector().NotifySocketIsBroken();
  int socketBefore = tcp->GetSocket();
  // The simulator is a wren but the connection claims heron, so the active reconnect fails. The
  // old socket stays open and one attempt is counted.
  EXPECT_FALSE(tcp->ActiveReconnect());
  EXPECT_EQ(socketBefore, tcp->GetSocket());
  EXPECT_TRUE(tcp->IsOpen());
  EXPECT_NE(-1, fcntl(socketBefore, F_GETFD));
  EXPECT_EQ(1, tcp->GetReconnector().GetActiveAttempts());
  EXPECT_FALSE(tcp->GetReconnector().CheckUDPConnectivity(kTimeoutMs));
  tcp->GetMutableDevAttributes().SetDeviceType(ZEL_dtWREN);
  // The UDP check succeeds once the claimed type matches the device.
  EXPECT_TRUE(tcp->GetReconnector().CheckUDPConnectivity(kTimeoutMs));
  EXPECT_TRUE(tcp->ActiveReconnect());
  EXPECT_EQ(0, tcp->GetReconnector().GetActiveAttempts());
  Bytes reply;
  EXPECT_EQ(0, Exchange(*tcp, 1, 10, &reply));
}

TEST_F(NetworkConnectionTest, UDPReconnectionAndForeignDatagrams) {
  StartHeron();
  // A datagram from anyone but the device is not taken for its reply.
  int stranger = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  // The socket is read again after the first send, because that send gives it a local port.
  getsockname(udp->GetSocket(), reinterpret_cast<sockaddr*>(&local), &length);
  Bytes command = ReadCommand(5);
  udp->WriteBytes(command.data(), 12, kTimeoutMs);
  getsockname(udp->GetSocket(), reinterpret_cast<sockaddr*>(&local), &length);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The junk datagram carries transaction ID 5, the same as the command, and the value 0xFFFF. It
  // is sent from a port other than the device's.
  const uint8_t junk[10] = {0, 5, 0, 0, 0, 4, 1, 76, 0xFF, 0xFF};
  ASSERT_EQ(10, sendto(stranger, junk, sizeof(junk), 0, reinterpret_cast<sockaddr*>(&local), sizeof(local)));
  close(stranger);
  uint8_t reply[10];
  int numRead = 0;
  udp->ReadBytes(reply, 10, &numRead, kTimeoutMs);
  // The datagram read is the device's reply, not the junk.
  EXPECT_NE(0xFF, reply[8]);

  // Passive attempts find nothing; the active one probes the device.
  EXPECT_TRUE(udp->NeedsActiveReconnect());
  // After three passive attempts fail, only a search reconnect is left.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(udp->PassiveReconnect());
  }
  EXPECT_TRUE(udp->NeedsSearchReconnect());
  EXPECT_TRUE(udp->ActiveReconnect());
  // Only a reply of the expected size clears the passive attempts.
  Bytes whole;
  ASSERT_EQ(0, Exchange(*udp, 6, 10, &whole));
  // A reply of the expected size clears both the passive attempts and the need to search.
  EXPECT_EQ(0, udp->GetPassiveAttempts());
  EXPECT_FALSE(udp->NeedsSearchReconnect());
  // A 10-byte datagram when 12 were expected fills 10 bytes and is 1264.
  udp->WriteBytes(command.data(), 12, kTimeoutMs);
  uint8_t twelve[12] = {0};
  EXPECT_EQ(ZELE_INCORRECT_NUM_RESPONSE_BYTES,
            ThrownCode([&]() { udp->ReadBytes(twelve, 12, &numRead, kTimeoutMs); }));
  // The 10-byte reply to command 5 arrives when 12 bytes were asked for, so numRead is 10 and the
  // transaction ID bytes 0 and 5 are in place.
  EXPECT_EQ(10, numRead);
  EXPECT_EQ(0, twelve[0]);
  EXPECT_EQ(5, twelve[1]);
}

}  // namespace
