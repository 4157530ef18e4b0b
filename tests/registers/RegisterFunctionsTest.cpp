// The exported register functions through the device registry, against an
// in-memory device (byte layouts, chunking, strings, caller-built packets)
// and against the demo device.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/CommandMapHooks.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "support/FakeModbusConnection.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Registered as a global environment at static initialisation, so the constants file is loaded
// once before any test in this file runs; a load failure fails the whole run instead of each test
// separately.
class SourceTreeConstants : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string file = std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json";
    // Error texts and the register map (array chunking asks it which
    // registers are buffers) both come from the source tree.
    ASSERT_EQ(0, ZEL_LoadConstantsFromFile(file.c_str()));
  }
};
::testing::Environment* const kConstants = ::testing::AddGlobalTestEnvironment(new SourceTreeConstants);

// A registered device whose connection is an in-memory device.
class RegistersTest : public ::testing::Test {
 protected:
  // Each test gets a fresh HERON whose packet and user limits are both 62 bytes, which is why the
  // chunk counts below are worked out against 62-byte commands.
  void SetUp() override { Register(ZEL_dtHERON, 62, 62); }
  // Tests change process-wide state (the buffer-register hook, the zero-length mode), so it is put
  // back here and every handle is closed before the next test registers a new one.
  void TearDown() override {
    CommandMapHooks::SetBufferRegisterQuery(nullptr);
    LibraryConfigurations::GetInstance()->Update(ZEL_ZERO_LENGTH_ARRAY_MODE, 1);
    ZEL_CloseAll();
  }
  // The fake connection is built with the handle the factory hands out and then registered under
  // it, so the exported functions called with that handle reach this in-memory device;
  // auto-respond makes it answer every command it is sent.
  void Register(int deviceType, int packetMax, int userMax) {
    boost::shared_ptr<DeviceFactory> factory = PlatformFactory::GetPlatform()->GetDeviceFactory();
    handle = factory->NewUserHandle();
    connection = boost::make_shared<FakeModbusConnection>(handle, deviceType, packetMax, userMax);
    connection->SetAutoRespond(true);
    factory->RegisterDevice(connection, OpenAdapter(0, 0, "ANY"));
  }

  // failedAddress is the out parameter every array and frame call takes; tests pass its address
  // and mostly ignore its value.
  int handle = 0;
  int failedAddress = -1;
  // Kept so tests can inspect the commands written and the register values the device holds.
  boost::shared_ptr<FakeModbusConnection> connection;
};

// One frame of a feedback command: direction 0 reads and 1 writes, as the tests use them; count is
// in registers.
struct FrameHeader {
  int direction, address, count;
};

// Parses a command the library sent: it skips the 8-byte header, then reads 4-byte frame headers
// (direction byte, big-endian 16-bit address, count byte); only write frames carry data, 2 bytes
// per register, which is skipped. E.g. {...,0,0x03,0xE8,1, 1,0x07,0xD0,1,0x12,0x34} gives a read
// of 1000 x1 at offset 8, then a write of 2000 x1 at offset 12, then offset 18 ends the loop.
std::vector<FrameHeader> FeedbackFrames(const Bytes& command) {
  std::vector<FrameHeader> frames;
  size_t offset = 8;
  // A trailing fragment shorter than a frame header is ignored rather than read past the end.
  while (offset + 4 <= command.size()) {
    FrameHeader frame{command[offset], command[offset + 1] << 8 | command[offset + 2], command[offset + 3]};
    frames.push_back(frame);
    offset += 4 + (frame.direction == 1 ? 2 * frame.count : 0);
  }
  return frames;
}

}  // namespace

// 300 registers split into 11 chunks of 27 (297) and one of 3; 27 registers are 54 bytes, which
// with an 8-byte header make 62, the packet limit set in SetUp.
TEST_F(RegistersTest, ReadArrayGoesInChunksOf27AndALastOf3) {
  for (int i = 0; i < 300; ++i) {
    connection->SetRegister(1000 + i, static_cast<uint16_t>(i * 3));
  }
  std::vector<double> values(300, -1);
  ASSERT_EQ(0, ZEL_eReadAddressArray(handle, 1000, ZEL_UINT16, 300, values.data(), &failedAddress));
  auto written = connection->Written();
  ASSERT_EQ(12u, written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    auto frames = FeedbackFrames(written[i]);
    ASSERT_EQ(1u, frames.size());
    // Chunk i starts 27 registers after the one before: chunk 0 at 1000, chunk 11 at 1297.
    EXPECT_EQ(1000 + 27 * static_cast<int>(i), frames[0].address);
    EXPECT_EQ(i < 11 ? 27 : 3, frames[0].count);
  }
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(i * 3, values[static_cast<size_t>(i)]) << i;
  }
}

// When the hook marks 5000 as a buffer, 60 values still go in 27 + 27 + 6, but every chunk reads
// 5000 instead of advancing the address.
TEST_F(RegistersTest, BufferRegisterEveryChunkReadsTheSameAddress) {
  CommandMapHooks::SetBufferRegisterQuery([](int address) { return address == 5000; });
  std::vector<double> values(60);
  ASSERT_EQ(0, ZEL_eReadAddressArray(handle, 5000, ZEL_UINT16, 60, values.data(), &failedAddress));
  auto written = connection->Written();
  ASSERT_EQ(3u, written.size());
  for (const Bytes& command : written) {
    EXPECT_EQ(5000, FeedbackFrames(command).at(0).address);
  }
}

// 50 values are written as 24 + 24 + 2, each command staying within 62 bytes; the second chunk
// starts at 2000 + 24, and the last value, 100 + 49, lands at 2049.
TEST_F(RegistersTest, WriteArrayChunksLeaveRoomForTheWriteHeader) {
  std::vector<double> values(50);
  for (int i = 0; i < 50; ++i) {
    values[static_cast<size_t>(i)] = 100 + i;
  }
  ASSERT_EQ(0, ZEL_eWriteAddressArray(handle, 2000, ZEL_UINT16, 50, values.data(), &failedAddress));
  auto written = connection->Written();
  ASSERT_EQ(3u, written.size());  // 24 + 24 + 2 values
  for (const Bytes& command : written) {
    EXPECT_LE(command.size(), 62u);
  }
  EXPECT_EQ(2024, FeedbackFrames(written[1]).at(0).address);
  EXPECT_EQ(149, connection->GetRegister(2049));
}

// The bytes include 0, 0xFF and 0x80, so the round trip shows none are treated as a terminator or
// changed by sign extension.
TEST_F(RegistersTest, ByteArraysRoundTrip) {
  const char bytes[5] = {'a', static_cast<char>(0xFF), 0, 'z', static_cast<char>(0x80)};
  ASSERT_EQ(0, ZEL_eWriteAddressByteArray(handle, 3000, 5, bytes, &failedAddress));
  char back[5] = {0};
  ASSERT_EQ(0, ZEL_eReadAddressByteArray(handle, 3000, 5, back, &failedAddress));
  EXPECT_EQ(0, memcmp(bytes, back, 5));
  // A null buffer and a null failedAddress are both refused with ZELE_NULL_POINTER.
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_eReadAddressByteArray(handle, 3000, 5, nullptr, &failedAddress));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_eWriteAddressByteArray(handle, 3000, 5, bytes, nullptr));
}

// Byte arrays are converted chunk by chunk (nothing as large as the count is
// allocated): every chunk's bytes must land at their own place.
TEST_F(RegistersTest, ByteArraysAcrossManyChunksRoundTrip) {
  // Addresses the map does not know count as buffers: not these.
  CommandMapHooks::SetBufferRegisterQuery([](int) { return false; });
  // The i * 7 + 1 pattern differs between neighbouring offsets, so a chunk written or read at the
  // wrong place changes the comparison.
  std::vector<char> bytes(301);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 7 + 1);
  }
  ASSERT_EQ(0, ZEL_eWriteAddressByteArray(handle, 3000, 301, bytes.data(), &failedAddress));
  // 301 bytes at 48 per chunk: six full chunks (288 bytes) and one of 13, seven commands; 48 bytes
  // are 24 registers, so chunk 1 starts at 3024.
  EXPECT_EQ(7u, connection->Written().size());  // 48 bytes per write chunk
  EXPECT_EQ(3024, FeedbackFrames(connection->Written().at(1)).at(0).address);
  std::vector<char> back(301, 0);
  ASSERT_EQ(0, ZEL_eReadAddressByteArray(handle, 3000, 301, back.data(), &failedAddress));
  EXPECT_EQ(bytes, back);
  // A negative count is refused with ZELE_INVALID_VALUE.
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_eReadAddressByteArray(handle, 3000, -1, back.data(), &failedAddress));
}

// 49 characters plus a terminator are 50 bytes, 25 registers, one command of 8 + 4 + 50 = 62
// bytes; the last character sits at data offset 48 (command byte 60) and the terminator at 49.
TEST_F(RegistersTest, StringsOf49AreAcceptedAnd50AreRefusedUnsent) {
  std::string fortyNine(49, 'x');
  ASSERT_EQ(0, ZEL_eWriteAddressString(handle, 60500, fortyNine.c_str()));
  auto written = connection->Written();
  ASSERT_EQ(1u, written.size());
  ASSERT_EQ(8u + 4 + 50, written[0].size());
  EXPECT_EQ(25, FeedbackFrames(written[0]).at(0).count);
  EXPECT_EQ('x', written[0][12 + 48]);
  EXPECT_EQ(0, written[0][12 + 49]);

  std::string fifty(50, 'y');
  // 50 characters leave no room for the terminator: ZELE_INVALID_LENGTH, and the written count
  // stays at 1, so nothing was sent.
  EXPECT_EQ(ZELE_INVALID_LENGTH, ZEL_eWriteAddressString(handle, 60500, fifty.c_str()));
  EXPECT_EQ(1u, connection->Written().size());

  // Filled with 'Q' beforehand so the equality below proves the read itself wrote the terminator.
  char text[50];
  memset(text, 'Q', sizeof(text));
  ASSERT_EQ(0, ZEL_eReadAddressString(handle, 60500, text));
  EXPECT_EQ(fortyNine, std::string(text));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_eReadAddressString(handle, 60500, nullptr));
}

// The string is written as its characters and a 0, then 0xFF up to data byte 48, with byte 49 a 0
// again; the read stops at the first 0 and returns "abc".
TEST_F(RegistersTest, ShortStringIsTerminatedAndFilled) {
  ASSERT_EQ(0, ZEL_eWriteAddressString(handle, 60500, "abc"));
  Bytes command = connection->Written().at(0);
  Bytes data(command.begin() + 12, command.end());
  ASSERT_EQ(50u, data.size());
  EXPECT_EQ(Bytes({'a', 'b', 'c', 0, 0xFF}), Bytes(data.begin(), data.begin() + 5));
  EXPECT_EQ(0xFF, data[48]);
  EXPECT_EQ(0, data[49]);
  char text[50];
  ASSERT_EQ(0, ZEL_eReadAddressString(handle, 60500, text));
  EXPECT_STREQ("abc", text);
}

// -2.5 as an IEEE-754 float32 is 0xC0200000, and the register at 7000 holds 0xC020, so the high
// word goes to the lower address.
TEST_F(RegistersTest, SingleValuesAndTheirTypeChecks) {
  ASSERT_EQ(0, ZEL_eWriteAddress(handle, 7000, ZEL_FLOAT32, -2.5));
  double value = 0;
  ASSERT_EQ(0, ZEL_eReadAddress(handle, 7000, ZEL_FLOAT32, &value));
  EXPECT_EQ(-2.5, value);
  EXPECT_EQ(0xC020, connection->GetRegister(7000));

  // STRING and BYTE are refused by the single-value calls with ZELE_NOT_STRING_TYPE; UINT64 and
  // the type number 17 give ZELE_UNKNOWN_DATA_TYPE; a handle never registered gives
  // ZELE_INVALID_HANDLE.
  EXPECT_EQ(ZELE_NOT_STRING_TYPE, ZEL_eReadAddress(handle, 7000, ZEL_STRING, &value));
  EXPECT_EQ(ZELE_NOT_STRING_TYPE, ZEL_eWriteAddress(handle, 7000, ZEL_BYTE, 1));
  EXPECT_EQ(ZELE_UNKNOWN_DATA_TYPE, ZEL_eReadAddress(handle, 7000, ZEL_UINT64, &value));
  EXPECT_EQ(ZELE_UNKNOWN_DATA_TYPE, ZEL_eReadAddress(handle, 7000, 17, &value));
  EXPECT_EQ(ZELE_INVALID_HANDLE, ZEL_eReadAddress(handle + 1000, 7000, ZEL_UINT16, &value));
}

TEST_F(RegistersTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  int addresses[2] = {100, 200};
  int types[2] = {0, 0};
  int directions[2] = {0, 0};
  int counts[2] = {1, 1};
  double values[2] = {0, 0};
  // Null values comes before the (invalid) handle.
  EXPECT_EQ(ZELE_NULL_POINTER,
            ZEL_eAddresses(99999, 2, addresses, types, directions, counts, nullptr, &failedAddress));
  // Each call has one bad argument: null failedAddress, zero frames, a direction of 2, a type of
  // 5, a raw read of length 0, a raw write from null; the final check shows none of them sent
  // anything.
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_eAddresses(handle, 2, addresses, types, directions, counts, values, nullptr));
  EXPECT_EQ(ZELE_INVALID_VALUE,
            ZEL_eAddresses(handle, 0, addresses, types, directions, counts, values, &failedAddress));
  int badDirections[2] = {0, 2};
  EXPECT_EQ(ZELE_INVALID_DIRECTION,
            ZEL_eAddresses(handle, 2, addresses, types, badDirections, counts, values, &failedAddress));
  int badTypes[2] = {0, 5};
  EXPECT_EQ(ZELE_UNKNOWN_DATA_TYPE,
            ZEL_eAddresses(handle, 2, addresses, badTypes, directions, counts, values, &failedAddress));
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_ReadRaw(handle, reinterpret_cast<unsigned char*>(values), 0));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_WriteRaw(handle, nullptr, 4));
  EXPECT_TRUE(connection->Written().empty());
}

// Counts of 0 are refused with ZELE_INVALID_NUM_VALUES under mode 1 and succeed under mode 2, in
// both cases sending nothing; zero frames are refused with ZELE_INVALID_VALUE in either mode.
TEST_F(RegistersTest, ZeroLengthModes) {
  int addresses[2] = {100, 200};
  int types[2] = {0, 0};
  int directions[2] = {0, 0};
  int counts[2] = {0, 0};
  double values[2] = {0, 0};
  for (int mode : {1, 2}) {
    LibraryConfigurations::GetInstance()->Update(ZEL_ZERO_LENGTH_ARRAY_MODE, mode);
    EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_eReadAddresses(handle, 0, addresses, types, values, &failedAddress)) << mode;
    EXPECT_EQ(mode == 2 ? 0 : ZELE_INVALID_NUM_VALUES,
              ZEL_eAddresses(handle, 2, addresses, types, directions, counts, values, &failedAddress))
        << mode;
    EXPECT_EQ(mode == 2 ? 0 : ZELE_INVALID_NUM_VALUES,
              ZEL_eReadAddressArray(handle, 100, ZEL_UINT16, 0, values, &failedAddress))
        << mode;
  }
  EXPECT_TRUE(connection->Written().empty());
}

// Three reads of adjacent registers 100–102 condense into one frame of count 3, and the write of
// 44 to 300 is a second frame: two frames in a single command.
TEST_F(RegistersTest, MixedFramesCondenseAndReadBack) {
  connection->SetRegister(100, 1);
  connection->SetRegister(101, 2);
  connection->SetRegister(102, 3);
  int addresses[4] = {100, 101, 102, 300};
  int types[4] = {0, 0, 0, 0};
  int directions[4] = {0, 0, 0, 1};
  int counts[4] = {1, 1, 1, 1};
  double values[4] = {0, 0, 0, 44};
  ASSERT_EQ(0, ZEL_eAddresses(handle, 4, addresses, types, directions, counts, values, &failedAddress));
  EXPECT_EQ(1, values[0]);
  EXPECT_EQ(3, values[2]);
  EXPECT_EQ(44, connection->GetRegister(300));
  auto frames = FeedbackFrames(connection->Written().at(0));
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(3, frames[0].count);
  // The caller's counts are untouched by condensing.
  EXPECT_EQ(1, counts[0]);
  EXPECT_EQ(1, counts[1]);
}

// The two UINT16 words go to 400 and 401 in order; the UINT32 read joins them high word first into
// 0x01020304, and the as-is byte read and the frame-based read both return the bytes 1, 2, 3, 4 in
// that same order.
TEST_F(RegistersTest, InternalTypedEntriesKeepValueOrder) {
  uint16_t words[2] = {0x0102, 0x0304};
  ASSERT_EQ(0, ZEL_WriteUINT16(handle, 400, 2, words));
  EXPECT_EQ(0x0102, connection->GetRegister(400));
  EXPECT_EQ(0x0304, connection->GetRegister(401));
  uint32_t longs[2] = {0};
  ASSERT_EQ(0, ZEL_ReadUINT32(handle, 400, 1, longs));
  EXPECT_EQ(0x01020304u, longs[0]);
  double read[2] = {0, 0};
  ASSERT_EQ(0, ZEL_ReadValues(handle, 400, ZEL_UINT16, 2, read));
  EXPECT_EQ(0x0102, read[0]);
  EXPECT_EQ(0x0304, read[1]);
  // Zero values and the STRING type are refused by ZEL_ReadValues just as by the exported calls.
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_ReadValues(handle, 400, ZEL_UINT16, 0, read));
  EXPECT_EQ(ZELE_NOT_STRING_TYPE, ZEL_ReadValues(handle, 400, ZEL_STRING, 1, read));
  unsigned char bytes[4] = {0};
  ASSERT_EQ(0, ZEL_SingleOperationWithEndianness(handle, ZEL_READ, 400, 2, ZEL_ENDIAN_AS_IS, bytes));
  EXPECT_EQ(Bytes({1, 2, 3, 4}), Bytes(bytes, bytes + 4));
  int addresses[2] = {400, 401};
  int registerCounts[2] = {1, 1};
  ASSERT_EQ(0, ZEL_FrameBasedReadBytes(PlatformFactory::GetPlatform()->GetDeviceFactory()->GetDevice(handle), 2,
                                       addresses, registerCounts, bytes));
  EXPECT_EQ(Bytes({1, 2, 3, 4}), Bytes(bytes, bytes + 4));
}

// Twenty UINT32 reads, each one frame of 2 registers at addresses 1000, 1002, and so on.
TEST(AddressesToMBFBTest, Cases) {
  std::vector<int> addresses(20), types(20, ZEL_UINT32), directions(20, 0), counts(20, 1);
  std::vector<double> values(20, 0);
  for (int i = 0; i < 20; ++i) {
    addresses[static_cast<size_t>(i)] = 1000 + 2 * i;
  }
  unsigned char command[256];
  int numFrames = 20;
  // 11 bytes cannot hold even the header and one frame, so ZELE_MAX_BYTES_TOO_SMALL.
  EXPECT_EQ(ZELE_MAX_BYTES_TOO_SMALL, ZEL_AddressesToMBFB(11, addresses.data(), types.data(), directions.data(),
                                                          counts.data(), values.data(), &numFrames, command));
  // At 62 bytes only 13 frames fit and numFrames is written back as 13; the header's length field
  // is 54 (unit, function and 13 frames of 4 bytes), and the first frame reads 2 registers at
  // 0x03E8, address 1000.
  EXPECT_EQ(ZELE_FRAMES_OMITTED, ZEL_AddressesToMBFB(62, addresses.data(), types.data(), directions.data(),
                                                     counts.data(), values.data(), &numFrames, command));
  EXPECT_EQ(13, numFrames);
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 54, 1, 76, 0, 0x03, 0xE8, 2}), Bytes(command, command + 12));

  numFrames = 20;
  EXPECT_EQ(ZELE_FRAMES_OMITTED, ZEL_AddressesToMBFB(0, addresses.data(), types.data(), directions.data(),
                                                     counts.data(), values.data(), &numFrames, command));
  EXPECT_EQ(13, numFrames);  // 0 means 62

  // A first frame too large for the packet: nothing is written.
  int bigCount = 40;
  // 40 UINT32 values are 80 registers, more than one 62-byte packet holds; the 0xAB fill at bytes
  // 0 and 62 shows nothing was written.
  std::vector<double> bigValues(40, 1);
  memset(command, 0xAB, sizeof(command));
  numFrames = 1;
  EXPECT_EQ(ZELE_PACKET_SIZE_TOO_LARGE, ZEL_AddressesToMBFB(62, addresses.data(), types.data(), directions.data(),
                                                            &bigCount, bigValues.data(), &numFrames, command));
  EXPECT_EQ(0xAB, command[0]);
  EXPECT_EQ(0xAB, command[62]);

  // Zero frames gives ZELE_INVALID_VALUE, and a null numFrames gives ZELE_NULL_POINTER.
  numFrames = 0;
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_AddressesToMBFB(62, addresses.data(), types.data(), directions.data(),
                                                    counts.data(), values.data(), &numFrames, command));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_AddressesToMBFB(62, addresses.data(), types.data(), directions.data(),
                                                   counts.data(), values.data(), nullptr, command));
}

// The response length field 10 covers unit, function and 8 data bytes: bytes 1, 2, 3 and a 0xEE
// pad to an even count for the BYTE frame, then 0x3FC00000, 1.5 as float32; the write frame takes
// no response bytes and its value 9 in values[3] is left as it was.
TEST(UpdateValuesTest, DecodesAndRefusesOtherFunctions) {
  int types[3] = {ZEL_BYTE, ZEL_UINT16, ZEL_FLOAT32};
  int directions[3] = {0, 1, 0};
  int counts[3] = {3, 1, 1};
  double values[5] = {0, 0, 0, 9, 0};
  // BYTE x3 (4 bytes with the pad), the write contributes nothing, FLOAT32.
  const unsigned char response[] = {0, 1, 0, 0, 0, 10, 1, 76, 1, 2, 3, 0xEE, 0x3F, 0xC0, 0, 0};
  ASSERT_EQ(0, ZEL_UpdateValues(response, types, directions, counts, 3, values));
  EXPECT_EQ(1, values[0]);
  EXPECT_EQ(3, values[2]);
  EXPECT_EQ(9, values[3]);
  EXPECT_EQ(1.5, values[4]);

  unsigned char wrong[16];
  memcpy(wrong, response, sizeof(wrong));
  // Changing the function byte gives ZELE_INVALID_FUNCTION.
  wrong[7] = 3;
  EXPECT_EQ(ZELE_INVALID_FUNCTION, ZEL_UpdateValues(wrong, types, directions, counts, 3, values));
  // A length field shorter than the frames: refused, not read past.
  memcpy(wrong, response, sizeof(wrong));
  // A length of 6 leaves 4 data bytes for frames needing 8, so the response is refused with
  // ZELE_INVALID_INDEX instead of being read past.
  wrong[5] = 6;
  EXPECT_EQ(ZELE_INVALID_INDEX, ZEL_UpdateValues(wrong, types, directions, counts, 3, values));
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_UpdateValues(response, types, directions, counts, 0, values));
}

TEST_F(RegistersTest, MBFBCommRoundTrip) {
  connection->SetRegister(1000, 0x0A0B);
  // A read of 1000 x1 and a write of 0x1234 to 2000; the length field 12 is unit and function plus
  // 4 + 6 frame bytes.
  unsigned char packet[64] = {0, 0, 0, 0, 0, 12, 1, 76, 0, 0x03, 0xE8, 1, 1, 0x07, 0xD0, 1, 0x12, 0x34};
  ASSERT_EQ(0, ZEL_MBFBComm(handle, 1, packet, &failedAddress));
  // The reply replaces the packet: length 4 (unit, function, one register), then 0x0A0B read from
  // 1000.
  EXPECT_EQ(Bytes({0, 0, 0, 4, 1, 76, 0x0A, 0x0B}), Bytes(packet + 2, packet + 10));
  EXPECT_EQ(0x1234, connection->GetRegister(2000));

  // The length field 0x0100, 256, is larger than a packet, so the call refuses it with
  // ZELE_PACKET_SIZE_TOO_LARGE.
  unsigned char tooLong[64] = {0, 0, 0, 0, 0x01, 0x00, 1, 76};
  EXPECT_EQ(ZELE_PACKET_SIZE_TOO_LARGE, ZEL_MBFBComm(handle, 1, tooLong, &failedAddress));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_MBFBComm(handle, 1, packet, nullptr));
}

// Raw bytes reach the connection as given and a queued reply comes back as given; with no reply
// queued the read gets ZELE_NO_RESPONSE.
TEST_F(RegistersTest, RawAccessUsesTheConnectionDirectly) {
  const unsigned char out[4] = {9, 8, 7, 6};
  ASSERT_EQ(0, ZEL_WriteRaw(handle, out, 4));
  EXPECT_EQ(Bytes({9, 8, 7, 6}), connection->Written().at(0));
  connection->QueueReply({1, 2, 3});
  unsigned char in[3] = {0};
  ASSERT_EQ(0, ZEL_ReadRaw(handle, in, 3));
  EXPECT_EQ(Bytes({1, 2, 3}), Bytes(in, in + 3));
  EXPECT_EQ(ZELE_NO_RESPONSE, ZEL_ReadRaw(handle, in, 3));
}

// Eight threads each read their own register 200 times; a reply that belongs to another thread
// shows up as a wrong value, and SawInterleaving reports commands that overlapped on the
// connection.
TEST_F(RegistersTest, ConcurrentCallersGetTheirOwnRepliesWithoutInterleaving) {
  for (int t = 0; t < 8; ++t) {
    connection->SetRegister(100 + t, static_cast<uint16_t>(1000 + t));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t]() {
      for (int i = 0; i < 200; ++i) {
        double value = 0;
        if (ZEL_eReadAddress(handle, 100 + t, ZEL_UINT16, &value) != 0 || value != 1000 + t) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(0, wrong.load());
  EXPECT_FALSE(connection->SawInterleaving());
}

// Readers loop until the handle is closed under them; any code other than success or
// ZELE_INVALID_HANDLE counts as unexpected, and joining every thread shows none hung.
TEST_F(RegistersTest, CloseAllDuringTrafficNeitherCrashesNorHangs) {
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&]() {
      while (!stop.load()) {
        double value = 0;
        int code = ZEL_eReadAddress(handle, 100, ZEL_UINT16, &value);
        if (code != 0 && code != ZELE_INVALID_HANDLE) {
          ++unexpected;
        }
        if (code == ZELE_INVALID_HANDLE) {
          break;
        }
      }
    });
  }
  // Gives the reader threads a chance to start before the handles are closed.
  std::this_thread::yield();
  EXPECT_EQ(0, ZEL_CloseAll());
  stop = true;
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(0, unexpected.load());
}

// The demo device answers reads with 0 (the prefilled 5, 7 and string buffer are all overwritten)
// and accepts writes; once the handle is closed it is refused with ZELE_INVALID_HANDLE.
TEST(DemoDeviceTest, ExportedFunctionsEndToEnd) {
  int handle = 0;
  ASSERT_EQ(0, ZEL_Open(ZEL_dtANY, ZEL_ctANY, "ZEL_DEMO_MODE", &handle));
  double value = 5;
  EXPECT_EQ(0, ZEL_eReadAddress(handle, 60028, ZEL_UINT32, &value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(0, ZEL_eWriteAddress(handle, 1000, ZEL_FLOAT32, 2.5));
  std::vector<double> values(300, 7);
  int failedAddress = -1;
  EXPECT_EQ(0, ZEL_eReadAddressArray(handle, 1000, ZEL_UINT16, 300, values.data(), &failedAddress));
  EXPECT_EQ(0, values[299]);
  char text[50];
  EXPECT_EQ(0, ZEL_eReadAddressString(handle, 60500, text));
  EXPECT_STREQ("", text);
  unsigned char packet[64] = {0, 0, 0, 0, 0, 6, 1, 76, 0, 0x03, 0xE8, 1};
  EXPECT_EQ(0, ZEL_MBFBComm(handle, 1, packet, &failedAddress));
  EXPECT_EQ(0, ZEL_Close(handle));
  EXPECT_EQ(ZELE_INVALID_HANDLE, ZEL_eReadAddress(handle, 60028, ZEL_UINT32, &value));
}

// DAC0 resolves to register 1000 as a FLOAT32, so 1.5 is stored as the high word 0x3FC0; 70000
// does not fit 16 bits and only reads back whole because TEST_UINT32 spans two registers.
TEST_F(RegistersTest, NamesResolveThroughTheConstantsFile) {
  ASSERT_EQ(0, ZEL_eWriteName(handle, "DAC0", 1.5));
  EXPECT_EQ(0x3FC0, connection->GetRegister(1000));
  double value = 0;
  ASSERT_EQ(0, ZEL_eReadName(handle, "DAC0", &value));
  EXPECT_EQ(1.5, value);

  const char* names[] = {"TEST_UINT32", "TEST_FLOAT32"};
  const double written[] = {70000, -0.25};
  ASSERT_EQ(0, ZEL_eWriteNames(handle, 2, names, written, &failedAddress));
  double read[2] = {0, 0};
  ASSERT_EQ(0, ZEL_eReadNames(handle, 2, names, read, &failedAddress));
  EXPECT_EQ(70000, read[0]);
  EXPECT_EQ(-0.25, read[1]);

  const int directions[] = {ZEL_WRITE, ZEL_READ};
  const int counts[] = {1, 1};
  double mixed[] = {123, 0};
  // The first name is written with 123 and the second read, returning the -0.25 stored just above.
  ASSERT_EQ(0, ZEL_eNames(handle, 2, names, directions, counts, mixed, &failedAddress));
  EXPECT_EQ(-0.25, mixed[1]);

  ASSERT_EQ(0, ZEL_eWriteNameString(handle, "DEVICE_NAME_DEFAULT", "bench rig 7"));
  char text[50];
  ASSERT_EQ(0, ZEL_eReadNameString(handle, "DEVICE_NAME_DEFAULT", text));
  EXPECT_STREQ("bench rig 7", text);

  // Name errors come from the register map, before anything is sent.
  size_t sent = connection->Written().size();
  EXPECT_EQ(ZELE_NOT_STRING_TYPE, ZEL_eReadNameString(handle, "TEST_FLOAT32", text));
  EXPECT_EQ(ZELE_NOT_STRING_TYPE, ZEL_eWriteNameString(handle, "TEST_FLOAT32", "x"));
  EXPECT_EQ(ZELE_INVALID_NAME, ZEL_eReadName(handle, "NO_SUCH_REGISTER", &value));
  EXPECT_EQ(ZELE_INVALID_NAME, ZEL_eWriteName(handle, "NO_SUCH_REGISTER", 1));
  EXPECT_EQ(sent, connection->Written().size());
}
