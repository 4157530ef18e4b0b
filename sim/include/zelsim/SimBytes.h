/*
 * Packs and unpacks big-endian 16- and 32-bit register values and moves 32-bit words to and from
 * float bit patterns, with no bounds checks, so callers must supply at least 2 or 4 bytes.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace zelsim {

// Register data travels most significant byte first on every medium.
class SimBytes {
 public:
  static uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
  // The first word is the high half: bytes 12 34 56 78 give 0x12345678.
  static uint32_t Get32(const uint8_t* p) { return (static_cast<uint32_t>(Get16(p)) << 16) | Get16(p + 2); }
  static void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
  }
  static void Put32(uint8_t* p, uint32_t v) {
    Put16(p, static_cast<uint16_t>(v >> 16));
    Put16(p + 2, static_cast<uint16_t>(v & 0xFFFF));
  }
  // hi supplies the top 16 bits; memcpy copies the bit pattern rather than converting the numeric
  // value.
  static float WordsToFloat(uint16_t hi, uint16_t lo) {
    uint32_t bits = (static_cast<uint32_t>(hi) << 16) | lo;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  static uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
  }
};

}  // namespace zelsim
