#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "zelsim/SimStatus.h"

namespace zelsim {

// The factory calibration constants each simulated model keeps in its internal flash, and the
// registers through which a host reads that flash. The constants lie within every tolerance the
// library checks but differ a little from the nominal values, so a test can tell a device's own
// constants from the library's defaults.
struct SimCalibration {
  // UINT32, read/write: byte address in flash of the next 32-bit value read from kFlashRead.
  static constexpr uint16_t kFlashPointer = 61810;
  // Read only: a frame starting here of 2n registers returns the n 32-bit values at the pointer, in
  // order, and advances the pointer by 4n bytes. Flash outside the stored blocks reads 0xFFFFFFFF.
  static constexpr uint16_t kFlashRead = 61812;
  // UINT32, read only: installed-options word; on a Heron bit 0 marks the high-resolution converter.
  static constexpr uint16_t kInstalledOptions = 60010;
  static constexpr uint32_t kHighResolutionOption = 1u;

  // Heron and Wren constants start at the same flash byte address.
  static constexpr uint32_t kAvianCalFlashAddress = 3948544;
  static constexpr std::size_t kNumHeronConstants = 41;
  static constexpr std::size_t kNumWrenConstants = 19;

  // Heron: per range (10, 1, 0.1, 0.01 V) PSlope, NSlope, Center, Offset for the high-speed
  // converter, then the same for the high-resolution converter; DAC0 slope/offset, DAC1
  // slope/offset, temperature slope/offset, current sources 10 uA and 200 uA, bias current.
  static constexpr float kHeronFactory[kNumHeronConstants] = {
      0.000316437392f, -0.000316437421f, 33541.0f,       -10.6081305f,    // HS 10 V
      3.16437399e-05f, -3.16437618e-05f, 33541.0f,       -1.06081307f,    // HS 1 V
      3.16437422e-06f, -3.16441628e-06f, 33541.0f,       -0.106081307f,   // HS 0.1 V
      3.16437621e-07f, -3.16431596e-07f, 33541.0f,       -0.0106081301f,  // HS 0.01 V
      0.000316437392f, -0.000316437421f, 33519.0f,       -10.6081305f,    // HR 10 V
      3.16437399e-05f, -3.16437618e-05f, 33519.0f,       -1.06081307f,    // HR 1 V
      3.16437422e-06f, -3.16441628e-06f, 33519.0f,       -0.106081307f,   // HR 0.1 V
      3.16437621e-07f, -3.16431596e-07f, 33519.0f,       -0.0106081301f,  // HR 0.01 V
      13226.4004f,     1.00199997f,      13226.4004f,    1.00199997f,     // DAC0, DAC1
      -92.5637589f,    466.059479f,                                       // temperature
      1.00200004e-05f, 0.000200399998f,  1.50300004e-08f};                // 10 uA, 200 uA, bias

  // Wren: AIN0..AIN3 slope/offset, LV slope/offset, SpecV slope/offset, DAC0 and DAC1
  // slope/offset, temperature slope/offset, bias current.
  static constexpr float kWrenFactory[kNumWrenConstants] = {
      0.000324178662f,  -10.5540304f,    0.000324250024f, -10.5555487f,    0.000324191002f,
      -10.5516577f,     0.000324260531f, -10.5512695f,    3.83434526e-05f, 0.00248896796f,
      -3.84709856e-05f, 2.51244497f,     13133.8955f,     54.1992455f,     13133.8848f,
      54.1524048f,      -92.785202f,     468.535217f,     1.50300004e-08f};
};

// What a simulated device's flash and options word hold, beyond the model's factory contents.
struct SimFlashSetup {
  // Flash erased: every byte 0xFF, so every constant reads as a NaN float.
  bool blank = false;
  // Installed-options word; -1: the model's default (a Heron has the high-resolution option, other
  // models none).
  int64_t installedOptions = -1;
  // 32-bit values (byte address, value) written over the flash after the above, e.g. one constant
  // out of its range: {kAvianCalFlashAddress + 4 * index, SimBytes::FloatBits(value)}.
  std::vector<std::pair<uint32_t, uint32_t>> words;
};

// The flash face of one device: the read pointer, the flash read register and the
// installed-options word. Not thread-safe: the owning register map serialises access.
class SimCalibrationFlash {
 public:
  SimCalibrationFlash(uint16_t productId, const SimFlashSetup& setup);

  // Whether a frame starting at start is this face's to answer.
  static bool Owns(uint16_t start);
  SimStatus Read(uint16_t start, int count, uint8_t* out);
  SimStatus Write(uint16_t start, int count, const uint8_t* data);

 private:
  struct Block {
    uint32_t address;
    std::vector<uint8_t> bytes;
  };
  uint8_t FlashByte(uint32_t address) const;
  void WriteWord(uint32_t address, uint32_t value);

  std::vector<Block> blocks_;
  uint32_t pointer_ = 0;
  uint32_t installedOptions_ = 0;
};

}  // namespace zelsim
