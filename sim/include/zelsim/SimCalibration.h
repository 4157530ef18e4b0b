#pragma once

#include <array>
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

  // Osprey: the calibration code, eight words the stream conversion does not use, then 401 floats:
  // for AIN0..AIN7 one set per range index 0..10 (11.0, 9.6, ... 0.018 V), then one temperature set
  // per input, then the VS, IS, dac0 and dac1 sets, then one unused float. A set is PSlope, NSlope,
  // Center, Offset.
  static constexpr uint32_t kOspreyCalFlashAddress = 6844416;
  static constexpr uint32_t kOspreyCalCode = 700482843;
  static constexpr uint32_t kOspreyWordsFlashAddress = 6844448;
  static constexpr std::size_t kNumOspreyWords = 8;
  static constexpr uint32_t kOspreyFloatsFlashAddress = 6844480;
  static constexpr std::size_t kNumOspreyFloats = 401;
  static constexpr int kOspreyInputs = 8;
  static constexpr int kOspreyRanges = 11;
  static constexpr std::size_t kOspreyTemperatureSet0 = kOspreyInputs * kOspreyRanges;  // set index
  static constexpr std::size_t kOspreyVsSet = kOspreyTemperatureSet0 + kOspreyInputs;
  static constexpr std::size_t kOspreyIsSet = kOspreyVsSet + 1;
  static constexpr std::size_t kOspreyDac0Set = kOspreyVsSet + 2;
  static constexpr std::size_t kOspreyDac1Set = kOspreyVsSet + 3;

  struct CalSet {
    float pSlope;
    float nSlope;
    float center;
    float offset;
  };
  // The nominal constants of each range index, the same for every input (the host's defaults).
  static constexpr CalSet kOspreyNominal[kOspreyRanges] = {
      {0.000596191385f, -0.000596191385f, 32768.0f, -19.5359993f},
      {0.000298095692f, -0.000298095692f, 32768.0f, -9.76799965f},
      {0.000149047846f, -0.000149047846f, 32768.0f, -4.88399982f},
      {7.45239231e-05f, -7.45239231e-05f, 32768.0f, -2.44199991f},
      {3.72619616e-05f, -3.72619616e-05f, 32768.0f, -1.22099996f},
      {1.86309808e-05f, -1.86309808e-05f, 32768.0f, -0.611000001f},
      {9.31549039e-06f, -9.31549039e-06f, 32768.0f, -0.305000007f},
      {4.65774519e-06f, -4.65774519e-06f, 32768.0f, -0.152999997f},
      {2.3288726e-06f, -2.3288726e-06f, 32768.0f, -0.0769999996f},
      {1.1644363e-06f, -1.1644363e-06f, 33214.8438f, -0.0384999998f},
      {5.7087999e-07f, -5.7087999e-07f, 33644.5312f, -0.0192000009f},
  };
  static constexpr CalSet kOspreyNominalTemperature = {-122.699387f, 0.0f, 0.0f, 192.269943f};
  static constexpr CalSet kOspreyNominalVs = {0.00156382995f, 0.0f, 0.0f, -0.025f};
  static constexpr CalSet kOspreyNominalIs = {0.000290697f, 0.0f, 0.0f, 0.0f};
  static constexpr CalSet kOspreyNominalDac = {6243.64014f, 0.0f, 0.0f, 800.0f};

  // The factory set of analog input 0..7 at range index 0..10: slopes and offset 1.0 % to 2.75 %
  // above nominal, growing with the input (a host that takes another input's set is off by 0.25 %),
  // the negative slope 0.2 % further than the positive one, and Center moved by -7..+7 counts.
  // Within the host's check (5 %; 7 % and 8 % at range indices 9 and 10).
  static constexpr float OspreyScale(int input) { return 1.01f + 0.0025f * static_cast<float>(input); }
  static constexpr CalSet OspreyFactory(int input, int rangeIndex) {
    const CalSet& n = kOspreyNominal[rangeIndex];
    const float k = OspreyScale(input);
    return {n.pSlope * k, n.nSlope * (k + 0.002f), n.center + static_cast<float>(2 * input - 7), n.offset * k};
  }
  // Set index s (0..99) in flash order: input sets, temperature sets, VS, IS, dac0, dac1. Constants
  // whose nominal value is 0 stay exactly 0.
  static constexpr CalSet OspreyFactorySet(std::size_t set) {
    if (set < kOspreyTemperatureSet0)
      return OspreyFactory(static_cast<int>(set / kOspreyRanges), static_cast<int>(set % kOspreyRanges));
    CalSet c = set < kOspreyVsSet    ? kOspreyNominalTemperature
               : set == kOspreyVsSet ? kOspreyNominalVs
               : set == kOspreyIsSet ? kOspreyNominalIs
                                     : kOspreyNominalDac;
    const float k = set < kOspreyVsSet ? OspreyScale(static_cast<int>(set - kOspreyTemperatureSet0)) : 1.01f;
    return {c.pSlope * k, c.nSlope, c.center, c.offset * k};
  }
  static constexpr std::array<float, kNumOspreyFloats> MakeOspreyFactory() {
    std::array<float, kNumOspreyFloats> f{};
    for (std::size_t set = 0; set < (kNumOspreyFloats - 1) / 4; ++set) {
      const CalSet c = OspreyFactorySet(set);
      f[4 * set] = c.pSlope;
      f[4 * set + 1] = c.nSlope;
      f[4 * set + 2] = c.center;
      f[4 * set + 3] = c.offset;
    }
    f[kNumOspreyFloats - 1] = 0.0f;
    return f;
  }
  // The 401 floats as stored from kOspreyFloatsFlashAddress (constexpr, defined below the class).
  static const std::array<float, kNumOspreyFloats> kOspreyFactory;
  static constexpr uint32_t kOspreyFactoryWords[kNumOspreyWords] = {1, 2, 3, 4, 0x10000, 0x20000, 0, 0xABCD};
};

inline constexpr std::array<float, SimCalibration::kNumOspreyFloats> SimCalibration::kOspreyFactory =
    SimCalibration::MakeOspreyFactory();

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
