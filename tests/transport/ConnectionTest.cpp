/*
 * Tests of the transport layer, built on ScriptedConnection, which records each write and hands
 * back queued replies in order. The curated wrappers PaddedPacketConnection and
 * UndecoratedPacketConnection sit on top of it and share its write log and reply queue, so a test
 * can drive either wrapper and then inspect what reached the medium. The remaining tests cover the
 * padding rule, connection equality, addresses, states, pre-write delays, the demo USB connection,
 * LowLevelHandle modes, DevAttributes and the packet dump in the debug log. ThrownCode runs a
 * lambda and yields the code it threw, or 0 when it returned normally.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <sstream>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/DemoUSBConnection.h"
#include "os_indep/transport/PaddedPacketConnection.h"
#include "os_indep/transport/UndecoratedPacketConnection.h"
#include "support/ScriptedConnection.h"
#include "support/TempDir.h"
#include "support/ThrownCode.h"

using ::testing::HasSubstr;
using Bytes = ScriptedConnection::Bytes;

namespace {

using zel::test::ThrownCode;

// Builds the payload bytes 1, 2, 3 and so on, so that padding zeros put in front stand apart from
// the payload. Values wrap modulo 256, so in the 1038-byte case byte 256 is 0 again; only its
// first 255 bytes are nonzero.
Bytes Sequence(int count) {
  Bytes bytes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
  }
  return bytes;
}

// One row of the padding table: which wrapper to use, the medium's packet limit, the payload
// length, and the code the write should throw (0 means it succeeds).
struct PaddingCase {
  bool padded;
  int packetMax;
  int count;
  int expectedError;
};

class PaddingTest : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(PaddingTest, WritesExactlyWhatTheMediumNeedsOrNothing) {
  const PaddingCase& c = GetParam();
  auto connection = boost::make_shared<ScriptedConnection>(1);
  // The device type alone decides the padding here: ZEL_ZERO_PADDED_DEV_TYPE pads and ZEL_dtHERON
  // does not, as the check two lines down confirms before a wrapper is picked.
  connection->GetMutableDevAttributes().SetDeviceType(c.padded ? ZEL_ZERO_PADDED_DEV_TYPE : ZEL_dtHERON);
  connection->GetMutableDevAttributes().SetPacketMaxNumBytes(c.packetMax);
  ASSERT_EQ(c.padded, connection->NeedsPaddedZeros());
  std::unique_ptr<CuratedConnection> curated;
  if (c.padded) {
    curated.reset(new PaddedPacketConnection(connection));
  } else {
    curated.reset(new UndecoratedPacketConnection(connection));
  }
  Bytes packet = Sequence(c.count);

  EXPECT_EQ(c.expectedError, ThrownCode([&]() { curated->WriteBytes(packet.data(), c.count, 100); }));

  std::vector<Bytes> written = connection->Written();
  // A refused packet must leave the medium untouched, so the size check has to happen before
  // anything is written.
  if (c.expectedError != 0) {
    EXPECT_TRUE(written.empty());
    return;
  }
  ASSERT_EQ(1u, written.size());
  Bytes expected = packet;
  if (c.padded) {
    // A padded write goes out as two zero bytes followed by the payload, so its size on the wire
    // is count + 2.
    expected.insert(expected.begin(), {0, 0});
  }
  EXPECT_EQ(expected, written[0]);
}

// Padded rows count the two zeros against the limit. For example, 62 + 2 = 64 exceeds 63 and is
// refused, while 64 against 64 and 61 + 2 = 63 against 63 both fit. Unpadded rows compare count
// alone: 63 fits 63 and 64 does not. 1038 + 2 fills a 1040 limit exactly.
INSTANTIATE_TEST_SUITE_P(Cases, PaddingTest,
                         ::testing::Values(PaddingCase{true, 63, 62, ZELE_PACKET_SIZE_TOO_LARGE},
                                           PaddingCase{true, 64, 62, 0}, PaddingCase{true, 63, 61, 0},
                                           PaddingCase{false, 63, 62, 0}, PaddingCase{false, 63, 63, 0},
                                           PaddingCase{false, 63, 64, ZELE_PACKET_SIZE_TOO_LARGE},
                                           PaddingCase{true, 1040, 1038, 0}));

// Both wrappers below share one connection, so they take replies from the same queue. The padded
// wrapper strips nothing from what it reads.
TEST(CuratedConnectionTest, ReadsPassStraightThrough) {
  auto connection = boost::make_shared<ScriptedConnection>(1);
  connection->GetMutableDevAttributes().SetDeviceType(ZEL_ZERO_PADDED_DEV_TYPE);
  connection->QueueReply({9, 8, 7});
  connection->QueueReply({1});
  PaddedPacketConnection padded(connection);
  uint8_t bytes[3] = {0, 0, 0};
  int numRead = -1;
  padded.ReadBytes(bytes, 3, &numRead, 100);
  EXPECT_EQ(3, numRead);
  EXPECT_EQ(Bytes({9, 8, 7}), Bytes(bytes, bytes + 3));
  // A short reply reports what arrived along with 1264.
  UndecoratedPacketConnection plain(connection);
  // The {1} reply is the one still queued. Asking for 3 bytes and receiving 1 throws, yet numRead
  // still reports the 1 byte that arrived.
  EXPECT_EQ(ZELE_INCORRECT_NUM_RESPONSE_BYTES, ThrownCode([&]() { plain.ReadBytes(bytes, 3, &numRead, 100); }));
  EXPECT_EQ(1, numRead);
  // With the queue now empty, the read throws ZELE_NO_RESPONSE and numRead is 0.
  EXPECT_EQ(ZELE_NO_RESPONSE, ThrownCode([&]() { plain.ReadBytes(bytes, 3, &numRead, 100); }));
  EXPECT_EQ(0, numRead);

  // ReadReply hands a reply of another length back as 1264 instead of
  // throwing it; a whole one is 0, and nothing at all still throws.
  connection->QueueReply({4, 5});
  connection->QueueReply({6, 5, 4});
  int code = -1;
  // Asking for 3 bytes and receiving {4, 5} throws nothing. The code comes back as the return
  // value, while numRead and the buffer hold the 2 bytes.
  EXPECT_EQ(0, ThrownCode([&]() { code = plain.ReadReply(bytes, 3, &numRead, 100); }));
  EXPECT_EQ(ZELE_INCORRECT_NUM_RESPONSE_BYTES, code);
  EXPECT_EQ(2, numRead);
  EXPECT_EQ(Bytes({4, 5}), Bytes(bytes, bytes + 2));
  // A reply of exactly the requested length returns 0.
  EXPECT_EQ(0, plain.ReadReply(bytes, 3, &numRead, 100));
  EXPECT_EQ(3, numRead);
  EXPECT_EQ(ZELE_NO_RESPONSE, ThrownCode([&]() { plain.ReadReply(bytes, 3, &numRead, 100); }));
}

struct PadRuleCase {
  ZEL_DeviceType type;
  ZEL_ConnectionType medium;
  bool padded;
};

// Padding depends on both the type and the medium. ZEL_ZERO_PADDED_DEV_TYPE pads over USB and
// Ethernet alike, ZEL_dtROBIN pads over USB but not over Ethernet, and ZEL_dtHERON and ZEL_dtFINCH
// never pad.
TEST(ConnectionTest, PaddedZerosFollowTypeAndMedium) {
  const PadRuleCase cases[] = {
      {ZEL_ZERO_PADDED_DEV_TYPE, ZEL_CONNECTION_TYPE_USB, true},
      {ZEL_ZERO_PADDED_DEV_TYPE, ZEL_CONNECTION_TYPE_ETHERNET, true},
      {ZEL_UNPADDED_DEV_TYPE, ZEL_CONNECTION_TYPE_USB, false},
      {ZEL_DEMO_DEV_TYPE, ZEL_CONNECTION_TYPE_USB, false},
      {ZEL_NULL_DEV_TYPE, ZEL_CONNECTION_TYPE_USB, false},
      {ZEL_dtROBIN, ZEL_CONNECTION_TYPE_USB, true},
      {ZEL_dtPLOVER, ZEL_CONNECTION_TYPE_USB, true},
      {ZEL_dtEGRET, ZEL_CONNECTION_TYPE_USB, true},
      {ZEL_dtROBIN, ZEL_CONNECTION_TYPE_ETHERNET, false},
      {ZEL_dtHERON, ZEL_CONNECTION_TYPE_USB, false},
      {ZEL_dtFINCH, ZEL_CONNECTION_TYPE_USB, false},
  };
  for (const PadRuleCase& c : cases) {
    // The protocol follows the medium: USB gets ZEL_PROTOCOL_USB, and anything else gets TCP.
    ScriptedConnection connection(1, c.medium,
                                  c.medium == ZEL_CONNECTION_TYPE_USB ? ZEL_PROTOCOL_USB : ZEL_PROTOCOL_TCP);
    connection.GetMutableDevAttributes().SetDeviceType(c.type);
    EXPECT_EQ(c.padded, connection.NeedsPaddedZeros()) << "type " << c.type << " medium " << c.medium;
  }
}

TEST(ConnectionTest, EqualityNeedsSameDeviceMediumProtocolAndPort) {
  // Every connection made here has the same medium and address 77, so each comparison changes
  // exactly one field: port, serial number, protocol or device type.
  auto make = [](int port, int serial, ZEL_Protocol protocol) {
    auto connection = boost::make_shared<ScriptedConnection>(1, ZEL_CONNECTION_TYPE_ETHERNET, protocol, port, 77);
    connection->GetMutableDevAttributes().SetSerialNumber(serial);
    connection->GetMutableDevAttributes().SetDeviceType(ZEL_dtHERON);
    return connection;
  };
  auto base = make(502, 470010, ZEL_PROTOCOL_TCP);
  EXPECT_TRUE(*base == *make(502, 470010, ZEL_PROTOCOL_TCP));
  EXPECT_TRUE(*base != *make(503, 470010, ZEL_PROTOCOL_TCP));
  EXPECT_TRUE(*base != *make(502, 470011, ZEL_PROTOCOL_TCP));
  EXPECT_TRUE(*base != *make(502, 470010, ZEL_PROTOCOL_UDP));
  auto otherType = make(502, 470010, ZEL_PROTOCOL_TCP);
  otherType->GetMutableDevAttributes().SetDeviceType(ZEL_dtOSPREY);
  EXPECT_TRUE(*base != *otherType);
}

TEST(ConnectionTest, AddressesAndFriendlyIdentifiers) {
  // Over USB the address argument, 3, is the identifier shown to users, and the IP address reads
  // as 0.
  ScriptedConnection usb(1, ZEL_CONNECTION_TYPE_USB, ZEL_PROTOCOL_USB, 0, 3);
  EXPECT_EQ(0u, usb.GetNativeEndianIPAddress());
  EXPECT_EQ("3", usb.GetUserFriendlyIdentifier());
  EXPECT_EQ(ZEL_ctUSB, usb.GetAPIConnectionType());

  ScriptedConnection wifi(2, ZEL_CONNECTION_TYPE_WIFI, ZEL_PROTOCOL_UDP, 502,
                          static_cast<int>(inet_addr("192.168.1.10")));
  // inet_addr gives network byte order, and GetNativeEndianIPAddress returns the same address in
  // host order; the friendly identifier is the dotted form.
  EXPECT_EQ(0xC0A8010Au, wifi.GetNativeEndianIPAddress());
  EXPECT_EQ("192.168.1.10", wifi.GetUserFriendlyIdentifier());
  EXPECT_EQ(ZEL_ctWIFI_UDP, wifi.GetAPIConnectionType());
}

TEST(ConnectionTest, StatesAndFlags) {
  ScriptedConnection connection(1);
  EXPECT_EQ(ZEL_STATE_CONNECTED, connection.GetState());
  EXPECT_FALSE(connection.IsDisconnected());
  EXPECT_FALSE(connection.GetUserLevelCommError());
  EXPECT_TRUE(connection.IsOpen());
  // Both ZEL_STATE_DISCONNECTED and ZEL_STATE_COMMUNICATION_FAILED count as disconnected, and
  // returning to ZEL_STATE_CONNECTED clears it.
  connection.SetState(ZEL_STATE_DISCONNECTED);
  EXPECT_TRUE(connection.IsDisconnected());
  connection.SetState(ZEL_STATE_COMMUNICATION_FAILED);
  EXPECT_TRUE(connection.IsDisconnected());
  connection.SetState(ZEL_STATE_CONNECTED);
  EXPECT_FALSE(connection.IsDisconnected());
  // Attributes start at their defaults.
  const DevAttributes& attributes = connection.GetDevAttributes();
  EXPECT_EQ(ZEL_NULL_DEV_TYPE, attributes.GetDeviceType());
  // With nothing loaded, the packet limit and the user limit both default to 62.
  EXPECT_EQ(62, attributes.GetPacketMaxNumBytes());
  EXPECT_EQ(62, attributes.GetUserMaxNumBytes());
  EXPECT_FALSE(attributes.GetAttributesLoaded());
}

// Pre-write delays apply only once SetHonoursPreWriteDelays(true) is set. A write waits until the
// front time point in the queue and then removes it, so a single entry 150 ms ahead makes the
// write take at least 150 ms and leaves the queue empty.
TEST(ConnectionTest, PreWriteDelayHoldsOnlyTheFirstWrite) {
  ScriptedConnection connection(1, ZEL_CONNECTION_TYPE_WIFI, ZEL_PROTOCOL_TCP);
  connection.SetHonoursPreWriteDelays(true);
  const auto delay = std::chrono::milliseconds(150);
  auto start = Connection::Clock::now();
  connection.SetPreWriteDelays(Connection::PreWriteDelays{start + delay});
  uint8_t byte = 1;
  connection.WriteBytes(&byte, 1, 100);
  EXPECT_GE(Connection::Clock::now() - start, delay);
  EXPECT_EQ(0u, connection.GetNumPreWriteDelays());
  // An entry in the past is consumed without waiting.
  connection.SetPreWriteDelays(Connection::PreWriteDelays{start, start});
  connection.WriteBytes(&byte, 1, 100);
  EXPECT_EQ(1u, connection.GetNumPreWriteDelays());
  EXPECT_EQ(2u, connection.Written().size());
}

// Each byte-moving call prints its name on stdout and throws ZELE_UNKNOWN_ERROR; the read sets
// numRead to 0 before it throws.
TEST(DemoUSBConnectionTest, MovingBytesPrintsAndFails) {
  DemoUSBConnection demo(0, ZEL_STATE_CONNECTED, -2, LowLevelHandle(-2), 5);
  EXPECT_EQ(ZEL_CONNECTION_TYPE_USB, demo.GetConnectionType());
  EXPECT_EQ(ZEL_PROTOCOL_USB, demo.GetProtocol());
  EXPECT_EQ(-2, demo.GetLowlevelHandle().GetAsInt());
  EXPECT_EQ(64, demo.GetUSBMaxPacketSize());
  EXPECT_TRUE(demo.PassiveReconnect());
  EXPECT_FALSE(demo.NeedsSearchReconnect());

  uint8_t bytes[4] = {1, 2, 3, 4};
  int numRead = -1;
  ::testing::internal::CaptureStdout();
  int writeError = ThrownCode([&]() { demo.WriteBytes(bytes, 4, 100); });
  int readError = ThrownCode([&]() { demo.ReadBytes(bytes, 4, &numRead, 100); });
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ZELE_UNKNOWN_ERROR, writeError);
  EXPECT_EQ(ZELE_UNKNOWN_ERROR, readError);
  EXPECT_EQ(0, numRead);
  EXPECT_EQ("DemoUSBConnectionm WriteBytes\nDemoUSBConnectionm ReadBytes\n", out);
  demo.CloseAnyConnections();
  demo.AbortAnyConnections();
}

// A LowLevelHandle holds either a socket int or a libusb pointer. The accessor for the other mode
// throws ZELE_INVALID_LOWLEVEL_HANDLE, and an empty handle throws from every accessor, including
// ToString.
TEST(LowLevelHandleTest, ModesAreEnforced) {
  LowLevelHandle empty;
  LowLevelHandle socket(7);
  libusb_device_handle* fake = reinterpret_cast<libusb_device_handle*>(0x1000);
  LowLevelHandle usb(fake);
  EXPECT_EQ(7, socket.GetAsInt());
  EXPECT_EQ(fake, usb.GetAsPtr());
  EXPECT_EQ(ZELE_INVALID_LOWLEVEL_HANDLE, ThrownCode([&]() { socket.GetAsPtr(); }));
  EXPECT_EQ(ZELE_INVALID_LOWLEVEL_HANDLE, ThrownCode([&]() { usb.GetAsInt(); }));
  EXPECT_EQ(ZELE_INVALID_LOWLEVEL_HANDLE, ThrownCode([&]() { empty.GetAsInt(); }));
  EXPECT_EQ(ZELE_INVALID_LOWLEVEL_HANDLE, ThrownCode([&]() { empty.ToString(); }));
  EXPECT_EQ("7", socket.ToString());
  EXPECT_EQ("0x1000", usb.ToString());
  EXPECT_TRUE(socket == LowLevelHandle(7));
  EXPECT_TRUE(socket != LowLevelHandle(8));
  EXPECT_TRUE(empty == LowLevelHandle());
  EXPECT_TRUE(empty != socket);
  // Same bits in another mode are another handle.
  EXPECT_TRUE(LowLevelHandle(0) != LowLevelHandle(static_cast<libusb_device_handle*>(nullptr)));
}

TEST(DevAttributesTest, NameIsCutAndFeedbackSupportFollowsType) {
  DevAttributes attributes;
  // Names are cut to 49 characters, so 60 'n's read back as 49.
  attributes.SetName(std::string(60, 'n'));
  EXPECT_EQ(std::string(49, 'n'), attributes.GetName());

  // SupportsFeedback throws an int code for types it does not handle. The catch below folds that
  // code into the same result column as 1 and 0.
  struct {
    ZEL_DeviceType type;
    float firmware;
    int expected;  // 1 true, 0 false, else the error
  } cases[] = {{ZEL_dtPIPIT, 0, 1},
               {ZEL_dtWREN, 0, 1},
               {ZEL_dtHERON, 0, 1},
               {ZEL_dtOSPREY, 0, 1},
               {ZEL_dtLARK, 0, 1},
               {ZEL_dtROBIN, 9, 0},
               {ZEL_dtEGRET, 9, 0},
               {ZEL_dtFINCH, 9, 0},
               {ZEL_dtPLOVER, 1.30f, 0},
               {ZEL_dtPLOVER, 1.31f, 1},
               {ZEL_dtAUK, 0, ZELE_UNSUPPORTED_CASE},
               {ZEL_DEMO_DEV_TYPE, 0, ZELE_UNSUPPORTED_CASE}};
  for (const auto& c : cases) {
    attributes.SetDeviceType(c.type);
    attributes.SetFirmwareVersion(c.firmware);
    int result;
    try {
      result = attributes.SupportsFeedback() ? 1 : 0;
    } catch (int code) {
      result = code;
    }
    EXPECT_EQ(c.expected, result) << "type " << c.type;
  }

  // Clone copies the serial number, the packet limit and the name into a separate DevAttributes.
  DevAttributes copy;
  attributes.SetSerialNumber(42);
  attributes.SetPacketMaxNumBytes(1040);
  copy.Clone(attributes);
  EXPECT_EQ(42, copy.GetSerialNumber());
  EXPECT_EQ(1040, copy.GetPacketMaxNumBytes());
  EXPECT_EQ(attributes.GetName(), copy.GetName());
}

// Packets are dumped into the debug log: every send and receive, with the
// handle, and the refused oversize packet with its note.
class PacketLogTest : public ::testing::Test {
 protected:
  // Points the debug log at a file in a fresh temp dir and logs raw packets at ZEL_PACKET level,
  // uninterpreted and continuous, so the dump lines can be matched byte for byte.
  void SetUp() override {
    logFile = dir.File("zel.log");
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logFile.c_str()));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS, 0));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, ZEL_PACKET));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_MODE_CONTINUOUS));
  }
  // Puts the mode, the level and the interpret flag back to "default" so that later tests do not
  // dump packets.
  void TearDown() override {
    for (const char* key : {ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_LEVEL, ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS}) {
      ZEL_WriteLibraryConfigStringS(key, "default");
    }
  }
  // Waits, with a bound, for the logger to flush, so the file holds every line written so far.
  std::string Dump() {
    EXPECT_TRUE(Logger::GetLogger()->WaitUntilWritten(5000));
    std::ifstream in(logFile.c_str());
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  testsupport::TempDir dir{"zel_transport_test"};
  std::string logFile;
};

// The ScriptedConnection is built with handle 5, which tags every log line, and its packet limit
// of 4 refuses the 5-byte write.
TEST_F(PacketLogTest, SendsReceivesAndRefusalsAreDumped) {
  auto connection = boost::make_shared<ScriptedConnection>(5);
  connection->GetMutableDevAttributes().SetDeviceType(ZEL_dtHERON);
  connection->GetMutableDevAttributes().SetPacketMaxNumBytes(4);
  UndecoratedPacketConnection curated(connection);
  const uint8_t command[] = {0xA1, 0xB2, 0xC3};
  curated.WriteBytes(command, 3, 100);
  connection->QueueReply({0x0D, 0x0E});
  uint8_t reply[4];
  int numRead = 0;
  EXPECT_EQ(ZELE_INCORRECT_NUM_RESPONSE_BYTES, ThrownCode([&]() { curated.ReadBytes(reply, 4, &numRead, 100); }));
  const uint8_t oversize[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(ZELE_PACKET_SIZE_TOO_LARGE, ThrownCode([&]() { curated.WriteBytes(oversize, 5, 100); }));
  // After this, writes throw ZELE_CANNOT_SEND.
  connection->FailWritesWith(ZELE_CANNOT_SEND);
  EXPECT_EQ(ZELE_CANNOT_SEND, ThrownCode([&]() { curated.WriteBytes(command, 3, 100); }));

  std::string content = Dump();
  EXPECT_THAT(content, HasSubstr("handle   5:   3 byte send 0x A1 B2 C3\n"));
  EXPECT_THAT(content, HasSubstr("handle   5:   2 byte recv 0x 0D 0E\n"));
  EXPECT_THAT(content,
              HasSubstr("handle   5: Packet is too large for the connection (ZELE_PACKET_SIZE_TOO_LARGE) - "
                        "  5 byte send 0x 01 02 03 04 05\n"));
  // The command whose send failed is in the log too, ahead of the failure.
  size_t first = content.find("3 byte send");
  ASSERT_NE(std::string::npos, first);
  EXPECT_NE(std::string::npos, content.find("3 byte send", first + 1));
}

}  // namespace
