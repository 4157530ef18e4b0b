// Feedback and plain Modbus operations against an in-memory device: byte
// layouts, header checks, exception responses with extended error retrieval,
// and the transaction-id retry by re-reading.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/DemoModbusOperation.h"
#include "os_indep/command/FeedbackModbusOperation.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/SingleDirectionModbusOperation.h"
#include "os_indep/command/StandardBuffer.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/transport/UndecoratedPacketConnection.h"
#include "support/FakeModbusConnection.h"
#include "support/ThrownCode.h"

namespace {

using Bytes = std::vector<uint8_t>;

using zel::test::ThrownCode;

// The three-frame example: read 2 registers at 1000, write 1 register at
// 2000 with 12 34, read 1 register at 3000.
struct ThreeFrames {
  // The frames read 2+1 registers, so the reply carries 6 data bytes, the Fixture's default user
  // buffer size.
  unsigned char writeBytes[2] = {0x12, 0x34};
  UserIntent intent;
  ThreeFrames() {
    intent.AddFrame(new Frame(1000, 2, ZEL_READ));
    intent.AddFrame(new Frame(2000, writeBytes, 1, ZEL_WRITE));
    intent.AddFrame(new Frame(3000, 1, ZEL_READ));
  }
};

// The header holds transaction 5, protocol 0, length 0x10 (the 16 bytes after the length field)
// and unit 1, followed by function 0x4C. Each frame is then a direction byte (0 read, 1 write), a
// two-byte address, a one-byte count and any write data: 0x03E8 = 1000, 0x07D0 = 2000, 0x0BB8 =
// 3000.
const Bytes kThreeFrameCommand = {0x00, 0x05, 0x00, 0x00, 0x00, 0x10, 0x01, 0x4C, 0x00, 0x03, 0xE8,
                                  0x02, 0x01, 0x07, 0xD0, 0x01, 0x12, 0x34, 0x00, 0x0B, 0xB8, 0x01};
// Length 8 counts unit id, function and the 6 data bytes, which hold the read registers in frame
// order.
const Bytes kThreeFrameReply = {0x00, 0x05, 0x00, 0x00, 0x00, 0x08, 0x01, 0x4C, 1, 2, 3, 4, 5, 6};

// Wraps a fake connection in an UndecoratedPacketConnection and points the user buffer at data,
// where read results land. failedAddress stays -1 unless an operation reports a register address.
struct Fixture {
  boost::shared_ptr<FakeModbusConnection> connection;
  UndecoratedPacketConnection curated;
  std::vector<unsigned char> data;
  StandardBuffer user;
  int failedAddress = -1;
  explicit Fixture(int deviceType, int dataBytes = 6)
      : connection(boost::make_shared<FakeModbusConnection>(0, deviceType)),
        curated(connection),
        data(static_cast<size_t>(dataBytes)),
        user(data.data(), dataBytes) {}
  // Returns 0 on success, otherwise the code thrown by Execute. retry decides whether a reply
  // carrying another transaction id is read past.
  int Run(ModbusOperation& operation, bool retry = true) {
    return ThrownCode([&]() { operation.Execute(&curated, 100, retry, &user, &failedAddress); });
  }
};

// Error texts come from the source tree, never from an installed file.
class SourceTreeConstants : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string file = std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json";
    ErrorInterpreter::GetInterpreter(ErrorInterpreter::LOAD_NOW, file.c_str());
  }
};
::testing::Environment* const kConstants = ::testing::AddGlobalTestEnvironment(new SourceTreeConstants);

}  // namespace

TEST(FeedbackOperationTest, ThreeFrameCommandByteForByte) {
  ThreeFrames frames;
  FeedbackModbusOperation operation(5, 0, &frames.intent);
  // The 14 expected bytes are the 8-byte header plus 6 data bytes. The reported length 8 is 14
  // minus the 6 bytes up to and including the length field.
  EXPECT_EQ(22, operation.GetNumCommandBytes());
  EXPECT_EQ(14, operation.GetNumExpectedResponseBytes());
  EXPECT_EQ(8, operation.GetExpectedReportedResponseLength());
  Bytes command(22);
  operation.GetCommandBytes(command.data());
  EXPECT_EQ(kThreeFrameCommand, command);

  Fixture fixture(ZEL_dtGULL_BRIDGE);
  fixture.connection->QueueReply(kThreeFrameReply);
  ASSERT_EQ(0, fixture.Run(operation));
  // The first write carries the exact command, and the six data bytes are copied into the user
  // buffer.
  EXPECT_EQ(kThreeFrameCommand, fixture.connection->Written().at(0));
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6}), Bytes(fixture.data.begin(), fixture.data.end()));
  Bytes response(14);
  operation.GetResponseBytes(response.data());
  EXPECT_EQ(kThreeFrameReply, response);
}

TEST(FeedbackOperationTest, ConstructionRefusesBadIds) {
  ThreeFrames frames;
  EXPECT_EQ(ZELE_INVALID_TRANSACTION_ID,
            ThrownCode([&]() { FeedbackModbusOperation(0x10000, 0, &frames.intent); }));
  EXPECT_EQ(ZELE_INVALID_PROTOCOL_ID, ThrownCode([&]() { FeedbackModbusOperation(1, 2, &frames.intent); }));
  UserIntent big;
  big.AddFrame(new Frame(0, 256, ZEL_READ));
  // The register count travels in one byte: 256 would go out as 0.
  EXPECT_EQ(ZELE_INVALID_NUM_VALUES, ThrownCode([&]() { FeedbackModbusOperation(1, 0, &big); }));
}

TEST(FeedbackOperationTest, HeaderChecks) {
  struct Case {
    const char* what;
    int offset;
    uint8_t value;
    int expected;
  };
  // Offsets index the 14-byte reply: 3 is the protocol id's low byte, 5 the length's low byte, 6
  // the unit id and 7 the function. 0xCC is 0x4C with the Modbus exception bit 0x80 set, and it is
  // refused as an error bit on a full-length reply.
  const Case cases[] = {
      {"protocol id", 3, 0x01, ZELE_PROTOCOL_ID_ERR},
      {"length", 5, 0x09, ZELE_LENGTH_ERR},
      {"unit id", 6, 0x02, ZELE_UNIT_ID_ERR},
      {"function", 7, 0x4D, ZELE_FUNCTION_ERR},
      {"exception bit on a full reply", 7, 0xCC, ZELE_ERROR_BIT_SET},
  };
  for (const Case& c : cases) {
    ThreeFrames frames;
    FeedbackModbusOperation operation(5, 0, &frames.intent);
    Fixture fixture(ZEL_dtGULL_BRIDGE);
    Bytes reply = kThreeFrameReply;
    reply[static_cast<size_t>(c.offset)] = c.value;
    fixture.connection->QueueReply(reply);
    EXPECT_EQ(c.expected, fixture.Run(operation)) << c.what;
  }
}

TEST(FeedbackOperationTest, WriteOnlyReadsNineAndAcceptsTheBareHeader) {
  unsigned char bytes[2] = {0, 1};
  UserIntent intent;
  intent.AddFrame(new Frame(2000, bytes, 1, ZEL_WRITE));
  FeedbackModbusOperation operation(9, 0, &intent);
  Fixture fixture(ZEL_dtGULL_BRIDGE, 0);
  // A write-only command reads no registers, so its reply is the 8-byte header alone with length
  // 2, and the Fixture gets no data bytes.
  fixture.connection->QueueReply({0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x01, 0x4C});
  EXPECT_EQ(0, fixture.Run(operation));
  EXPECT_EQ(8, operation.GetNumResponseBytes());
}

TEST(FeedbackOperationTest, ExceptionResponsesWithoutExtendedErrors) {
  // Each exception code c is reported as 1200 + c; for example, 0x0B (11) gives 1211. No retrieval
  // follows, so only the command is written and no address is set.
  const std::pair<uint8_t, int> cases[] = {{0x02, 1202}, {0x04, 1204}, {0x07, 1207}, {0x01, 1201}, {0x0B, 1211}};
  for (const auto& c : cases) {
    ThreeFrames frames;
    FeedbackModbusOperation operation(5, 0, &frames.intent);
    Fixture fixture(ZEL_dtGULL_BRIDGE);  // a type without extended errors
    fixture.connection->QueueReply({0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x01, 0xCC, c.first});
    EXPECT_EQ(c.second, fixture.Run(operation)) << int(c.first);
    EXPECT_EQ(-1, fixture.failedAddress);
    EXPECT_EQ(1u, fixture.connection->Written().size());
  }
}

TEST(FeedbackOperationTest, ShortReplyThatIsNoExceptionStaysShort) {
  ThreeFrames frames;
  FeedbackModbusOperation operation(5, 0, &frames.intent);
  Fixture fixture(ZEL_dtGULL_BRIDGE);
  // Nine bytes with a plain 0x4C function are no exception reply, so they are judged only as too
  // short.
  fixture.connection->QueueReply({0x00, 0x05, 0x00, 0x00, 0x00, 0x08, 0x01, 0x4C, 0x02});
  EXPECT_EQ(ZELE_INCORRECT_NUM_RESPONSE_BYTES, fixture.Run(operation));
}

TEST(FeedbackOperationTest, ExtendedErrorRetrievalGivesDeviceCodeAndAddress) {
  ThreeFrames frames;
  FeedbackModbusOperation operation(5, 0, &frames.intent);
  Fixture fixture(ZEL_dtHERON);
  // Code byte 0x13: Modbus exception 3, error block 1 (address 55004).
  fixture.connection->QueueReply({0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x01, 0xCC, 0x13});
  // device error 2605 (0x0A2D), Modbus error 3, address 3000, transaction 5.
  fixture.connection->QueueReply(
      {0x00, 0x07, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x4C, 0x0A, 0x2D, 0x00, 0x03, 0x0B, 0xB8, 0x00, 0x05});
  // The block's device code 2605 replaces the Modbus exception, and its address 3000 becomes
  // failedAddress.
  EXPECT_EQ(2605, fixture.Run(operation));
  EXPECT_EQ(3000, fixture.failedAddress);
  auto written = fixture.connection->Written();
  ASSERT_EQ(2u, written.size());
  const Bytes& retrieval = written[1];
  // The retrieval is a second 12-byte feedback command: protocol 0, length 6, unit 1, function
  // 0x4C, then a read frame of 4 registers (the 8 block bytes) at 0xD6DC = 55004. Only the high
  // byte of its transaction id is pinned.
  ASSERT_EQ(12u, retrieval.size());
  EXPECT_EQ(0x00, retrieval[0]);
  EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0xD6, 0xDC, 0x04}),
            Bytes(retrieval.begin() + 2, retrieval.end()));
}

TEST(FeedbackOperationTest, ExtendedErrorCases) {
  struct Case {
    const char* what;
    Bytes block;  // the 8 data bytes of the error block
    int expected;
    int expectedAddress;
  };
  // The block holds device code, Modbus error, address and transaction id, two bytes each. Device
  // code 0x0064 yields the plain exception 1202 with the address. A block whose Modbus error or
  // transaction id differs from the original gives ZELE_EXTENDED_ERROR_MISMATCH and no address.
  const Case cases[] = {
      {"illegal address names the register", {0x00, 0x64, 0x00, 0x02, 0x07, 0xD0, 0x00, 0x05}, 1202, 2000},
      {"other transaction", {0x0A, 0x2D, 0x00, 0x02, 0x07, 0xD0, 0x00, 0x06}, ZELE_EXTENDED_ERROR_MISMATCH, -1},
      {"other Modbus error", {0x0A, 0x2D, 0x00, 0x03, 0x07, 0xD0, 0x00, 0x05}, ZELE_EXTENDED_ERROR_MISMATCH, -1},
  };
  for (const Case& c : cases) {
    ThreeFrames frames;
    FeedbackModbusOperation operation(5, 0, &frames.intent);
    Fixture fixture(ZEL_dtWREN);
    fixture.connection->QueueReply({0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x01, 0xCC, 0x02});
    Bytes reply = {0x00, 0x07, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x4C};
    reply.insert(reply.end(), c.block.begin(), c.block.end());
    fixture.connection->QueueReply(reply);
    EXPECT_EQ(c.expected, fixture.Run(operation)) << c.what;
    EXPECT_EQ(c.expectedAddress, fixture.failedAddress) << c.what;
  }
  // A retrieval answered with an exception itself.
  ThreeFrames frames;
  FeedbackModbusOperation operation(5, 0, &frames.intent);
  Fixture fixture(ZEL_dtWREN);
  fixture.connection->QueueReply({0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x01, 0xCC, 0x02});
  fixture.connection->QueueReply({0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x01, 0xCC, 0x02, 0, 0, 0, 0, 0, 0, 0});
  // An exception answer to the retrieval is reported as ZELE_ERROR_BIT_SET rather than being
  // decoded as another exception.
  EXPECT_EQ(ZELE_ERROR_BIT_SET, fixture.Run(operation));
}

TEST(FeedbackOperationTest, StaleTransactionIdIsReadPastWithoutResending) {
  ThreeFrames frames;
  FeedbackModbusOperation operation(5, 0, &frames.intent);
  Fixture fixture(ZEL_dtGULL_BRIDGE);
  Bytes stale = kThreeFrameReply;
  // Setting the low byte to 4 makes this reply carry transaction 4 instead of 5.
  stale[1] = 0x04;
  fixture.connection->QueueReply(stale);
  fixture.connection->QueueReply(kThreeFrameReply);
  EXPECT_EQ(0, fixture.Run(operation));
  EXPECT_EQ(1u, fixture.connection->Written().size());
  // The stale reply is discarded and the next one is read, with no second write.
  EXPECT_EQ(2, fixture.connection->NumReads());
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6}), Bytes(fixture.data.begin(), fixture.data.end()));
}

TEST(FeedbackOperationTest, StaleWithNothingAfterOrRetryDisabledGives1279) {
  for (bool retry : {true, false}) {
    ThreeFrames frames;
    FeedbackModbusOperation operation(5, 0, &frames.intent);
    Fixture fixture(ZEL_dtGULL_BRIDGE);
    Bytes stale = kThreeFrameReply;
    stale[1] = 0x04;
    fixture.connection->QueueReply(stale);
    EXPECT_EQ(ZELE_TRANSACTION_ID_ERR, fixture.Run(operation, retry));
    // With retry, the operation reads once more and finds nothing usable; without retry, the first
    // mismatch is final.
    EXPECT_EQ(retry ? 2 : 1, fixture.connection->NumReads());
    EXPECT_EQ(1u, fixture.connection->Written().size());
  }
}

TEST(FeedbackOperationTest, EndlessStaleRepliesAreBounded) {
  ThreeFrames frames;
  FeedbackModbusOperation operation(5, 0, &frames.intent);
  Fixture fixture(ZEL_dtGULL_BRIDGE);
  Bytes stale = kThreeFrameReply;
  stale[1] = 0x04;
  for (int i = 0; i < 100; ++i) {
    fixture.connection->QueueReply(stale);
  }
  EXPECT_EQ(ZELE_TRANSACTION_ID_ERR, fixture.Run(operation));
  // Reading past stale replies stops before all 100 queued ones are consumed.
  EXPECT_LT(fixture.connection->NumReads(), 100);
}

TEST(FeedbackOperationTest, TooSmallDevicePacketIsRefusedBeforeSending) {
  UserIntent intent;
  intent.AddFrame(new Frame(1000, 30, ZEL_READ));  // expects 68 bytes
  FeedbackModbusOperation operation(1, 0, &intent);
  Fixture fixture(ZEL_dtGULL_BRIDGE, 60);
  // 30 registers mean 60 data bytes plus an 8-byte header. The user buffer holds exactly those 60,
  // yet the operation refuses before writing anything.
  EXPECT_EQ(ZELE_PACKET_SIZE_TOO_LARGE, fixture.Run(operation));
  EXPECT_TRUE(fixture.connection->Written().empty());
}

TEST(SingleDirectionOperationTest, PlainReadAndWriteLayouts) {
  SingleDirectionModbusOperation read(0x0102, ZEL_READ, 3, 1000, 1, nullptr);
  EXPECT_EQ(15, read.GetNumExpectedResponseBytes());
  Bytes command(12);
  read.GetCommandBytes(command.data());
  // A plain read uses function 3 with a two-byte address and a two-byte count. Its 15 expected
  // bytes are the 7-byte header, the function, a byte count and 6 data bytes.
  EXPECT_EQ(Bytes({0x01, 0x02, 0, 0, 0, 6, 1, 3, 0x03, 0xE8, 0, 3}), command);

  Fixture fixture(ZEL_dtFINCH);
  fixture.connection->QueueReply({0x01, 0x02, 0, 0, 0, 9, 1, 3, 6, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(0, fixture.Run(read));
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6}), Bytes(fixture.data.begin(), fixture.data.end()));

  unsigned char data[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  SingleDirectionModbusOperation write(7, ZEL_WRITE, 2, 2000, 1, data);
  EXPECT_EQ(17, write.GetNumCommandBytes());
  EXPECT_EQ(12, write.GetNumExpectedResponseBytes());
  Bytes writeCommand(17);
  write.GetCommandBytes(writeCommand.data());
  // A plain write uses function 16 with address, count, byte count 4 and the data. Length 11 is 17
  // minus 6, and the 12-byte reply echoes address and count.
  EXPECT_EQ(Bytes({0, 7, 0, 0, 0, 11, 1, 16, 0x07, 0xD0, 0, 2, 4, 0xAA, 0xBB, 0xCC, 0xDD}), writeCommand);
}

TEST(SingleDirectionOperationTest, WriteEchoChecksAndExceptions) {
  struct Case {
    const char* what;
    Bytes reply;
    int expected;
  };
  // Address, count and transaction id must match, but a differing unit id is accepted. 0x90 is
  // function 16 with the exception bit set, and code 6 maps to ZELE_MODBUS_DEVICE_BUSY.
  const Case cases[] = {
      {"good echo", {0, 7, 0, 0, 0, 6, 1, 16, 0x07, 0xD0, 0, 2}, 0},
      {"address echo", {0, 7, 0, 0, 0, 6, 1, 16, 0x07, 0xD1, 0, 2}, ZELE_ADDRESS_ECHO_ERR},
      {"count echo", {0, 7, 0, 0, 0, 6, 1, 16, 0x07, 0xD0, 0, 3}, ZELE_NUM_REGISTERS_ECHO_ERR},
      {"transaction id", {0, 8, 0, 0, 0, 6, 1, 16, 0x07, 0xD0, 0, 2}, ZELE_TRANSACTION_ID_ERR},
      {"unit id not echoed by unit 1", {0, 7, 0, 0, 0, 6, 9, 16, 0x07, 0xD0, 0, 2}, 0},
      {"exception", {0, 7, 0, 0, 0, 3, 1, 0x90, 0x06}, ZELE_MODBUS_DEVICE_BUSY},
      {"short and no exception", {0, 7, 0, 0, 0, 6}, ZELE_INCORRECT_NUM_RESPONSE_BYTES},
  };
  for (const Case& c : cases) {
    unsigned char data[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    SingleDirectionModbusOperation write(7, ZEL_WRITE, 2, 2000, 1, data);
    Fixture fixture(ZEL_dtFINCH);
    fixture.connection->QueueReply(c.reply);
    EXPECT_EQ(c.expected, fixture.Run(write)) << c.what;
  }
}

TEST(DemoOperationTest, ZerosWithoutTouchingTheConnection) {
  ThreeFrames frames;
  DemoModbusOperation operation(&frames.intent);
  // The demo operation expects the same 6 data bytes as the three frames would return.
  EXPECT_EQ(6, operation.GetNumExpectedResponseDataBytes());
  Fixture fixture(ZEL_DEMO_DEV_TYPE);
  std::fill(fixture.data.begin(), fixture.data.end(), 0xEE);
  EXPECT_EQ(0, fixture.Run(operation));
  // The 0xEE prefill shows that the user bytes are overwritten with zeros while the connection is
  // neither written nor read.
  EXPECT_EQ(Bytes(6, 0), Bytes(fixture.data.begin(), fixture.data.end()));
  EXPECT_TRUE(fixture.connection->Written().empty());
  EXPECT_EQ(0, fixture.connection->NumReads());
  unsigned char out[8];
  // The demo operation has no command bytes and throws ZELE_UNKNOWN_ERROR when asked for them.
  EXPECT_EQ(ZELE_UNKNOWN_ERROR, ThrownCode([&]() { operation.GetCommandBytes(out); }));
}

TEST(FeedbackOperationTest, FrameRangesAndWritesWithoutBytes) {
  ThreeFrames frames;
  // Frames 1..2 only: the write and the last read.
  FeedbackModbusOperation tail(5, 0, &frames.intent, 1, 2);
  EXPECT_EQ(2, tail.GetNumFrames());
  Bytes command(static_cast<size_t>(tail.GetNumCommandBytes()));
  tail.GetCommandBytes(command.data());
  // Without the first frame, the command is 18 bytes and the length field is 0x0C, the 12 bytes
  // after it.
  EXPECT_EQ(Bytes({0x00, 0x05, 0x00, 0x00, 0x00, 0x0C, 0x01, 0x4C, 0x01, 0x07, 0xD0, 0x01, 0x12, 0x34, 0x00, 0x0B,
                   0xB8, 0x01}),
            command);
  // The range is inclusive and must lie inside the three frames, so an end of 3 or a start of -1
  // is refused.
  EXPECT_EQ(ZELE_INVALID_INDEX, ThrownCode([&]() { FeedbackModbusOperation(5, 0, &frames.intent, 1, 3); }));
  EXPECT_EQ(ZELE_INVALID_INDEX, ThrownCode([&]() { FeedbackModbusOperation(5, 0, &frames.intent, -1, 0); }));

  // A write frame without bytes is refused when its command is asked for.
  UserIntent intent;
  // The count-only Frame constructor is given ZEL_WRITE, so the frame carries no data;
  // construction and GetNumCommandBytes still succeed.
  intent.AddFrame(new Frame(2000, 1, ZEL_WRITE));
  FeedbackModbusOperation operation(5, 0, &intent);
  Bytes out(static_cast<size_t>(operation.GetNumCommandBytes()));
  EXPECT_EQ(ZELE_UNKNOWN_ERROR, ThrownCode([&]() { operation.GetCommandBytes(out.data()); }));
}
