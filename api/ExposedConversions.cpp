// Register byte layouts, IPv4 and MAC texts: pure functions without the frame.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "include/ZelmarkDaq.h"
#include "os_indep/util/Endian.h"

namespace {

// These return nothing, so arguments that cannot be used (null arrays, a
// negative start) leave the output untouched rather than touch memory that
// is not the caller's; a count below 1 converts nothing.
template <class T>
void BytesToValues(const unsigned char* bytes, int startRegister, int count, T* values) {
  // Every check here happens before the first write, so a refused call leaves Values exactly as it
  // was.
  if (bytes == nullptr || values == nullptr || startRegister < 0) {
    return;
  }
  // Bytes are reversed on little-endian hosts only, so the array always holds each value most
  // significant byte first, whatever the host order.
  const bool reverse = GetEndian() == ZEL_LITTLE_ENDIAN;
  for (int i = 0; i < count; ++i) {
    unsigned char* element = reinterpret_cast<unsigned char*>(&values[i]);
    // StartRegister counts 2-byte registers, and the values after it are packed back to back. For
    // example, StartRegister 3 with uint32_t puts value 1 at bytes 6 + 4 = 10 through 13, which
    // makes each 32-bit value span two registers.
    memcpy(element, bytes + 2 * static_cast<size_t>(startRegister) + static_cast<size_t>(i) * sizeof(T),
           sizeof(T));
    if (reverse) {
      std::reverse(element, element + sizeof(T));
    }
  }
}

template <class T>
void ValuesToBytes(const T* values, int startRegister, int count, unsigned char* bytes) {
  if (bytes == nullptr || values == nullptr || startRegister < 0) {
    return;
  }
  const bool reverse = GetEndian() == ZEL_LITTLE_ENDIAN;
  for (int i = 0; i < count; ++i) {
    // This uses the same offset rule as BytesToValues, so a write followed by a read with the same
    // start and count gives back the same values.
    unsigned char* target = bytes + 2 * static_cast<size_t>(startRegister) + static_cast<size_t>(i) * sizeof(T);
    memcpy(target, &values[i], sizeof(T));
    if (reverse) {
      std::reverse(target, target + sizeof(T));
    }
  }
}

// Returns -1 for any character that is not a hex digit. ZEL_MACToNumber relies on this to detect a
// missing digit and to find the end of a group.
int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" {

ZEL_API void ZEL_ByteArrayToUINT16(const unsigned char* Bytes, int StartRegister, int Count, uint16_t* Values) {
  BytesToValues(Bytes, StartRegister, Count, Values);
}
ZEL_API void ZEL_UINT16ToByteArray(const uint16_t* Values, int StartRegister, int Count, unsigned char* Bytes) {
  ValuesToBytes(Values, StartRegister, Count, Bytes);
}
ZEL_API void ZEL_ByteArrayToUINT32(const unsigned char* Bytes, int StartRegister, int Count, uint32_t* Values) {
  BytesToValues(Bytes, StartRegister, Count, Values);
}
ZEL_API void ZEL_UINT32ToByteArray(const uint32_t* Values, int StartRegister, int Count, unsigned char* Bytes) {
  ValuesToBytes(Values, StartRegister, Count, Bytes);
}
ZEL_API void ZEL_ByteArrayToINT32(const unsigned char* Bytes, int StartRegister, int Count, int32_t* Values) {
  BytesToValues(Bytes, StartRegister, Count, Values);
}
ZEL_API void ZEL_INT32ToByteArray(const int32_t* Values, int StartRegister, int Count, unsigned char* Bytes) {
  ValuesToBytes(Values, StartRegister, Count, Bytes);
}
ZEL_API void ZEL_ByteArrayToFLOAT32(const unsigned char* Bytes, int StartRegister, int Count, float* Values) {
  BytesToValues(Bytes, StartRegister, Count, Values);
}
ZEL_API void ZEL_FLOAT32ToByteArray(const float* Values, int StartRegister, int Count, unsigned char* Bytes) {
  ValuesToBytes(Values, StartRegister, Count, Bytes);
}

ZEL_API int ZEL_NumberToIP(unsigned int Number, char* IPText) {
  if (IPText == nullptr) {
    return ZELE_NULL_POINTER;
  }
  struct in_addr address;
  address.s_addr = htonl(Number);
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &address, text, sizeof(text));
  memset(IPText, 0, 16);
  memcpy(IPText, text, strnlen(text, 15));
  return ZELE_NOERROR;
}

ZEL_API int ZEL_IPToNumber(const char* IPText, unsigned int* Number) {
  if (IPText == nullptr || Number == nullptr) {
    return ZELE_NULL_POINTER;
  }
  struct in_addr address;
  // inet_aton returns 0 for text it cannot parse as an IPv4 address.
  if (inet_aton(IPText, &address) == 0) {
    // Keep storing the all-ones value callers used to test for, but no longer
    // report the failure as success.
    *Number = 0xFFFFFFFFu;
    return ZELE_INVALID_IP;
  }
  *Number = ntohl(address.s_addr);
  return ZELE_NOERROR;
}

ZEL_API int ZEL_NumberToMAC(unsigned long long Number, char* MACText) {
  if (MACText == nullptr) {
    return ZELE_NULL_POINTER;
  }
  char text[32];
  // Only the low 48 bits are printed, highest octet first, and bits above 47 are dropped. For
  // example, 0x0011223344AA gives "00:11:22:33:44:AA", which is always 17 characters.
  snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned>((Number >> 40) & 0xFF),
           static_cast<unsigned>((Number >> 32) & 0xFF), static_cast<unsigned>((Number >> 24) & 0xFF),
           static_cast<unsigned>((Number >> 16) & 0xFF), static_cast<unsigned>((Number >> 8) & 0xFF),
           static_cast<unsigned>(Number & 0xFF));
  // MACText must hold 18 bytes: the 17 characters plus the zero terminator written by the memset.
  memset(MACText, 0, 18);
  memcpy(MACText, text, 17);
  return ZELE_NOERROR;
}

ZEL_API int ZEL_MACToNumber(const char* MACText, unsigned long long* Number) {
  if (MACText == nullptr || Number == nullptr) {
    return ZELE_NULL_POINTER;
  }
  // Exactly six groups of one or two hex digits joined by colons; scanf-style
  // parsing would also take blanks, signs and 0x prefixes.
  unsigned long long result = 0;
  const char* cursor = MACText;
  for (int group = 0; group < 6; ++group) {
    if (group > 0) {
      if (*cursor != ':') {
        return ZELE_INVALID_VALUE;
      }
      ++cursor;
    }
    int first = HexDigit(*cursor);
    if (first < 0) {
      return ZELE_INVALID_VALUE;
    }
    ++cursor;
    int octet = first;
    // The second digit is optional, so "0:1:2:3:4:5" parses. A third digit fails the next ':'
    // check, or the end check after the last group.
    int second = HexDigit(*cursor);
    if (second >= 0) {
      octet = octet * 16 + second;
      ++cursor;
    }
    // Each group shifts the earlier ones up 8 bits, so the first group ends in bits 40 to 47,
    // mirroring ZEL_NumberToMAC.
    result = (result << 8) | static_cast<unsigned long long>(octet);
  }
  // Trailing text is refused. On every failure path Number is left unwritten.
  if (*cursor != '\0') {
    return ZELE_INVALID_VALUE;
  }
  *Number = result;
  return ZELE_NOERROR;
}

}  // extern "C"
