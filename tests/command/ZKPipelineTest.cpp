// The execution pipeline: operation choice, the device lock and pending
// flag, the recovery attempt after a communication error, the resend after a
// transaction-id mismatch, and decoding.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/IntentFactory.h"
#include "os_indep/command/OperationTypes.h"
#include "os_indep/command/OperationalConstraints.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/command/ZKPipeline.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/device/ZELDev.h"
#include "support/FakeModbusConnection.h"
#include "support/ThrownCode.h"

namespace {

using Bytes = std::vector<uint8_t>;

using zel::test::ThrownCode;

// A connection that fails the first exchanges with a chosen code, then
// behaves.
class FlakyConnection : public FakeModbusConnection {
 public:
  // Each entry of failures is used up by one write, in order: a nonzero entry makes that write
  // throw it as an int, and a zero lets it through. Once the list is empty, every write passes.
  // Auto-respond is on, so the writes that pass get answers built from the fake's registers.
  FlakyConnection(int deviceType, std::vector<int> failures)
      : FakeModbusConnection(0, deviceType), failures(std::move(failures)) {
    SetAutoRespond(true);
  }
  // Counts every write attempt, thrown or not, so tests can see how many resends the pipeline
  // made.
  int numWrites = 0;

 protected:
  void WriteBytesToDevice(const uint8_t* bytes, int count, int timeoutMs) override {
    ++numWrites;
    if (!failures.empty()) {
      // Taking from the front keeps the order the test gave; e.g. {0, code} lets the first write
      // pass and fails the second.
      int code = failures.front();
      failures.erase(failures.begin());
      if (code != 0) {
        throw code;
      }
    }
    // Reached only when nothing was thrown, so the base class sees and answers just the writes
    // that succeed.
    FakeModbusConnection::WriteBytesToDevice(bytes, count, timeoutMs);
  }

 private:
  std::vector<int> failures;
};

// Parallel lists with one entry per frame in addresses, types, directions and counts. values holds
// one slot per value, so a frame with count 3 takes three slots. As the tests show, direction 0
// reads and 1 writes.
struct Request {
  std::vector<int> addresses, types, directions, counts;
  std::vector<double> values;
  // Passes raw pointers into the vectors, and decoded results land back in values. The Request
  // must therefore outlive execution, and values must not be resized in between.
  void Into(UserIntent* intent) {
    IntentFactory::GenerateIntent(static_cast<int>(addresses.size()), addresses.data(), types.data(),
                                  directions.data(), counts.data(), values.data(), intent);
  }
};

// Runs the send and then the decode. If ExecuteIntent throws, ParseResponse is skipped and the
// thrown code is returned; the tests read 0 as success.
int Execute(UserIntent* intent, int* failedAddress = nullptr) {
  return ThrownCode([&]() {
    ZKPipeline::ExecuteIntent(intent, failedAddress);
    ZKPipeline::ParseResponse(intent);
  });
}

// Tests that check the device lock, the pending flag or reconnects need a ZELDev around the
// connection; the other tests hand the intent a bare connection.
boost::shared_ptr<ZELDev> DeviceOver(boost::shared_ptr<Connection> connection) {
  return boost::make_shared<ZELDev>(connection, 0, OpenAdapter(0, 0, "ZEL_DEMO_MODE"));
}

}  // namespace

TEST(PipelineTest, OperationTypeByDeviceAndConstraints) {
  struct Case {
    const char* what;
    int deviceType;
    bool feedback, chunked, single;
    int numFrames;
    int expected;
  };
  // expected holds either the returned operation type or the thrown code, because the loop folds
  // both into one value. E.g. a Finch with three frames falls back to simulated feedback, while a
  // Finch that may not send single-direction packets has no operation left and throws
  // ZELE_UNKNOWN_ERROR.
  const Case cases[] = {
      {"default, Heron", ZEL_dtHERON, true, true, true, 1, ZEL_OPERATION_CHUNKED_FEEDBACKS},
      {"feedback only", ZEL_dtHERON, true, false, false, 1, ZEL_OPERATION_FEEDBACK},
      {"single only", ZEL_dtHERON, false, false, true, 2, ZEL_OPERATION_SIMULATED_FEEDBACK},
      {"Finch, three frames", ZEL_dtFINCH, true, true, true, 3, ZEL_OPERATION_SIMULATED_FEEDBACK},
      {"Auk, one frame", ZEL_dtAUK, true, true, true, 1, ZEL_OPERATION_SINGLE_DIRECTION},
      {"Finch without plain packets", ZEL_dtFINCH, true, true, false, 1, ZELE_UNKNOWN_ERROR},
      {"demo", ZEL_DEMO_DEV_TYPE, false, false, false, 1, ZEL_OPERATION_DEMO},
  };
  for (const Case& c : cases) {
    UserIntent intent;
    intent.SetConnection(boost::make_shared<FakeModbusConnection>(0, c.deviceType));
    // Frames at 100, 110, 120 and so on, each one register read; only their number matters to the
    // choice.
    for (int i = 0; i < c.numFrames; ++i) {
      intent.AddFrame(new Frame(100 + 10 * i, 1, ZEL_READ));
    }
    // Each case builds fresh constraints, so no flag carries over from the previous case.
    OperationalConstraints* constraints = new OperationalConstraints();
    constraints->SetAllowsFeedback(c.feedback);
    constraints->SetAllowsChunkedFeedbacks(c.chunked);
    constraints->SetAllowsSingleDirectionPackets(c.single);
    intent.SetOperationalConstraints(constraints);
    int result = 0;
    int code = ThrownCode([&]() { result = ZKPipeline::GetOperationType(&intent); });
    EXPECT_EQ(c.expected, code != 0 ? code : result) << c.what;
  }
}

TEST(PipelineTest, FinchGetsPlainPacketsOneByOne) {
  auto connection = boost::make_shared<FakeModbusConnection>(0, ZEL_dtFINCH);
  connection->SetAutoRespond(true);
  connection->SetRegister(100, 11);
  connection->SetRegister(300, 33);
  // Three frames, the middle one writing 22 to register 200; the Finch gets one packet per frame,
  // hence three writes.
  Request request{{100, 200, 300}, {0, 0, 0}, {0, 1, 0}, {1, 1, 1}, {0, 22, 0}};
  UserIntent intent;
  intent.SetConnection(connection);
  request.Into(&intent);
  ZKPipeline::SetDefaultConstraints(&intent);
  ASSERT_EQ(0, Execute(&intent));
  auto written = connection->Written();
  ASSERT_EQ(3u, written.size());
  // Byte 7 is the Modbus function code after the 7-byte MBAP header: 3 reads holding registers, 16
  // writes multiple registers.
  EXPECT_EQ(3, written[0][7]);
  EXPECT_EQ(16, written[1][7]);
  EXPECT_EQ(22, connection->GetRegister(200));
  // The reads bring 11 and 33 into their slots, and the write's slot keeps the 22 it sent.
  EXPECT_EQ(std::vector<double>({11, 22, 33}), request.values);
}

TEST(PipelineTest, FeedbackOnlyTakesTheFirstPacketsFrames) {
  auto connection = boost::make_shared<FakeModbusConnection>(0, ZEL_dtHERON);
  connection->SetAutoRespond(true);
  Request request;
  // Twenty one-register UINT32 reads, 10 addresses apart, each slot marked -1. Compression is off,
  // so each read stays its own frame.
  for (int i = 0; i < 20; ++i) {
    request.addresses.push_back(1000 + 10 * i);
    request.types.push_back(ZEL_UINT32);
    request.directions.push_back(0);
    request.counts.push_back(1);
    request.values.push_back(-1);
  }
  UserIntent intent;
  intent.SetConnection(connection);
  intent.SetDoCompressToArrays(false);
  request.Into(&intent);
  OperationalConstraints* constraints = new OperationalConstraints();
  constraints->SetAllowsFeedback(true);
  intent.SetOperationalConstraints(constraints);
  // Preparing with 62 as the second argument keeps only 13 of the 20 frames, and all of them go
  // out in one packet.
  ZKPipeline::PrepareIntent(&intent, 62);
  EXPECT_EQ(13, intent.GetNumFrames());
  ASSERT_EQ(0, Execute(&intent));
  EXPECT_EQ(1u, connection->Written().size());
  // Register 1120 (1000 + 10 * 12), the last kept frame, was never set, and the fake answers 0 for
  // it.
  EXPECT_EQ(0, request.values[12]);
  EXPECT_EQ(-1, request.values[13]);  // not part of the packet, untouched
}

TEST(PipelineTest, RecoveryAfterCommunicationErrorRestoresState) {
  // The first write throws ZELE_INCORRECT_NUM_RESPONSE_BYTES; the passive reconnect then succeeds,
  // and the resend goes through.
  auto connection =
      boost::make_shared<FlakyConnection>(ZEL_dtHERON, std::vector<int>{ZELE_INCORRECT_NUM_RESPONSE_BYTES});
  connection->SetRegister(100, 7);
  connection->SetPassiveReconnectResult(true);
  auto device = DeviceOver(connection);
  Request request{{100}, {0}, {0}, {1}, {0}};
  UserIntent intent;
  intent.SetDevice(device);
  request.Into(&intent);
  ZKPipeline::SetDefaultConstraints(&intent);
  EXPECT_EQ(0, Execute(&intent));
  EXPECT_EQ(7, request.values[0]);
  // One failed write plus one resend after recovery.
  EXPECT_EQ(2, connection->numWrites);
  // State 1 and the cleared pending and error flags show the successful recovery left nothing
  // behind.
  EXPECT_EQ(1, connection->GetState());
  EXPECT_FALSE(device->IsOperationPending());
  EXPECT_FALSE(connection->GetUserLevelCommError());
}

TEST(PipelineTest, RecoveryFailsWhenTheDeviceCannotBeRestored) {
  // The reconnect is set to fail, so after ZELE_NO_RESPONSE the pipeline gives up with
  // ZELE_RECONNECT_FAILED and never resends.
  auto connection = boost::make_shared<FlakyConnection>(ZEL_dtHERON, std::vector<int>{ZELE_NO_RESPONSE});
  connection->SetPassiveReconnectResult(false);
  auto device = DeviceOver(connection);
  Request request{{100}, {0}, {0}, {1}, {0}};
  UserIntent intent;
  intent.SetDevice(device);
  request.Into(&intent);
  ZKPipeline::SetDefaultConstraints(&intent);
  EXPECT_EQ(ZELE_RECONNECT_FAILED, Execute(&intent));
  EXPECT_EQ(1, connection->numWrites);
  EXPECT_EQ(3, connection->GetState());
  // Unlike the successful recovery above, this failure stays visible on the connection's
  // user-level error flag.
  EXPECT_TRUE(connection->GetUserLevelCommError());
  EXPECT_FALSE(device->IsOperationPending());
  // The device lock was given back.
  EXPECT_TRUE(device->TryCheckOut(boost::chrono::steady_clock::now() + boost::chrono::milliseconds(200)));
  // Returns the lock taken just above.
  device->CheckIn();
}

TEST(PipelineTest, OtherErrorsAreNotRetriedAndMismatchIsResentOnce) {
  struct Case {
    const char* what;
    std::vector<int> failures;
    bool retry;
    int expected;
    int expectedWrites;
  };
  // Traces: a handle error comes back after one write. One mismatch with retry on is resent and
  // then succeeds, giving two writes. Two mismatches are resent only once, so the second one is
  // returned. With retry off, a mismatch comes back at once. For the last case, the first failure
  // leads to one more attempt, and that attempt's code, 1261, is returned without a third write.
  const Case cases[] = {
      {"handle error returned at once", {ZELE_INVALID_HANDLE}, true, ZELE_INVALID_HANDLE, 1},
      {"1279 resent once", {ZELE_TRANSACTION_ID_ERR}, true, 0, 2},
      {"1279 twice is returned",
       {ZELE_TRANSACTION_ID_ERR, ZELE_TRANSACTION_ID_ERR},
       true,
       ZELE_TRANSACTION_ID_ERR,
       2},
      {"1279 without retry", {ZELE_TRANSACTION_ID_ERR}, false, ZELE_TRANSACTION_ID_ERR, 1},
      {"communication error twice", {1262, 1261}, true, 1261, 2},
  };
  for (const Case& c : cases) {
    auto connection = boost::make_shared<FlakyConnection>(ZEL_dtHERON, c.failures);
    // A bare connection with no device, so these cases test only which errors get another write.
    Request request{{100}, {0}, {0}, {1}, {0}};
    UserIntent intent;
    intent.SetConnection(connection);
    intent.SetRetryOnTransactionIDMismatch(c.retry);
    request.Into(&intent);
    ZKPipeline::SetDefaultConstraints(&intent);
    EXPECT_EQ(c.expected, Execute(&intent)) << c.what;
    EXPECT_EQ(c.expectedWrites, connection->numWrites) << c.what;
  }
}

TEST(PipelineTest, RetryOfChunkedIntentRestartsTheResponseBuffer) {
  // Chunk 1 succeeds, chunk 2 hits a communication error: the recovery runs
  // both chunks again and must not overrun the response data.
  auto connection = boost::make_shared<FlakyConnection>(ZEL_dtHERON, std::vector<int>{0, ZELE_NO_RESPONSE});
  Request request;
  // Forty one-register UINT16 reads at even addresses, with register 2*i holding i.
  for (int i = 0; i < 40; ++i) {
    request.addresses.push_back(2 * i);
    request.types.push_back(ZEL_UINT16);
    request.directions.push_back(0);
    request.counts.push_back(1);
    request.values.push_back(0);
    connection->SetRegister(2 * i, static_cast<uint16_t>(i));
  }
  UserIntent intent;
  intent.SetConnection(connection);
  intent.SetDoCompressToArrays(false);
  request.Into(&intent);
  ZKPipeline::SetDefaultConstraints(&intent);
  ASSERT_EQ(0, Execute(&intent));
  // The last frame decodes to its own register's value, so the rerun's responses lined up with the
  // frames.
  EXPECT_EQ(39, request.values[39]);
}

TEST(PipelineTest, IgnoredIntentAndDemoNeverTouchTheConnection) {
  // ZEL_DEMO_DEV_TYPE selects the demo operation, which gives back values without writing or
  // reading the connection.
  auto connection = boost::make_shared<FakeModbusConnection>(0, ZEL_DEMO_DEV_TYPE);
  Request request{{100, 200}, {ZEL_FLOAT32, ZEL_UINT16}, {0, 1}, {1, 1}, {5, 6}};
  UserIntent intent;
  intent.SetConnection(connection);
  request.Into(&intent);
  ZKPipeline::SetDefaultConstraints(&intent);
  EXPECT_EQ(0, Execute(&intent));
  // The read slot started at 5 and comes back as 0.
  EXPECT_EQ(0, request.values[0]);
  EXPECT_TRUE(connection->Written().empty());
  EXPECT_EQ(0, connection->NumReads());

  UserIntent ignored;
  // An ignored intent needs no frames: preparing it and executing it both succeed with nothing
  // done.
  ignored.SetAsIgnoredIntent();
  EXPECT_EQ(0, ThrownCode([&]() { ZKPipeline::PrepareIntent(&ignored, 62); }));
  EXPECT_EQ(0, Execute(&ignored));

  // No frames were added, so this intent is not ready to prepare or to parse.
  UserIntent unprepared;
  EXPECT_EQ(ZELE_INTENT_NOT_READY, ThrownCode([&]() { ZKPipeline::PrepareIntent(&unprepared, 62); }));
  EXPECT_EQ(ZELE_INTENT_NOT_READY, ThrownCode([&]() { ZKPipeline::ParseResponse(&unprepared); }));
  // A frame but neither a connection nor a device gives ZELE_UNKNOWN_ERROR.
  UserIntent noTarget;
  noTarget.AddFrame(new Frame(1, 1, ZEL_READ));
  ZKPipeline::SetDefaultConstraints(&noTarget);
  EXPECT_EQ(ZELE_UNKNOWN_ERROR, Execute(&noTarget));
}

TEST(PipelineTest, DecodingSkipsThePadOfOddByteFrames) {
  // STRING of 3 (4 bytes with pad) then a UINT16: the UINT16 must come from
  // offset 4, not 3.
  auto connection = boost::make_shared<FakeModbusConnection>(0, ZEL_dtHERON);
  connection->SetAutoRespond(true);
  // Characters go high byte first. 0x7F fills the pad byte and must not reach any value.
  connection->SetRegister(500, 'A' << 8 | 'B');
  connection->SetRegister(501, 'C' << 8 | 0x7F);
  connection->SetRegister(900, 0x1234);
  // values has four slots: three for the string's characters and one for the UINT16.
  Request request{{500, 900}, {ZEL_STRING, ZEL_UINT16}, {0, 0}, {3, 1}, {0, 0, 0, 0}};
  UserIntent intent;
  intent.SetConnection(connection);
  request.Into(&intent);
  ZKPipeline::SetDefaultConstraints(&intent);
  ASSERT_EQ(0, Execute(&intent));
  EXPECT_EQ(std::vector<double>({'A', 'B', 'C', 0x1234}), request.values);
}

TEST(PipelineTest, DecodesEveryNumericTypeBigEndian) {
  auto connection = boost::make_shared<FakeModbusConnection>(0, ZEL_dtHERON);
  connection->SetAutoRespond(true);
  // Big-endian pairs: registers 10-11 (0xFFFF, 0xFFFE) as UINT32 are 4294967294, 12-13 (0xFFFF,
  // 0xFFFF) as INT32 are -1, 14-15 (0x3FC0, 0x0000) as IEEE FLOAT32 are 1.5, and 16 alone is the
  // UINT16 0xABCD.
  const uint16_t registers[] = {0xFFFF, 0xFFFE, 0xFFFF, 0xFFFF, 0x3FC0, 0x0000, 0xABCD};
  for (int i = 0; i < 7; ++i) {
    connection->SetRegister(10 + i, registers[i]);
  }
  Request request{{10, 12, 14, 16},
                  {ZEL_UINT32, ZEL_INT32, ZEL_FLOAT32, ZEL_UINT16},
                  {0, 0, 0, 0},
                  {1, 1, 1, 1},
                  {0, 0, 0, 0}};
  UserIntent intent;
  intent.SetConnection(connection);
  intent.SetDoCompressToArrays(false);
  request.Into(&intent);
  ZKPipeline::SetDefaultConstraints(&intent);
  ASSERT_EQ(0, Execute(&intent));
  EXPECT_EQ(std::vector<double>({4294967294.0, -1.0, 1.5, 0xABCD}), request.values);
}

TEST(PipelineTest, UpdateValuesDecodesWholeResponsesAndShortOnesAsBefore) {
  // UINT64, three BYTEs (padded to 4), a UINT16 write (no data in the
  // response), FLOAT32, INT32: 8 + 4 + 4 + 4 data bytes.
  const std::vector<uint8_t> response = {0,   0,    0,    1,    0, 0, 0,    2,    'x',  'y',
                                         'z', 0x7F, 0x3F, 0xC0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE};
  // In response, bytes 0-7 give 2^32 + 2 = 4294967298, bytes 8-10 are x, y, z, byte 11 is the pad,
  // bytes 12-15 (0x3FC00000) are 1.5, and bytes 16-19 (0xFFFFFFFE) are -2.
  struct Case {
    const char* what;
    int numBytes;
    int expectedCode;
    std::vector<double> expected;
  };
  // In the short case, 14 bytes hold the UINT64 and the padded BYTEs (12 bytes) and leave 2 of the
  // FLOAT32's 4. Decoding throws ZELE_INVALID_INDEX, and the last two slots keep -9.
  const Case cases[] = {
      {"whole", 20, 0, {4294967298.0, 'x', 'y', 'z', 7, 1.5, -2}},
      // Cut inside the FLOAT32: the frames before it are decoded, then the
      // buffer runs out.
      {"short", 14, ZELE_INVALID_INDEX, {4294967298.0, 'x', 'y', 'z', 7, -9, -9}},
  };
  for (const Case& c : cases) {
    // Slots start at -9 to show which were decoded. The write's slot starts at 7 and stays 7 in
    // both cases, since a write has no bytes in the response.
    Request request{{100, 200, 300, 400, 500},
                    {ZEL_UINT64, ZEL_BYTE, ZEL_UINT16, ZEL_FLOAT32, ZEL_INT32},
                    {0, 0, 1, 0, 0},
                    {1, 3, 1, 1, 1},
                    {-9, -9, -9, -9, 7, -9, -9}};
    UserIntent intent;
    intent.SetDoCompressToArrays(false);
    // Only UpdateValues runs here, on the given bytes, so the intent needs no connection.
    request.Into(&intent);
    EXPECT_EQ(c.expectedCode,
              ThrownCode([&]() { ZKPipeline::UpdateValues(response.data(), c.numBytes, &intent); }))
        << c.what;
    EXPECT_EQ(c.expected, request.values) << c.what;
  }
}
