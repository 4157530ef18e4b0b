/*
 * Exercises the public register converters and the IP and MAC text helpers. The byte-array
 * converters treat data as consecutive 16-bit registers in big-endian order. The start argument
 * counts registers, so register r begins at byte 2r and a 32-bit value spans two registers.
 * Writing is checked against a sentinel-filled buffer, every type is round-tripped, and the text
 * helpers are checked for zero-filled output, accepted and refused spellings, and whether a failed
 * parse touches its output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Conversions, ByteArraysAreBigEndianRegistersFromStartRegister) {
  const Bytes source = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0xFF, 0xFE};
  uint32_t u32[2];
  // Start register 1 skips two bytes, so u32[0] comes from bytes 2..5 and u32[1] from bytes 6..9
  // (9A BC FF FF), crossing registers with no realignment.
  ZEL_ByteArrayToUINT32(source.data(), 1, 2, u32);
  EXPECT_EQ(0x12345678u, u32[0]);
  EXPECT_EQ(0x9ABCFFFFu, u32[1]);

  uint16_t u16[3];
  ZEL_ByteArrayToUINT16(source.data(), 1, 3, u16);
  EXPECT_EQ(0x1234, u16[0]);
  EXPECT_EQ(0x5678, u16[1]);
  EXPECT_EQ(0x9ABC, u16[2]);

  int32_t i32;
  // Register 4 starts at byte 8, and FF FF FF FE read as a two's-complement 32-bit value is -2.
  ZEL_ByteArrayToINT32(source.data(), 4, 1, &i32);
  EXPECT_EQ(-2, i32);

  const Bytes one = {0x3F, 0x80, 0x00, 0x00};
  float f;
  // 3F 80 00 00 is the IEEE 754 single-precision bit pattern of 1.0, so the bytes are
  // reinterpreted rather than converted from an integer.
  ZEL_ByteArrayToFLOAT32(one.data(), 0, 1, &f);
  EXPECT_EQ(1.0f, f);
}

TEST(Conversions, ValuesToByteArraysWriteOnlyTheirSpan) {
  struct Case {
    const char* name;
    std::function<void(unsigned char*)> write;
    Bytes expected;
  };
  const Case cases[] = {
      {"float 1.0 at register 1",
       [](unsigned char* b) {
         float v = 1.0f;
         ZEL_FLOAT32ToByteArray(&v, 1, 1, b);
       },
       {0xAA, 0xAA, 0x3F, 0x80, 0x00, 0x00, 0xAA, 0xAA}},
      {"int32 -2",
       [](unsigned char* b) {
         int32_t v = -2;
         ZEL_INT32ToByteArray(&v, 0, 1, b);
       },
       {0xFF, 0xFF, 0xFF, 0xFE, 0xAA, 0xAA, 0xAA, 0xAA}},
      {"two uint16 at register 2",
       [](unsigned char* b) {
         uint16_t v[2] = {0x0102, 0xA0B0};
         ZEL_UINT16ToByteArray(v, 2, 2, b);
       },
       {0xAA, 0xAA, 0xAA, 0xAA, 0x01, 0x02, 0xA0, 0xB0}},
      {"uint32",
       [](unsigned char* b) {
         uint32_t v = 0x12345678;
         ZEL_UINT32ToByteArray(&v, 2, 1, b);
       },
       {0xAA, 0xAA, 0xAA, 0xAA, 0x12, 0x34, 0x56, 0x78}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any byte the writer touches outside its register span breaks the 0xAA sentinel and shows up
    // as a mismatch.
    Bytes buffer(8, 0xAA);
    c.write(buffer.data());
    EXPECT_EQ(c.expected, buffer);
  }
}

TEST(Conversions, EveryTypeRoundTrips) {
  unsigned char buffer[16];
  const uint16_t u16[] = {0, 1, 0x8000, 0xFFFF};
  uint16_t u16Back[4];
  ZEL_UINT16ToByteArray(u16, 0, 4, buffer);
  ZEL_ByteArrayToUINT16(buffer, 0, 4, u16Back);
  EXPECT_EQ(0, memcmp(u16, u16Back, sizeof(u16)));

  const uint32_t u32[] = {0, 1, 0x80000000u, 0xFFFFFFFFu};
  uint32_t u32Back[4];
  ZEL_UINT32ToByteArray(u32, 0, 4, buffer);
  ZEL_ByteArrayToUINT32(buffer, 0, 4, u32Back);
  EXPECT_EQ(0, memcmp(u32, u32Back, sizeof(u32)));

  const int32_t i32[] = {0, -1, INT32_MIN, INT32_MAX};
  int32_t i32Back[4];
  ZEL_INT32ToByteArray(i32, 0, 4, buffer);
  ZEL_ByteArrayToINT32(buffer, 0, 4, i32Back);
  EXPECT_EQ(0, memcmp(i32, i32Back, sizeof(i32)));

  // 3.4e38 is near the largest finite float and 1e-45 becomes the smallest subnormal; memcmp
  // compares bit patterns, so both ends of the range must survive exactly.
  const float f32[] = {0.0f, -1.5f, 3.4e38f, 1e-45f};
  float f32Back[4];
  ZEL_FLOAT32ToByteArray(f32, 0, 4, buffer);
  ZEL_ByteArrayToFLOAT32(buffer, 0, 4, f32Back);
  EXPECT_EQ(0, memcmp(f32, f32Back, sizeof(f32)));
}

TEST(Conversions, IPTexts) {
  char text[16];
  // The 'x' prefill exposes any byte the formatter leaves unwritten, and the loop below requires
  // everything after the text to be zero.
  memset(text, 'x', sizeof(text));
  // Each byte becomes one dotted part, highest first: C0 A8 01 02 gives 192.168.1.2.
  ASSERT_EQ(0, ZEL_NumberToIP(0xC0A80102u, text));
  EXPECT_STREQ("192.168.1.2", text);
  for (size_t i = strlen("192.168.1.2"); i < sizeof(text); ++i)
    EXPECT_EQ(0, text[i]) << i;
  ASSERT_EQ(0, ZEL_NumberToIP(0xFFFFFFFFu, text));
  EXPECT_STREQ("255.255.255.255", text);
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_NumberToIP(1, nullptr));

  struct Case {
    const char* text;
    int code;
    unsigned int number;
  };
  // A hexadecimal part and a two-part form are accepted, the last part filling the low three bytes
  // ("0x7f.1" gives 0x7F000001). Each refusal returns ZELE_INVALID_IP and overwrites the 12345
  // sentinel with 0xFFFFFFFF.
  const Case cases[] = {
      {"192.168.1.2", 0, 0xC0A80102u},
      {"127.0.0.2", 0, 0x7F000002u},
      {"255.255.255.255", 0, 0xFFFFFFFFu},
      {"0.0.0.0", 0, 0u},
      {"0x7f.1", 0, 0x7F000001u},
      {"999.1.1.1", ZELE_INVALID_IP, 0xFFFFFFFFu},
      {"not an ip", ZELE_INVALID_IP, 0xFFFFFFFFu},
      {"", ZELE_INVALID_IP, 0xFFFFFFFFu},
      {"1.2.3.4x", ZELE_INVALID_IP, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned int number = 12345;
    EXPECT_EQ(c.code, ZEL_IPToNumber(c.text, &number));
    EXPECT_EQ(c.number, number);
  }
  unsigned int number;
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_IPToNumber(nullptr, &number));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_IPToNumber("1.2.3.4", nullptr));
}

TEST(Conversions, MACTexts) {
  char text[18];
  memset(text, 'x', sizeof(text));
  ASSERT_EQ(0, ZEL_NumberToMAC(0xFFFF0123456789ABull, text));  // bits 48..63 ignored
  // Each of the six low bytes is printed as two uppercase hex digits joined by colons, 17
  // characters plus the terminator.
  EXPECT_STREQ("01:23:45:67:89:AB", text);
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_NumberToMAC(1, nullptr));

  struct Case {
    const char* text;
    int code;
    unsigned long long number;
  };
  const unsigned long long untouched = 0xDEADull;
  // Only exactly six colon-separated groups of one or two hex digits, in either case, are
  // accepted. Any other spelling returns ZELE_INVALID_VALUE and leaves the output untouched.
  const Case cases[] = {
      {"00:11:22:33:44:55", 0, 0x001122334455ull},
      {"0:1:2:3:4:5", 0, 0x000102030405ull},
      {"aB:cd:EF:01:23:45", 0, 0xABCDEF012345ull},
      {"00:11:22:33:44:55 ", ZELE_INVALID_VALUE, untouched},
      {" 00:11:22:33:44:55", ZELE_INVALID_VALUE, untouched},
      {"00:11:22:33:44", ZELE_INVALID_VALUE, untouched},
      {"00:11:22:33:44:55:66", ZELE_INVALID_VALUE, untouched},
      {"000:11:22:33:44:55", ZELE_INVALID_VALUE, untouched},
      {"0x0:11:22:33:44:55", ZELE_INVALID_VALUE, untouched},
      {"-1:11:22:33:44:55", ZELE_INVALID_VALUE, untouched},
      {"+1:11:22:33:44:55", ZELE_INVALID_VALUE, untouched},
      {"00-11-22-33-44-55", ZELE_INVALID_VALUE, untouched},
      {"gg:11:22:33:44:55", ZELE_INVALID_VALUE, untouched},
      {"", ZELE_INVALID_VALUE, untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned long long number = untouched;
    EXPECT_EQ(c.code, ZEL_MACToNumber(c.text, &number));
    EXPECT_EQ(c.number, number);
  }
  unsigned long long number;
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_MACToNumber(nullptr, &number));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_MACToNumber("00:11:22:33:44:55", nullptr));

  // Every number the formatter writes parses back to itself.
  for (unsigned long long value : {0ull, 0xFFFFFFFFFFFFull, 0x0A0B0C0D0E0Full}) {
    ASSERT_EQ(0, ZEL_NumberToMAC(value, text));
    ASSERT_EQ(0, ZEL_MACToNumber(text, &number));
    EXPECT_EQ(value, number);
  }
}

}  // namespace
