/*
 * Converts between the API's double values and big-endian register bytes for each data type, and
 * sizes values in bytes and 16-bit registers. It also supplies small helpers for timing, IPv4
 * addresses, firmware text and error codes. StuffToNumBytes builds on TypeToNumBytes and
 * StuffToNumExtraBytes, so one-byte types are padded out to whole registers, and unknown types or
 * bad counts throw an int error code. Writing a value first saturates the double into an integer
 * range, then keeps the low bytes the type needs and stores them most significant first; reading
 * reverses this. The methods are static and share no state.
 */
#include "os_indep/command/TypeConverter.h"

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/ZelmarkDaq.h"
#include "os_indep/util/Endian.h"

namespace {

// Writes the low numBytes bytes of value, most significant first: 0x1234 with 2 gives 0x12 0x34,
// and higher bytes are dropped.
void PutBigEndian(uint64_t value, int numBytes, unsigned char* out) {
  for (int i = numBytes - 1; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

// Reverses PutBigEndian for up to 8 bytes: 0x12 0x34 gives 0x1234.
uint64_t GetBigEndian(const unsigned char* bytes, int numBytes) {
  uint64_t value = 0;
  for (int i = 0; i < numBytes; ++i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

}  // namespace

// Anything at or above 2^31-1 becomes INT32_MAX and anything at or below -2^31 becomes INT32_MIN;
// between them the cast truncates, so -3.7 gives -3.
int32_t TypeConverter::SaturatingToInt32(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= 2147483647.0) {
    return INT32_MAX;
  }
  if (value <= -2147483648.0) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

int64_t TypeConverter::SaturatingToInt64(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  // The literal rounds to 2^63 as a double, so every value an int64 cannot hold is caught here
  // before the cast.
  if (value >= 9223372036854775807.0) {
    return INT64_MAX;
  }
  if (value <= -9223372036854775808.0) {
    return INT64_MIN;
  }
  return static_cast<int64_t>(value);
}

// Zero, negatives and NaN give 0; the literal rounds to 2^64, so the cast below only sees values
// that fit.
uint64_t TypeConverter::SaturatingToUInt64(double value) {
  if (std::isnan(value) || value <= 0.0) {
    return 0;
  }
  if (value >= 18446744073709551615.0) {
    return UINT64_MAX;
  }
  return static_cast<uint64_t>(value);
}

// Only whole-register types have a count here; STRING and BYTE throw, even though TypeToNumBytes
// gives them 1 byte.
int TypeConverter::TypeToNumRegs(int type) {
  switch (type) {
    case ZEL_UINT16:
      return 1;
    case ZEL_UINT32:
    case ZEL_INT32:
    case ZEL_FLOAT32:
      return 2;
    case ZEL_UINT64:
      return 4;
    default:
      throw static_cast<int>(ZELE_UNKNOWN_DATA_TYPE);
  }
}

int TypeConverter::TypeToNumBytes(int type) {
  int bytes = ValueBytesOrZero(type);
  if (bytes == 0) {
    throw static_cast<int>(ZELE_UNKNOWN_DATA_TYPE);
  }
  return bytes;
}

// Pad needed to fill the last register. A written 5-char string gets 1 byte (6 total) and a 4-char
// one gets 2 (6 total), so its terminator always fits. A read string or a byte count gets one byte
// only when odd; other known types get 0 and unknown ones throw.
int TypeConverter::StuffToNumExtraBytes(int direction, int type, int numValues) {
  if (numValues < 0) {
    throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
  }
  switch (type) {
    case ZEL_STRING:
      // A written string always carries at least one zero byte.
      return direction == ZEL_WRITE ? 2 - numValues % 2 : numValues % 2;
    case ZEL_BYTE:
      return numValues % 2;
    default:
      ThrowIfUnknownType(type);
      return 0;
  }
}

// UINT32 with 3 values gives 12 bytes, and a written 5-char string gives 6. Summing in long long
// means a count such as 300000000 UINT64 values (2.4e9 bytes) is refused rather than wrapping, and
// an odd total would not map onto registers.
int TypeConverter::StuffToNumBytes(int direction, int type, int numValues) {
  if (numValues < 0) {
    throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
  }
  long long numBytes = 0;
  switch (type) {
    case ZEL_STRING:
    case ZEL_BYTE:
      numBytes = static_cast<long long>(numValues) + StuffToNumExtraBytes(direction, type, numValues);
      break;
    default:
      numBytes = static_cast<long long>(TypeToNumBytes(type)) * numValues;
      break;
  }
  if (numBytes % 2 != 0 || numBytes > INT_MAX) {
    throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
  }
  return static_cast<int>(numBytes);
}

int TypeConverter::StuffToNumRegs(int direction, int type, int numValues) {
  // Exact, since StuffToNumBytes only returns even totals.
  return StuffToNumBytes(direction, type, numValues) / 2;
}

void TypeConverter::ThrowIfNotEvenNumValues(int numValues) {
  if (numValues % 2 != 0) {
    throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
  }
}

void TypeConverter::ThrowIfUnknownType(int type) {
  switch (type) {
    case ZEL_UINT16:
    case ZEL_UINT32:
    case ZEL_INT32:
    case ZEL_FLOAT32:
    case ZEL_UINT64:
    case ZEL_STRING:
    case ZEL_BYTE:
      return;
    default:
      throw static_cast<int>(ZELE_UNKNOWN_DATA_TYPE);
  }
}

// A known non-string type throws ZELE_NOT_STRING_TYPE; an unknown one throws the unknown-type code
// first.
void TypeConverter::ThrowIfNotString(int type) {
  if (type == ZEL_STRING) {
    return;
  }
  ThrowIfUnknownType(type);
  throw static_cast<int>(ZELE_NOT_STRING_TYPE);
}

// Values saturate before masking, so UINT16 wraps modulo 65536: 70000 writes 0x11 0x70 and -1
// writes 0xFF 0xFF. UINT32 does the same within the int64 range, INT32 clamps, UINT64 turns
// negatives into 0, and the one-byte types keep the low 8 bits (300 gives 44). out must hold
// TypeToNumBytes(type) bytes.
void TypeConverter::APIDataValueToBytes(double value, int type, unsigned char* out) {
  switch (type) {
    case ZEL_UINT16:
      PutBigEndian(static_cast<uint32_t>(SaturatingToInt32(value)) & 0xFFFFu, 2, out);
      return;
    case ZEL_UINT32:
      PutBigEndian(static_cast<uint64_t>(SaturatingToInt64(value)) & 0xFFFFFFFFu, 4, out);
      return;
    case ZEL_INT32:
      PutBigEndian(static_cast<uint32_t>(SaturatingToInt32(value)), 4, out);
      return;
    case ZEL_FLOAT32: {
      // Narrowing to float rounds to single precision before the raw bits are written.
      float single = static_cast<float>(value);
      uint32_t bits;
      memcpy(&bits, &single, sizeof(bits));
      PutBigEndian(bits, 4, out);
      return;
    }
    case ZEL_UINT64:
      PutBigEndian(SaturatingToUInt64(value), 8, out);
      return;
    case ZEL_STRING:
    case ZEL_BYTE:
      out[0] = static_cast<unsigned char>(SaturatingToInt32(value) & 0xFF);
      return;
    default:
      throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
}

double TypeConverter::BytesToAPIDataValue(const unsigned char* bytes, int type) {
  switch (type) {
    case ZEL_UINT16:
      return static_cast<double>(GetBigEndian(bytes, 2));
    case ZEL_UINT32:
      return static_cast<double>(GetBigEndian(bytes, 4));
    case ZEL_INT32:
      // Reinterprets the 32 bits as signed: 0xFF 0xFF 0xFF 0xFE gives -2.
      return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(GetBigEndian(bytes, 4))));
    case ZEL_FLOAT32: {
      uint32_t bits = static_cast<uint32_t>(GetBigEndian(bytes, 4));
      float single;
      memcpy(&single, &bits, sizeof(single));
      return single;
    }
    case ZEL_UINT64:
      // Values above 2^53 round to the nearest double.
      return static_cast<double>(GetBigEndian(bytes, 8));
    case ZEL_STRING:
    case ZEL_BYTE:
      return bytes[0];
    default:
      throw static_cast<int>(ZELE_UNKNOWN_DATA_TYPE);
  }
}

// Stores each character code as a double. At a terminator that slot gets 0 and the rest get 255:
// "AB" with maxLength 4 gives 65, 66, 0, 255 and returns false. With no terminator in range,
// text[maxLength] is read, so text must be readable that far.
bool TypeConverter::ConvertStringToDoubleArray(const char* text, int maxLength, double* values) {
  for (int i = 0; i < maxLength; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0) {
      values[i] = 0;
      for (int j = i + 1; j < maxLength; ++j) {
        values[j] = 255;
      }
      return false;
    }
    values[i] = c;
  }
  return text[maxLength] != '\0';
}

void TypeConverter::TranslateReadAPIBytesToBytes(const double* values, int offset, int count, unsigned char* out) {
  for (int i = 0; i < count; ++i) {
    // Keeps the low byte of each saturated value, so 256 becomes 0 and -1 becomes 255; values are
    // read from index 0 and written from out[offset].
    out[offset + i] = static_cast<unsigned char>(SaturatingToInt32(values[i]) & 0xFF);
  }
}

void TypeConverter::TranslateWriteBytesToAPIBytes(const unsigned char* bytes, int offset, int count,
                                                  double* values) {
  for (int i = 0; i < count; ++i) {
    // Bytes above 0x7F come out negative: 0xFF gives -1.
    values[i] = static_cast<signed char>(bytes[offset + i]);
  }
}

bool TypeConverter::IsAPIStreamError(int code) {
  // Zero and the three listed codes are not errors; every other code counts as a stream error.
  return !(code == 0 || code == 2940 || code == 2941 || code == 2944);
}

bool TypeConverter::IsCommunicationError(int code) {
  return code == ZELE_SOCKET_ERROR || code == ZELE_CANNOT_SEND || code == ZELE_PARTIAL_SEND ||
         code == ZELE_NO_RESPONSE || code == ZELE_INCORRECT_NUM_RESPONSE_BYTES;
}

bool TypeConverter::CloseEnough(double a, double b, double tolerance) {
  // Both differences must be strictly below tolerance, so a tolerance of 0 or less never matches.
  return (a - b) < tolerance && (b - a) < tolerance;
}

double TypeConverter::CalculateMillisecondsPerRead(double scanRate, double a, double b) {
  // One scan period in milliseconds, times b, divided by a: scanRate 100, b 10 and a 2 give 10 *
  // 10 / 2 = 50.
  return (1.0 / scanRate) * 1000.0 * b / a;
}

double TypeConverter::CalculateTimeout(double milliseconds) {
  // 500 ms gives 51000 and 2000 ms also gives 51000, while exactly 1000 gives 26000.
  return milliseconds >= 1000 ? milliseconds * 25 + 1000 : milliseconds * 100 + 1000;
}

long long TypeConverter::TimevalToMilliseconds(const struct timeval& tv) {
  // 2 s and 1500 us give 2001; microseconds below a whole millisecond are dropped.
  return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void TypeConverter::MillisecondsToTimeval(long long milliseconds, struct timeval* tv) {
  // Division truncates toward zero, so -1500 gives tv_sec -1 and tv_usec -500000.
  tv->tv_sec = static_cast<time_t>(milliseconds / 1000);
  tv->tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
}

bool TypeConverter::ConvertStringIPToNumber(const char* text, uint32_t* out) {
  struct in_addr address;
  // Only dotted IPv4 text is accepted; s_addr stays in network byte order, and on failure out is
  // not written.
  if (text == nullptr || inet_pton(AF_INET, text, &address) != 1) {
    return false;
  }
  *out = address.s_addr;
  return true;
}

uint32_t TypeConverter::IPAddressWithEndianness(uint32_t ip) {
  // Swaps the byte order only when GetEndian reports a little-endian host; otherwise ip is
  // returned unchanged.
  return GetEndian() == ZEL_LITTLE_ENDIAN ? __builtin_bswap32(ip) : ip;
}

std::string TypeConverter::MakeFirmwareString(double version) {
  // Rounded to four decimals and printed as whole.hhmm: 1.2345 gives 12345 and "1.2345", 1.05
  // gives "1.0500", and -0.5 gives "-0.5000".
  long long scaled = std::llround(version * 10000.0);
  bool negative = scaled < 0;
  // The sign is handled separately so that the parts printed below are never negative.
  if (negative) {
    scaled = -scaled;
  }
  char text[64];
  snprintf(text, sizeof(text), "%s%d.%02d%02d", negative ? "-" : "", static_cast<int>(scaled / 10000),
           static_cast<int>(scaled / 100 % 100), static_cast<int>(scaled % 100));
  return text;
}

std::string TypeConverter::GetSystemErrorString(int errorNumber) {
  char buffer[256] = {0};
  // The GNU variant may return a static text instead of filling the buffer.
  const char* text = strerror_r(errorNumber, buffer, sizeof(buffer));
  // The text is copied into the returned string before buffer goes out of scope.
  return text != nullptr ? text : buffer;
}

// Bit b of input byte r, counting from the most significant, becomes bit r of output byte b: 0x01
// in in8[0] sets 0x80 in out8[7]. Building in result lets in8 and out8 be the same array.
void TypeConverter::BitwiseTransposition_8x8(const unsigned char* in8, unsigned char* out8) {
  unsigned char result[8] = {0};
  for (int row = 0; row < 8; ++row) {
    for (int bit = 0; bit < 8; ++bit) {
      if (in8[row] & (0x80 >> bit)) {
        result[bit] |= static_cast<unsigned char>(0x80 >> row);
      }
    }
  }
  memcpy(out8, result, sizeof(result));
}

// Accepts only plain decimal text that fits an int, with leading zeros allowed: "007" gives 7 and
// "000" gives 0. "", "-07", "+5", " 5", "12abc" and values outside the int range return false and
// leave out untouched.
bool TypeConverter::StringToInt(const char* text, int* out) {
  if (text == nullptr) {
    return false;
  }
  std::string stripped(text);
  size_t firstNonZero = stripped.find_first_not_of('0');
  if (firstNonZero == std::string::npos) {
    // An all-zero string collapses to "0"; an empty one stays empty and fails the comparison
    // below.
    stripped = stripped.empty() ? stripped : "0";
  } else {
    stripped.erase(0, firstNonZero);
  }
  errno = 0;
  char* end = nullptr;
  long value = strtol(stripped.c_str(), &end, 10);
  if (errno != 0 || value < INT_MIN || value > INT_MAX) {
    return false;
  }
  // The round trip rejects anything strtol skipped or ignored, such as a sign, leading whitespace
  // or trailing text.
  if (std::to_string(value) != stripped) {
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

// Prints the label, then each byte as two hex digits followed by a space, all on one line.
void TypeConverter::DisplayChars(const unsigned char* bytes, const char* label, int numBytes) {
  printf("%s: ", label);
  for (int i = 0; i < numBytes; ++i) {
    printf("%.2x ", bytes[i]);
  }
  printf("\n");
}
