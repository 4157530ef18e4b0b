// The calibration flash face: read pointer, consecutive flash values and the installed-options word.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zelsim/SimBytes.h"
#include "zelsim/SimCalibration.h"
#include "zelsim/SimDevice.h"
#include "zelsim/SimDeviceSpecParser.h"

namespace zelsim {
namespace {

// A failed read is only a nonfatal expectation naming the address; the zeroed buffer then yields
// 0.
uint32_t ReadWord(SimDevice& device, uint16_t address) {
  uint8_t out[4] = {};
  EXPECT_TRUE(device.ReadRegisters(address, 2, out).Ok()) << address;
  return SimBytes::Get32(out);
}

// The pointer holds a flash byte address. ASSERT only leaves this helper, so the calling test
// keeps running.
void SetPointer(SimDevice& device, uint32_t byteAddress) {
  uint8_t data[4];
  SimBytes::Put32(data, byteAddress);
  ASSERT_TRUE(device.WriteRegisters(SimCalibration::kFlashPointer, 2, data).Ok());
}

// All floats come from one request of 2*count registers at kFlashRead. Each 4 bytes are rebuilt
// with the first word high.
std::vector<float> ReadFloats(SimDevice& device, int count) {
  std::vector<uint8_t> out(4 * static_cast<size_t>(count));
  EXPECT_TRUE(device.ReadRegisters(SimCalibration::kFlashRead, 2 * count, out.data()).Ok());
  std::vector<float> values;
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = out.data() + 4 * i;
    values.push_back(SimBytes::WordsToFloat(SimBytes::Get16(p), SimBytes::Get16(p + 2)));
  }
  return values;
}

// Only the model is set; every other field keeps its default.
SimDeviceConfig Model(const char* name) {
  SimDeviceConfig config;
  config.model = name;
  return config;
}

}  // namespace

TEST(SimCalibrationFlashTest, ConsecutiveReadsWalkThroughTheModelsConstants) {
  SimDevice heron(Model("heron"));
  // Starting 4 bytes into the block makes the first float kHeronFactory[1].
  SetPointer(heron, SimCalibration::kAvianCalFlashAddress + 4);
  std::vector<float> first = ReadFloats(heron, 13);
  // The second read continues from where the first stopped, at index 14. After 15 floats, the
  // pointer sits at start + 4 + 15*4 = start + 64.
  std::vector<float> next = ReadFloats(heron, 2);
  for (size_t i = 0; i < 13; ++i)
    EXPECT_EQ(SimCalibration::kHeronFactory[1 + i], first[i]) << i;
  EXPECT_EQ(SimCalibration::kHeronFactory[14], next[0]);
  EXPECT_EQ(SimCalibration::kAvianCalFlashAddress + 4 * 16, ReadWord(heron, SimCalibration::kFlashPointer));
  // A default heron reports the high-resolution option; the wren below reports 0.
  EXPECT_EQ(SimCalibration::kHighResolutionOption, ReadWord(heron, SimCalibration::kInstalledOptions));

  // Beyond the stored block the flash is erased; an odd register count is refused.
  SimDevice wren(Model("wren"));
  // Offset 4*18 starts at index 18. The next float lies past the stored block and reads erased
  // bits, which decode as NaN.
  SetPointer(wren, SimCalibration::kAvianCalFlashAddress + 4 * 18);
  std::vector<float> tail = ReadFloats(wren, 2);
  EXPECT_EQ(SimCalibration::kWrenFactory[18], tail[0]);
  EXPECT_TRUE(std::isnan(tail[1]));
  EXPECT_EQ(0u, ReadWord(wren, SimCalibration::kInstalledOptions));
  uint8_t out[2];
  // One register is half a float value, so the read is refused as malformed.
  EXPECT_EQ(kDevErrMalformedCommand, wren.ReadRegisters(SimCalibration::kFlashRead, 1, out).deviceError);
  EXPECT_EQ(kDevErrReadOnly, wren.WriteRegisters(SimCalibration::kInstalledOptions, 1, out).deviceError);
}

TEST(SimCalibrationFlashTest, BlankFlashOptionsAndPatchedWords) {
  SimDeviceConfig config = Model("heron");
  // Blank flash reads erased everywhere except patched words. The word at +8 is the second float
  // read from pointer +4.
  config.flash.blank = true;
  config.flash.installedOptions = 0;
  config.flash.words = {{SimCalibration::kAvianCalFlashAddress + 8, SimBytes::FloatBits(2.5f)}};
  SimDevice heron(config);
  SetPointer(heron, SimCalibration::kAvianCalFlashAddress + 4);
  std::vector<float> values = ReadFloats(heron, 3);
  EXPECT_TRUE(std::isnan(values[0]));
  EXPECT_EQ(2.5f, values[1]);
  EXPECT_TRUE(std::isnan(values[2]));
  EXPECT_EQ(0u, ReadWord(heron, SimCalibration::kInstalledOptions));

  // The same options can be set from a spec string, with options given in hex.
  SimDeviceConfig parsed = SimDeviceSpecParser::Parse("heron:blank_flash:options=0x3");
  EXPECT_TRUE(parsed.flash.blank);
  EXPECT_EQ(3, parsed.flash.installedOptions);
}

TEST(SimCalibrationFlashTest, OspreyBlockReadsAsTheHostReadsIt) {
  using K = SimCalibration;
  SimDevice osprey(Model("osprey"));
  SetPointer(osprey, K::kOspreyCalFlashAddress);
  EXPECT_EQ(K::kOspreyCalCode, ReadWord(osprey, K::kFlashRead));
  // Pointer auto-advance applies to single words too, so this reads the word after the cal code.
  EXPECT_EQ(0xFFFFFFFFu, ReadWord(osprey, K::kFlashRead));  // erased up to the words
  SetPointer(osprey, K::kOspreyWordsFlashAddress);
  for (std::size_t i = 0; i < K::kNumOspreyWords; ++i)
    EXPECT_EQ(K::kOspreyFactoryWords[i], ReadWord(osprey, K::kFlashRead)) << i;
  // 30 passes of 13 floats, then the last 11.
  std::vector<float> floats;
  // Each pass resets the pointer 52 bytes (13 floats) further on, and the final pass reads 11,
  // giving 30*13+11 floats.
  for (uint32_t k = 0; k <= 30; ++k) {
    SetPointer(osprey, K::kOspreyFloatsFlashAddress + 52 * k);
    const std::vector<float> pass = ReadFloats(osprey, k < 30 ? 13 : 11);
    floats.insert(floats.end(), pass.begin(), pass.end());
  }
  ASSERT_EQ(floats.size(), K::kNumOspreyFloats);
  for (std::size_t i = 0; i < K::kNumOspreyFloats; ++i)
    EXPECT_EQ(K::kOspreyFactory[i], floats[i]) << i;
  // Floats go four per CalSet, with 11 ranges per input: input 3, range 2 is set 35, so float 140
  // is its pSlope.
  EXPECT_EQ(floats[4 * (3 * 11 + 2)], K::OspreyFactory(3, 2).pSlope);  // AIN3, range 4.8 V

  // Blank flash and single words work as for the other models.
  SimDeviceConfig config = Model("osprey");
  config.flash.blank = true;
  // The patched word replaces the erased value at the cal code address.
  config.flash.words = {{K::kOspreyCalFlashAddress, 5u}};
  SimDevice blank(config);
  SetPointer(blank, K::kOspreyCalFlashAddress);
  EXPECT_EQ(5u, ReadWord(blank, K::kFlashRead));
  SetPointer(blank, K::kOspreyFloatsFlashAddress);
  EXPECT_TRUE(std::isnan(ReadFloats(blank, 1)[0]));
}

// The host checks every constant against its nominal value (5 %; 7 % and 8 % at range indices 9
// and 10; exactly 0 where nominal is 0); the factory values must pass and still differ visibly.
TEST(SimCalibrationFlashTest, OspreyFactoryConstantsPassTheHostsCheckAndDifferPerInput) {
  using K = SimCalibration;
  static_assert(K::kOspreyFactory[0] > K::kOspreyNominal[0].pSlope, "constexpr and above nominal");
  // A zero nominal demands exactly zero. Otherwise the difference must lie within the tolerance
  // yet exceed 1e-4 of the nominal: with nominal 2.0 and tolerance 0.05, the difference must fall
  // in (0.0002, 0.1].
  const auto check = [](float value, float nominal, float tolerance, const std::string& what) {
    if (nominal == 0.0f) {
      EXPECT_EQ(value, 0.0f) << what;
      return;
    }
    EXPECT_LE(std::fabs(value - nominal), std::fabs(nominal * tolerance)) << what;
    EXPECT_GT(std::fabs(value - nominal), std::fabs(nominal) * 1e-4f) << what;
  };
  for (int input = 0; input < K::kOspreyInputs; ++input) {
    for (int r = 0; r < K::kOspreyRanges; ++r) {
      const K::CalSet f = K::OspreyFactory(input, r);
      const K::CalSet& n = K::kOspreyNominal[r];
      const float tol = r == 9 ? 0.07f : r == 10 ? 0.08f : 0.05f;
      const std::string what = "AIN" + std::to_string(input) + " range " + std::to_string(r);
      check(f.pSlope, n.pSlope, tol, what + " PSlope");
      check(f.nSlope, n.nSlope, tol, what + " NSlope");
      check(f.offset, n.offset, tol, what + " Offset");
      // Center gets an absolute bound of 8.0 here, not a relative one.
      EXPECT_LE(std::fabs(f.center - n.center), 8.0f) << what;
      if (input > 0) {
        // Each input's pSlope must differ from the previous input's for the same range.
        EXPECT_NE(f.pSlope, K::OspreyFactory(input - 1, r).pSlope) << what;
      }
    }
  }
  // Sets from kOspreyVsSet onward index this array in order; sets before it are checked against
  // the temperature nominal.
  const K::CalSet nominal[] = {K::kOspreyNominalVs, K::kOspreyNominalIs, K::kOspreyNominalDac,
                               K::kOspreyNominalDac};
  for (std::size_t set = K::kOspreyTemperatureSet0; set < K::kOspreyTemperatureSet0 + 12; ++set) {
    const K::CalSet f = K::OspreyFactorySet(set);
    const K::CalSet& n = set < K::kOspreyVsSet ? K::kOspreyNominalTemperature : nominal[set - K::kOspreyVsSet];
    const std::string what = "set " + std::to_string(set);
    // Here center is also held to the relative 5 % check.
    check(f.pSlope, n.pSlope, 0.05f, what + " PSlope");
    check(f.nSlope, n.nSlope, 0.05f, what + " NSlope");
    check(f.center, n.center, 0.05f, what + " Center");
    check(f.offset, n.offset, 0.05f, what + " Offset");
  }
}

}  // namespace zelsim
