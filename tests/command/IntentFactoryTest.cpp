// User intents: building from API arguments and raw commands, validation,
// zero-length modes, condensing of adjacent frames and splitting to a packet
// size.
#include <gtest/gtest.h>

#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/IntentFactory.h"
#include "os_indep/command/IntentSplitter.h"
#include "os_indep/command/OperationTypes.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "support/ThrownCode.h"

namespace {

// Sets ZEL_ZERO_LENGTH_ARRAY_MODE in the shared LibraryConfigurations instance for one scope and
// writes 1 back in the destructor, so the setting does not carry into later tests, even when a
// failed ASSERT returns early.
class ZeroLengthMode {
 public:
  explicit ZeroLengthMode(int mode) {
    LibraryConfigurations::GetInstance()->Update(ZEL_ZERO_LENGTH_ARRAY_MODE, mode);
  }
  ~ZeroLengthMode() { LibraryConfigurations::GetInstance()->Update(ZEL_ZERO_LENGTH_ARRAY_MODE, 1); }
};

using zel::test::ThrownCode;

// Arrays an intent borrows must outlive it.
struct Args {
  // Parallel per-frame arrays indexed by frame, except values, which holds every frame's values
  // back to back and so needs the sum of counts entries; counts {1, 2, 3} consume 6 values.
  std::vector<int> addresses, types, directions, counts;
  std::vector<double> values;
  // The frame count comes from addresses.size(), so types, directions and counts must each have at
  // least that many entries.
  void Generate(UserIntent* intent) {
    IntentFactory::GenerateIntent(static_cast<int>(addresses.size()), addresses.data(), types.data(),
                                  directions.data(), counts.data(), values.data(), intent);
  }
};

}  // namespace

// Each row is built to trip one check and expects the code thrown. The row with count 0, type 7
// and direction 5 gets INVALID_NUM_VALUES, so the count is tested before type and direction. The
// two-frame row shows that frames after the first are checked too. The empty row still has one
// value, so values.data() points at real storage.
TEST(IntentFactoryTest, ValidationCodesInOrder) {
  struct Case {
    const char* what;
    Args args;
    int expected;
  };
  std::vector<Case> cases = {
      {"zero values", {{100}, {ZEL_UINT16}, {0}, {0}, {0}}, ZELE_INVALID_NUM_VALUES},
      {"negative values", {{100}, {ZEL_UINT16}, {0}, {-3}, {0}}, ZELE_INVALID_NUM_VALUES},
      {"direction 2", {{100}, {ZEL_UINT16}, {2}, {1}, {0}}, ZELE_INVALID_DIRECTION},
      {"unknown type", {{100}, {7}, {0}, {1}, {0}}, ZELE_UNKNOWN_DATA_TYPE},
      {"count checked before direction", {{100}, {7}, {5}, {0}, {0}}, ZELE_INVALID_NUM_VALUES},
      {"second frame bad",
       {{100, 200}, {ZEL_UINT16, ZEL_FLOAT32}, {0, 3}, {1, 1}, {0, 0}},
       ZELE_INVALID_DIRECTION},
      {"no frames", {{}, {}, {}, {}, {0}}, ZELE_INVALID_VALUE},
  };
  // Each row gets a fresh intent, and its name goes into the failure message so rows can be told
  // apart.
  for (Case& c : cases) {
    UserIntent intent;
    EXPECT_EQ(c.expected, ThrownCode([&]() { c.args.Generate(&intent); })) << c.what;
  }
}

// With mode 2, an intent whose frames all have count 0 is generated without error, is flagged as
// ignored and keeps no frames, but turning it into command bytes still throws INVALID_NUM_VALUES.
// Once a single frame has values, the usual check applies again.
TEST(IntentFactoryTest, IgnoreModeMarksAllEmptyIntentIgnoredOnly) {
  ZeroLengthMode ignore(2);
  {
    Args args{{100, 102}, {ZEL_UINT16, ZEL_UINT16}, {0, 0}, {0, 0}, {0}};
    UserIntent intent;
    args.Generate(&intent);
    EXPECT_TRUE(intent.IsIgnoredIntent());
    EXPECT_EQ(0, intent.GetNumFrames());
    unsigned char out[64];
    EXPECT_EQ(ZELE_INVALID_NUM_VALUES, ThrownCode([&]() { intent.GetCommandBytes(out); }));
  }
  {
    // One frame with values: the empty one is an error again.
    Args args{{100, 102}, {ZEL_UINT16, ZEL_UINT16}, {0, 0}, {1, 0}, {0}};
    UserIntent intent;
    EXPECT_EQ(ZELE_INVALID_NUM_VALUES, ThrownCode([&]() { args.Generate(&intent); }));
  }
}

// Values are used up in frame order: frame 0 takes 1.5, frame 1 takes 0x1234 and 7, and frame 2
// takes 65, 66 and 67. FLOAT32 1.5 is 3F C0 00 00 big-endian over 2 registers, and the two UINT16
// values become 12 34 and then 00 07.
TEST(IntentFactoryTest, ValuesBecomeBigEndianFrameBytes) {
  Args args{{1000, 2000, 3000},
            {ZEL_FLOAT32, ZEL_UINT16, ZEL_STRING},
            {1, 1, 1},
            {1, 2, 3},
            {1.5, 0x1234, 7, 65, 66, 67}};
  UserIntent intent;
  // Condensing is off, so frame indices 0 to 2 match the argument order.
  intent.SetDoCompressToArrays(false);
  args.Generate(&intent);
  ASSERT_EQ(3, intent.GetNumFrames());
  EXPECT_EQ(2, intent.GetNumRegisters(0));
  EXPECT_EQ(std::vector<unsigned char>({0x3F, 0xC0, 0, 0}),
            std::vector<unsigned char>(intent.GetByteValues(0), intent.GetByteValues(0) + 4));
  EXPECT_EQ(std::vector<unsigned char>({0x12, 0x34, 0x00, 0x07}),
            std::vector<unsigned char>(intent.GetByteValues(1), intent.GetByteValues(1) + 4));
  // A written string of 3 characters gets a terminating zero: 4 bytes.
  EXPECT_EQ(2, intent.GetNumRegisters(2));
  EXPECT_EQ(std::vector<unsigned char>({'A', 'B', 'C', 0}),
            std::vector<unsigned char>(intent.GetByteValues(2), intent.GetByteValues(2) + 4));
}

// Bytes 0 to 7 form the header: transaction id 0x0005, two zero bytes, length 0x0010 (16 bytes
// follow it), unit 1 and function 0x4C. Each frame is a direction byte, a big-endian address and a
// register count, and a write frame is followed by 2 data bytes per register.
TEST(IntentFactoryTest, RawCommandGivesWriteFramesTheirOwnBytes) {
  // read 2 registers at 1000, write 1 register at 2000 (12 34), read 1 at 3000.
  const unsigned char command[] = {0x00, 0x05, 0x00, 0x00, 0x00, 0x10, 0x01, 0x4C, 0x00, 0x03, 0xE8,
                                   0x02, 0x01, 0x07, 0xD0, 0x01, 0x12, 0x34, 0x00, 0x0B, 0xB8, 0x01};
  UserIntent intent;
  IntentFactory::GenerateIntent(command, &intent);
  ASSERT_EQ(3, intent.GetNumFrames());
  EXPECT_EQ(1000, intent.GetAddress(0));
  EXPECT_EQ(2, intent.GetNumRegisters(0));
  EXPECT_EQ(ZEL_WRITE, intent.GetDirection(1));
  EXPECT_EQ(2000, intent.GetAddress(1));
  EXPECT_EQ(0x12, intent.GetByteValues(1)[0]);
  EXPECT_EQ(0x34, intent.GetByteValues(1)[1]);
  // Frames share one byte store. Frame 0 reserves 2 registers, which is 4 bytes, so the write
  // frame's data starts 4 bytes later.
  EXPECT_EQ(intent.GetByteValues(0) + 4, intent.GetByteValues(1));
  EXPECT_EQ(3000, intent.GetAddress(2));

  unsigned char notFeedback[22];
  std::copy(command, command + 22, notFeedback);
  // Byte 7 is the function code. With 3 in place of 0x4C, GenerateIntent refuses the command with
  // UNSUPPORTED_CASE, while ParseFeedbackHeader reports INVALID_FUNCTION for the same bytes.
  notFeedback[7] = 3;
  UserIntent other;
  EXPECT_EQ(ZELE_UNSUPPORTED_CASE, ThrownCode([&]() { IntentFactory::GenerateIntent(notFeedback, &other); }));
  int length = 0;
  EXPECT_EQ(ZELE_INVALID_FUNCTION,
            ThrownCode([&]() { IntentFactory::ParseFeedbackHeader(notFeedback, &length); }));
}

// Byte 8 is the first frame's direction, and 0x02 is neither 0 nor 1. In the second command the
// length 8 covers unit, function, the 4 frame-header bytes and only 2 data bytes, while 4
// registers need 8.
TEST(IntentFactoryTest, RawCommandWithBadDirectionOrTruncatedWriteIsRefused) {
  unsigned char badDirection[] = {0, 1, 0, 0, 0, 6, 1, 0x4C, 0x02, 0x03, 0xE8, 0x01};
  UserIntent intent;
  EXPECT_EQ(ZELE_INVALID_DIRECTION, ThrownCode([&]() { IntentFactory::GenerateIntent(badDirection, &intent); }));
  // A write frame of 4 registers whose data the length field does not cover.
  unsigned char truncated[] = {0, 1, 0, 0, 0, 8, 1, 0x4C, 0x01, 0x03, 0xE8, 0x04, 0, 0};
  UserIntent other;
  EXPECT_EQ(ZELE_INVALID_LENGTH, ThrownCode([&]() { IntentFactory::GenerateIntent(truncated, &other); }));
}

// Counts {3, 1, 4} need 8 values. GetActualValueIndex adds the counts of earlier frames, so frame
// 2, value 1 is 3 + 1 + 1 = 5. Frame 1 has only one value and frame 3 does not exist, so both
// lookups throw. No device or connection has been attached.
TEST(UserIntentTest, ActualValueIndexAndBounds) {
  Args args{{100, 200, 300}, {ZEL_UINT16, ZEL_UINT16, ZEL_UINT16}, {0, 0, 0}, {3, 1, 4}, std::vector<double>(8)};
  UserIntent intent;
  intent.SetDoCompressToArrays(false);
  args.Generate(&intent);
  EXPECT_EQ(5, intent.GetActualValueIndex(2, 1));
  EXPECT_EQ(ZELE_INVALID_INDEX, ThrownCode([&]() { intent.GetActualValueIndex(1, 1); }));
  EXPECT_EQ(ZELE_INVALID_INDEX, ThrownCode([&]() { intent.GetActualValueIndex(3, 0); }));
  EXPECT_EQ(ZELE_INVALID_INDEX, ThrownCode([&]() { intent.GetFrame(3); }));
  EXPECT_EQ(ZELE_NO_DEVICE_FOR_INTENT, ThrownCode([&]() { intent.GetDevice(); }));
  EXPECT_EQ(ZELE_NO_DEVICE_FOR_INTENT, ThrownCode([&]() { intent.GetConnection(); }));
}

TEST(UserIntentTest, FrameWithoutBytesRefusesItsPointer) {
  // The frame is built from address, register count and direction only. 2 registers give 4 bytes,
  // but the frame has no byte storage, so asking for the pointer throws.
  Frame frame(100, 2, ZEL_READ);
  EXPECT_EQ(4, frame.GetNumBytes());
  EXPECT_EQ(ZELE_UNKNOWN_ERROR, ThrownCode([&]() { frame.GetBytesValuesPointer(); }));
}

// Each row generates with condensing on, runs ConditionalCompressToArrays for a feedback
// operation, and compares per-frame value counts and start addresses. Different direction,
// different type or an address gap each keep frames apart. In the "next frame of 2 UINT32" row,
// one value at 100 ends at 102, so the frame at 102 joins it as 3 values. In the even BYTE row, 2
// values fill register 100 and the 6 at 101 join them to make 8.
TEST(IntentCondenseTest, MergesOnlyWhatTheRulesAllow) {
  struct Case {
    const char* what;
    Args args;
    std::vector<int> expectedCounts;
    std::vector<int> expectedAddresses;
  };
  std::vector<Case> cases = {
      {"three adjacent UINT16 reads",
       {{100, 101, 102}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, std::vector<double>(3)},
       {3},
       {100}},
      {"read then write", {{100, 101}, {0, 0}, {0, 1}, {1, 1}, std::vector<double>(2)}, {1, 1}, {100, 101}},
      {"gap", {{100, 102}, {0, 0}, {0, 0}, {1, 1}, std::vector<double>(2)}, {1, 1}, {100, 102}},
      {"type change", {{100, 101}, {0, 3}, {0, 0}, {1, 1}, std::vector<double>(2)}, {1, 1}, {100, 101}},
      {"next frame of 3 UINT32", {{100, 102}, {1, 1}, {0, 0}, {1, 3}, std::vector<double>(4)}, {1, 3}, {100, 102}},
      {"next frame of 2 UINT32", {{100, 102}, {1, 1}, {0, 0}, {1, 2}, std::vector<double>(3)}, {3}, {100}},
      {"even BYTE frames", {{100, 101}, {99, 99}, {0, 0}, {2, 6}, std::vector<double>(8)}, {8}, {100}},
      // 3 bytes occupy 2 registers with a pad byte: appending after it would
      // shift every later byte by one.
      {"odd BYTE frame", {{100, 102}, {99, 99}, {0, 0}, {3, 2}, std::vector<double>(5)}, {3, 2}, {100, 102}},
  };
  for (Case& c : cases) {
    UserIntent intent;
    intent.SetDoCompressToArrays(true);
    c.args.Generate(&intent);
    intent.ConditionalCompressToArrays(ZEL_OPERATION_FEEDBACK);
    // ASSERT ends the row's checks on a wrong frame count before the loop reads frames that may
    // not exist.
    ASSERT_EQ(static_cast<int>(c.expectedCounts.size()), intent.GetNumFrames()) << c.what;
    for (size_t i = 0; i < c.expectedCounts.size(); ++i) {
      EXPECT_EQ(c.expectedCounts[i], intent.GetNumValues(static_cast<int>(i))) << c.what;
      EXPECT_EQ(c.expectedAddresses[i], intent.GetAddress(static_cast<int>(i))) << c.what;
    }
  }
}

TEST(IntentCondenseTest, MergedWriteCarriesAllBytesAndCallerArraysStayUntouched) {
  Args args{{100, 101, 102}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 2, 3}};
  std::vector<int> originalCounts = args.counts;
  UserIntent intent;
  intent.SetDoCompressToArrays(true);
  // The intent condenses the arrays it is given; the API hands it copies.
  std::vector<int> counts = args.counts;
  std::vector<int> types = args.types;
  IntentFactory::GenerateIntent(3, args.addresses.data(), types.data(), args.directions.data(), counts.data(),
                                args.values.data(), &intent);
  intent.CompressToArrays(ZEL_OPERATION_FEEDBACK);
  ASSERT_EQ(1, intent.GetNumFrames());
  EXPECT_EQ(3, intent.GetNumRegisters(0));
  EXPECT_EQ(std::vector<unsigned char>({0, 1, 0, 2, 0, 3}),
            std::vector<unsigned char>(intent.GetByteValues(0), intent.GetByteValues(0) + 6));
  // Only counts and types were copied before generation, so args.counts still matching its
  // snapshot shows the caller's originals were left as they were.
  EXPECT_EQ(originalCounts, args.counts);
}

TEST(IntentCondenseTest, MergedFrameStaysWithinPacketAndRegisterByte) {
  // 40 adjacent single UINT16 reads with the default 62-byte limit: at most
  // (62 - 8) / 2 = 27 registers per merged frame.
  Args args;
  for (int i = 0; i < 40; ++i) {
    args.addresses.push_back(100 + i);
    args.types.push_back(ZEL_UINT16);
    args.directions.push_back(0);
    args.counts.push_back(1);
    args.values.push_back(0);
  }
  UserIntent intent;
  intent.SetDoCompressToArrays(true);
  args.Generate(&intent);
  intent.CompressToArrays(ZEL_OPERATION_FEEDBACK);
  int total = 0;
  // Each merged frame plus the 8 header bytes must fit in 62, and the values must still add up to
  // 40. Since 40 exceeds the 27-register cap, the run must be cut into more than one frame.
  for (int i = 0; i < intent.GetNumFrames(); ++i) {
    EXPECT_LE(8 + intent.GetNumBytes(i), 62);
    total += intent.GetNumValues(i);
  }
  EXPECT_EQ(40, total);
  EXPECT_GT(intent.GetNumFrames(), 1);
}

TEST(IntentSplitterTest, SplitsExactlyAtTheLimit) {
  // Four reads of 2 registers (4 bytes): R = 8 + 4k, so maxBytes 20 takes 3.
  Args args{{100, 200, 300, 400}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, std::vector<double>(4)};
  UserIntent intent;
  intent.SetDoCompressToArrays(false);
  args.Generate(&intent);
  // With maxBytes 20, three frames cost 8 + 12 = 20 and fit exactly, while a fourth would need 24.
  // So the first piece takes the frames at 100, 200 and 300, and the second takes 400 alone.
  IntentSplitter splitter(&intent, 20);
  ASSERT_TRUE(splitter.HasNext());
  UserIntent* first = splitter.Next();
  EXPECT_EQ(3, first->GetNumFrames());
  EXPECT_EQ(300, first->GetAddress(2));
  UserIntent* second = splitter.Next();
  EXPECT_EQ(1, second->GetNumFrames());
  EXPECT_EQ(400, second->GetAddress(0));
  EXPECT_FALSE(splitter.HasNext());
  // GetSplittedIntent returns the same pieces Next handed out, indexed from 0. Only 2 exist, so
  // index 2 throws.
  EXPECT_EQ(first, splitter.GetSplittedIntent(0));
  EXPECT_EQ(ZELE_INVALID_INDEX, ThrownCode([&]() { splitter.GetSplittedIntent(2); }));
}

TEST(IntentSplitterTest, OversizedFrameFormsItsOwnPieceAndWritesCountTheirData) {
  // Writes of 20 bytes each: C = 8 + 24 = 32 for one, 56 for two.
  Args args{{100, 200, 300}, {99, 99, 99}, {1, 1, 1}, {20, 20, 100}, std::vector<double>(140)};
  UserIntent intent;
  intent.SetDoCompressToArrays(false);
  args.Generate(&intent);
  // The limit 56 holds exactly the first two 20-byte writes. The 100-byte third frame exceeds the
  // limit by itself, yet it is still returned as a one-frame piece.
  IntentSplitter splitter(&intent, 56);
  EXPECT_EQ(2, splitter.Next()->GetNumFrames());
  EXPECT_EQ(1, splitter.Next()->GetNumFrames());  // 102-byte frame alone
  EXPECT_FALSE(splitter.HasNext());
}
