/*
 * Checks TypeConverter's conversions between API double values and big-endian register bytes for
 * each data type, and reads the bytes back through a StandardBuffer and a TransitionBuffer. It
 * also pins type and register sizes, the padding and terminator rules for STRING and BYTE runs,
 * and the conversion of strings into value arrays. Small helpers are covered too: firmware
 * strings, integer parsing, 8x8 bit transposition, error-code classes, timing and IPv4 addresses.
 * Each helper is called directly, and no state is shared between tests.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/StandardBuffer.h"
#include "os_indep/command/TransitionBuffer.h"
#include "os_indep/command/TypeConverter.h"
#include "support/ThrownCode.h"

namespace {

using zel::test::ThrownCode;

// The output is sized by TypeToNumBytes, so each case compares exactly the type's width.
std::vector<unsigned char> BytesOf(double value, int type) {
  std::vector<unsigned char> out(static_cast<size_t>(TypeConverter::TypeToNumBytes(type)));
  TypeConverter::APIDataValueToBytes(value, type, out.data());
  return out;
}

TEST(TypeConverterTest, ApiValuesBecomeBigEndianRegisterBytes) {
  struct Case {
    double value;
    int type;
    std::vector<unsigned char> bytes;
  };
  // Fractions are cut toward zero: 65535.9 gives FF FF, and -7.9 becomes -7, which is FF FF FF F9.
  // 65536 and -1 as UINT16 give 00 00 and FF FF, their low 16 bits. 2^32 + 2 as UINT64 splits into
  // 00 00 00 01 and 00 00 00 02. STRING and BYTE keep one byte: 65.7 gives 0x41 and 511 gives
  // 0xFF.
  const Case cases[] = {
      {-1.0, ZEL_INT32, {0xFF, 0xFF, 0xFF, 0xFF}},
      {65535.9, ZEL_UINT16, {0xFF, 0xFF}},
      {65536.0, ZEL_UINT16, {0x00, 0x00}},
      {-1.0, ZEL_UINT16, {0xFF, 0xFF}},
      {1.5, ZEL_FLOAT32, {0x3F, 0xC0, 0x00, 0x00}},
      {4294967295.0, ZEL_UINT32, {0xFF, 0xFF, 0xFF, 0xFF}},
      {-1.0, ZEL_UINT32, {0xFF, 0xFF, 0xFF, 0xFF}},
      {-7.9, ZEL_INT32, {0xFF, 0xFF, 0xFF, 0xF9}},
      {4294967296.0 + 2, ZEL_UINT64, {0, 0, 0, 1, 0, 0, 0, 2}},
      {65.7, ZEL_STRING, {0x41}},
      {511.0, ZEL_BYTE, {0xFF}},
      // Out-of-range and NaN inputs saturate instead of being undefined.
      {1e30, ZEL_INT32, {0x7F, 0xFF, 0xFF, 0xFF}},
      {NAN, ZEL_UINT16, {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " type " + std::to_string(c.type));
    EXPECT_EQ(c.bytes, BytesOf(c.value, c.type));
  }
  unsigned char out[8];
  // Type 5 is not a known type, and this converter reports it as 1267.
  EXPECT_EQ(1267, ThrownCode([&] { TypeConverter::APIDataValueToBytes(1.0, 5, out); }));
}

TEST(TypeConverterTest, EveryTypeRoundTripsThroughTheBuffers) {
  struct Case {
    int type;
    double value;
  };
  const Case cases[] = {{ZEL_UINT16, 0},
                        {ZEL_UINT16, 65535},
                        {ZEL_UINT32, 4294967295.0},
                        {ZEL_UINT32, 70000},
                        {ZEL_INT32, -2147483648.0},
                        {ZEL_INT32, 2147483647},
                        {ZEL_FLOAT32, -0.15625},
                        {ZEL_FLOAT32, 3.0e38},
                        {ZEL_UINT64, 9007199254740992.0},
                        {ZEL_STRING, 'z'},
                        {ZEL_BYTE, 255}};
  // All encodings are written back to back, 38 of the 64 bytes, and then read in the same order
  // through a TransitionBuffer over just the written length. Zero bytes remaining at the end shows
  // that each read took exactly its type's width.
  unsigned char packet[64] = {0};
  StandardBuffer command(packet, sizeof(packet));
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes = BytesOf(c.value, c.type);
    command.Write(bytes.data(), static_cast<int>(bytes.size()));
  }
  TransitionBuffer response(TransitionBuffer::READ_REVERSE, packet, command.GetInternalOffset());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    double decoded = 0;
    switch (c.type) {
      case ZEL_UINT16:
        decoded = response.ReadUnsignedShort();
        break;
      case ZEL_UINT32:
        decoded = response.ReadUnsignedInt();
        break;
      case ZEL_INT32:
        decoded = response.ReadInt();
        break;
      case ZEL_FLOAT32:
        decoded = response.ReadFloat();
        break;
      case ZEL_UINT64:
        decoded = static_cast<double>(response.ReadUnsignedLong());
        break;
      default:
        decoded = response.ReadByte();
        break;
    }
    // FLOAT32 holds only single precision, so the expected value is rounded to float first. The
    // UINT64 case, 2^53, is exactly representable as a double.
    double expected = c.type == ZEL_FLOAT32 ? static_cast<double>(static_cast<float>(c.value)) : c.value;
    EXPECT_EQ(expected, decoded);
    std::vector<unsigned char> bytes = BytesOf(c.value, c.type);
    // BytesToAPIDataValue must decode a fresh encoding to the same value the buffer read gave.
    EXPECT_EQ(decoded, TypeConverter::BytesToAPIDataValue(bytes.data(), c.type));
  }
  EXPECT_EQ(0, response.GetBytesRemaining());
}

TEST(TypeConverterTest, SizesAndStringStuffing) {
  struct Size {
    int type;
    int regs;  // 0: 1259
    int bytes;
  };
  // STRING and BYTE have a byte size of 1 but no register size, which throws 1259. Type 5 throws
  // for both.
  const Size sizes[] = {{ZEL_UINT16, 1, 2}, {ZEL_UINT32, 2, 4}, {ZEL_INT32, 2, 4}, {ZEL_FLOAT32, 2, 4},
                        {ZEL_UINT64, 4, 8}, {ZEL_STRING, 0, 1}, {ZEL_BYTE, 0, 1},  {5, 0, 0}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.type);
    if (s.regs) {
      EXPECT_EQ(s.regs, TypeConverter::TypeToNumRegs(s.type));
    } else {
      EXPECT_EQ(1259, ThrownCode([&] { TypeConverter::TypeToNumRegs(s.type); }));
    }
    if (s.bytes) {
      EXPECT_EQ(s.bytes, TypeConverter::TypeToNumBytes(s.type));
    } else {
      EXPECT_EQ(1259, ThrownCode([&] { TypeConverter::TypeToNumBytes(s.type); }));
    }
  }

  struct Stuff {
    int direction;
    int type;
    int numValues;
    int bytes;
    int extra;
  };
  // STRING writes add a terminating zero and then pad to whole registers: 5 characters plus 1 zero
  // is 6 bytes (1 extra), 4 plus 1 is 5, padded to 6 (2 extra), and 0 characters still take one
  // 2-byte register. STRING and BYTE reads only pad odd counts, and BYTE writes get no terminator.
  // Other types take count times width, with nothing extra.
  const Stuff stuffs[] = {
      {ZEL_WRITE, ZEL_STRING, 5, 6, 1}, {ZEL_WRITE, ZEL_STRING, 4, 6, 2}, {ZEL_WRITE, ZEL_STRING, 0, 2, 2},
      {ZEL_READ, ZEL_STRING, 5, 6, 1},  {ZEL_READ, ZEL_STRING, 4, 4, 0},  {ZEL_READ, ZEL_BYTE, 3, 4, 1},
      {ZEL_WRITE, ZEL_BYTE, 4, 4, 0},   {ZEL_READ, ZEL_UINT16, 3, 6, 0},  {ZEL_WRITE, ZEL_FLOAT32, 3, 12, 0},
      {ZEL_READ, ZEL_UINT64, 2, 16, 0},
  };
  for (const Stuff& s : stuffs) {
    SCOPED_TRACE(std::to_string(s.direction) + "/" + std::to_string(s.type) + "/" + std::to_string(s.numValues));
    EXPECT_EQ(s.bytes, TypeConverter::StuffToNumBytes(s.direction, s.type, s.numValues));
    EXPECT_EQ(s.bytes / 2, TypeConverter::StuffToNumRegs(s.direction, s.type, s.numValues));
    EXPECT_EQ(s.extra, TypeConverter::StuffToNumExtraBytes(s.direction, s.type, s.numValues));
  }
  // An unknown type throws 1259. A negative count, or 2^30 FLOAT32 values whose 4-byte total does
  // not fit an int, throws 1291.
  EXPECT_EQ(1259, ThrownCode([] { TypeConverter::StuffToNumBytes(ZEL_READ, 7, 2); }));
  EXPECT_EQ(1291, ThrownCode([] { TypeConverter::StuffToNumBytes(ZEL_READ, ZEL_UINT16, -1); }));
  EXPECT_EQ(1291, ThrownCode([] { TypeConverter::StuffToNumBytes(ZEL_READ, ZEL_FLOAT32, 1 << 30); }));
  EXPECT_EQ(1291, ThrownCode([] { TypeConverter::ThrowIfNotEvenNumValues(3); }));
  EXPECT_EQ(0, ThrownCode([] { TypeConverter::ThrowIfNotString(ZEL_STRING); }));
  EXPECT_EQ(1312, ThrownCode([] { TypeConverter::ThrowIfNotString(ZEL_BYTE); }));
  EXPECT_EQ(1312, ThrownCode([] { TypeConverter::ThrowIfNotString(ZEL_UINT64); }));
  // 97 is not a known type, and the unknown-type code 1259 comes ahead of the not-a-string code
  // 1312.
  EXPECT_EQ(1259, ThrownCode([] { TypeConverter::ThrowIfNotString(97); }));
  EXPECT_EQ(1259, ThrownCode([] { TypeConverter::ThrowIfUnknownType(-1); }));
}

TEST(TypeConverterTest, StringsToRegisterValues) {
  std::vector<double> values(49, -1);
  // Returns false when the string fits, storing 'H', 'i', a terminating 0 and then 255 in every
  // remaining slot up to index 48.
  EXPECT_FALSE(TypeConverter::ConvertStringToDoubleArray("Hi", 49, values.data()));
  EXPECT_EQ('H', values[0]);
  EXPECT_EQ('i', values[1]);
  EXPECT_EQ(0, values[2]);
  EXPECT_EQ(255, values[3]);
  EXPECT_EQ(255, values[48]);

  std::string exact(49, 'a');
  std::fill(values.begin(), values.end(), -1);
  EXPECT_FALSE(TypeConverter::ConvertStringToDoubleArray(exact.c_str(), 49, values.data()));
  EXPECT_EQ('a', values[48]) << "no terminator stored";
  std::string tooLong(50, 'a');
  // 50 characters do not fit in 49 slots, so the call returns true.
  EXPECT_TRUE(TypeConverter::ConvertStringToDoubleArray(tooLong.c_str(), 49, values.data()));

  const char high[] = "\xE9";
  EXPECT_FALSE(TypeConverter::ConvertStringToDoubleArray(high, 49, values.data()));
  EXPECT_EQ(0xE9, values[0]) << "characters are taken as unsigned";

  double api[] = {1, 255, 256, -1};
  unsigned char bytes[6] = {0};
  TypeConverter::TranslateReadAPIBytesToBytes(api, 2, 4, bytes);
  EXPECT_EQ(std::vector<unsigned char>({0, 0, 1, 255, 0, 255}), std::vector<unsigned char>(bytes, bytes + 6));
  double back[2];
  TypeConverter::TranslateWriteBytesToAPIBytes(bytes, 3, 2, back);
  EXPECT_EQ(-1, back[0]);
  EXPECT_EQ(0, back[1]);
}

TEST(TypeConverterTest, SmallConversions) {
  // Four decimals with rounding, so 1.999996 rounds up to 2.0000.
  EXPECT_EQ("1.0225", TypeConverter::MakeFirmwareString(1.0225));
  EXPECT_EQ("0.0000", TypeConverter::MakeFirmwareString(0));
  EXPECT_EQ("1.2000", TypeConverter::MakeFirmwareString(1.2));
  EXPECT_EQ("2.0000", TypeConverter::MakeFirmwareString(1.999996));

  int value = -1;
  EXPECT_TRUE(TypeConverter::StringToInt("007", &value));
  EXPECT_EQ(7, value);
  EXPECT_TRUE(TypeConverter::StringToInt("000", &value));
  EXPECT_EQ(0, value);
  EXPECT_TRUE(TypeConverter::StringToInt("-12", &value));
  EXPECT_EQ(-12, value);
  // Only an optional minus sign and digits are accepted. Trailing letters, overflow, an empty
  // string, a leading space, a plus sign and a decimal point all fail.
  for (const char* bad : {"12a", "99999999999", "", " 1", "+1", "1.0"}) {
    EXPECT_FALSE(TypeConverter::StringToInt(bad, &value)) << bad;
  }

  unsigned char in[8] = {0x80, 0, 0, 0, 0, 0, 0, 0x01};
  unsigned char out[8];
  // Bit 0x80 of byte 0 and bit 0x01 of byte 7 lie on the main diagonal of the 8x8 bit matrix, so
  // transposition keeps them in place and leaves every other bit zero.
  TypeConverter::BitwiseTransposition_8x8(in, out);
  EXPECT_EQ(0x80, out[0]);
  EXPECT_EQ(0x01, out[7]);
  for (int i = 1; i < 7; ++i) {
    EXPECT_EQ(0, out[i]);
  }
  unsigned char twice[8];
  const unsigned char pattern[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  TypeConverter::BitwiseTransposition_8x8(pattern, out);
  TypeConverter::BitwiseTransposition_8x8(out, twice);
  EXPECT_EQ(0, memcmp(pattern, twice, 8)) << "transposing twice is the identity";

  for (int code : {0, 2940, 2941, 2944}) {
    EXPECT_FALSE(TypeConverter::IsAPIStreamError(code)) << code;
  }
  EXPECT_TRUE(TypeConverter::IsAPIStreamError(2620));
  for (int code : {1233, 1261, 1262, 1263, 1264}) {
    EXPECT_TRUE(TypeConverter::IsCommunicationError(code)) << code;
  }
  EXPECT_FALSE(TypeConverter::IsCommunicationError(1279));
  // 1.0009 differs from 1.0 by 0.0009, within the 0.001 tolerance, while 1.002 differs by 0.002
  // and fails.
  EXPECT_TRUE(TypeConverter::CloseEnough(1.0, 1.0009, 0.001));
  EXPECT_FALSE(TypeConverter::CloseEnough(1.0, 1.002, 0.001));
  EXPECT_DOUBLE_EQ(25.0, TypeConverter::CalculateMillisecondsPerRead(100, 2, 5));
  EXPECT_DOUBLE_EQ(26000, TypeConverter::CalculateTimeout(1000));
  EXPECT_DOUBLE_EQ(100900, TypeConverter::CalculateTimeout(999));
  struct timeval tv;
  // 2345 ms splits into 2 whole seconds and 345000 microseconds, and it converts back unchanged.
  TypeConverter::MillisecondsToTimeval(2345, &tv);
  EXPECT_EQ(2, tv.tv_sec);
  EXPECT_EQ(345000, tv.tv_usec);
  EXPECT_EQ(2345, TypeConverter::TimevalToMilliseconds(tv));

  uint32_t ip = 0;
  EXPECT_TRUE(TypeConverter::ConvertStringIPToNumber("127.0.0.2", &ip));
  // The first octet, 127, lands in the lowest byte of the stored number, and
  // IPAddressWithEndianness reverses the four bytes to 0x7F000002. A string with only three octets
  // is rejected.
  EXPECT_EQ(0x0200007Fu, ip);
  EXPECT_EQ(0x7F000002u, TypeConverter::IPAddressWithEndianness(ip));
  EXPECT_FALSE(TypeConverter::ConvertStringIPToNumber("127.0.0", &ip));
  // Only checks that some text comes back for error 2, not what it says.
  EXPECT_FALSE(TypeConverter::GetSystemErrorString(2).empty());
}

}  // namespace
