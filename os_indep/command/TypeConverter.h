#ifndef ZEL_OS_INDEP_COMMAND_TYPECONVERTER_H
#define ZEL_OS_INDEP_COMMAND_TYPECONVERTER_H

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "include/ZelmarkDaq.h"

// Register data types: sizes, API doubles to big-endian register bytes, and
// the small conversions shared across the library.
//
// UINT64 is handled as what it is on the device: 4 registers, 8 bytes per
// value, written and read as an unsigned 64-bit big-endian number, so sizing,
// writing and read decoding agree.
class TypeConverter {
 public:
  static int TypeToNumRegs(int type);
  static int TypeToNumBytes(int type);
  // TypeToNumBytes for a known type, 0 for an unknown one: for loops over
  // many frames, which must not pay a call (or a throw) per frame.
  static constexpr int ValueBytesOrZero(int type) noexcept {
    switch (type) {
      case ZEL_STRING:
      case ZEL_BYTE:
        return 1;
      case ZEL_UINT16:
        return 2;
      case ZEL_UINT32:
      case ZEL_INT32:
      case ZEL_FLOAT32:
        return 4;
      case ZEL_UINT64:
        return 8;
      default:
        return 0;
    }
  }
  static int StuffToNumBytes(int direction, int type, int numValues);
  static int StuffToNumRegs(int direction, int type, int numValues);
  static int StuffToNumExtraBytes(int direction, int type, int numValues);
  static int ExtraByteIfNeeded(int numBytes) { return numBytes % 2; }
  static void ThrowIfNotEvenNumValues(int numValues);
  static void ThrowIfUnknownType(int type);
  static void ThrowIfNotString(int type);

  // Writes TypeToNumBytes(type) bytes to out; an unknown type throws 1267.
  static void APIDataValueToBytes(double value, int type, unsigned char* out);
  // The value of TypeToNumBytes(type) big-endian bytes; unknown types 1259.
  static double BytesToAPIDataValue(const unsigned char* bytes, int type);

  // True when text does not fit in maxLength characters.
  static bool ConvertStringToDoubleArray(const char* text, int maxLength, double* values);
  static void TranslateReadAPIBytesToBytes(const double* values, int offset, int count, unsigned char* out);
  static void TranslateWriteBytesToAPIBytes(const unsigned char* bytes, int offset, int count, double* values);

  static bool IsAPIStreamError(int code);
  static bool IsCommunicationError(int code);
  static bool CloseEnough(double a, double b, double tolerance);
  static double CalculateMillisecondsPerRead(double scanRate, double a, double b);
  static double CalculateTimeout(double milliseconds);
  static long long TimevalToMilliseconds(const struct timeval& tv);
  static void MillisecondsToTimeval(long long milliseconds, struct timeval* tv);
  static bool ConvertStringIPToNumber(const char* text, uint32_t* out);
  static uint32_t IPAddressWithEndianness(uint32_t ip);
  static std::string MakeFirmwareString(double version);
  static std::string GetSystemErrorString(int errorNumber);
  static void BitwiseTransposition_8x8(const unsigned char* in8, unsigned char* out8);
  static bool StringToInt(const char* text, int* out);
  static void DisplayChars(const unsigned char* bytes, const char* label, int numBytes);

  // Double to integer conversions that truncate toward zero and saturate
  // (NaN gives 0) instead of being undefined for out-of-range values.
  static int32_t SaturatingToInt32(double value);
  static int64_t SaturatingToInt64(double value);
  static uint64_t SaturatingToUInt64(double value);
};

#endif
