// The Osprey's calibration: its flash block (code, words, 401 floats) read in
// the device's passes, the checks with their names and tolerances, the
// defaults, and the conversion of 24-bit analog codes, temperature channels
// and 16-bit words.
#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/stream/OspreyCalibrator.h"
#include "stream/CalibrationFixture.h"
#include "support/StreamChannels.h"
#include "support/ThrownCode.h"
#include "zelsim/SimBytes.h"
#include "zelsim/SimCalibration.h"

namespace {

using calibrationtest::CalibrationFixture;
using zel::test::ConvertCode;
using zel::test::ConvertWord;
using zel::test::MakeChannelList;
using zel::test::ThrownCode;

constexpr uint32_t kCodeAddress = 6844416;
constexpr uint32_t kWordsAddress = 6844448;
constexpr uint32_t kFloatsAddress = 6844480;
constexpr uint32_t kCalCode = 700482843;

// An Osprey whose flash holds nothing but the given words (so the constants
// read as erased flash unless the block is written).
zelsim::SimDeviceConfig OspreyWithFlash(std::vector<std::pair<uint32_t, uint32_t>> words) {
  zelsim::SimDeviceConfig config;
  config.model = "osprey";
  config.flash.blank = true;
  config.flash.words = std::move(words);
  return config;
}

// The flash words of a whole constants block.
std::vector<std::pair<uint32_t, uint32_t>> BlockWords(const OspreyCalibrator::Constants& block) {
  std::vector<std::pair<uint32_t, uint32_t>> words;
  words.push_back({kCodeAddress, block.calCode});
  for (uint32_t i = 0; i < OspreyCalibrator::kNumWords; ++i) {
    words.push_back({kWordsAddress + 4 * i, block.words[i]});
  }
  for (uint32_t i = 0; i < OspreyCalibrator::kNumFloats; ++i) {
    words.push_back({kFloatsAddress + 4 * i, zelsim::SimBytes::FloatBits(block.floats[i])});
  }
  return words;
}

class OspreyCalibrationTest : public CalibrationFixture {
 protected:
  boost::shared_ptr<OspreyCalibrator> Create(const boost::shared_ptr<ZELDev>& device) {
    return boost::dynamic_pointer_cast<OspreyCalibrator>(CalibrationStrategy::CreateForDevice(device));
  }
};

}  // namespace

TEST_F(OspreyCalibrationTest, DefaultsConvertByRangeAddressAndChannelKind) {
  boost::shared_ptr<ZELDev> device = Open(OspreyWithFlash({}));
  boost::shared_ptr<OspreyCalibrator> calibrator = Create(device);
  ASSERT_TRUE(calibrator);
  EXPECT_TRUE(calibrator->IsUsingDefaultValues());
  calibrator->PrepareForStream(device);

  constexpr double kThrows1250 = 1250.5;
  constexpr double kThrows1267 = 1267.5;
  // Temperature of a 16-bit code c on input n: the range-3 (2.4 V) line, then the temperature set, in kelvin.
  auto kelvin = [](double code) {
    return (code * 7.45239231e-05 - 2.44199991) * -122.699387 + 192.269943 + 273.15;
  };
  struct Case {
    unsigned address;
    int range;
    bool analog;  // a 24-bit code (length 4), else a 16-bit word
    uint32_t code;
    double expected;
  };
  const Case cases[] = {
      // Every range index on the centre and above it by 1000 16-bit steps (x 256 in 24 bits).
      {0, 0, true, 32768u * 256, 0.0},
      {0, 0, true, 33768u * 256, 1000 * 0.000596191385},
      {0, 0, true, 0, -32768 * 0.000596191385},
      {2, 1, true, 33768u * 256, 1000 * 0.000298095692},
      {4, 2, true, 31768u * 256, 1000 * -0.000149047846},
      {6, 3, true, 33768u * 256, 1000 * 7.45239231e-05},
      {8, 4, true, 33768u * 256, 1000 * 3.72619616e-05},
      {10, 5, true, 33768u * 256, 1000 * 1.86309808e-05},
      {12, 6, true, 33768u * 256, 1000 * 9.31549039e-06},
      {14, 7, true, 33768u * 256, 1000 * 4.65774519e-06},
      {0, 8, true, 33768u * 256, 1000 * 2.3288726e-06},
      {0, 9, true, 40000u * 256, (40000 - 33214.8438) * 1.1644363e-06},
      {0, 9, true, 30000u * 256, (33214.8438 - 30000) * -1.1644363e-06},
      {0, 10, true, 40000u * 256, (40000 - 33644.5312) * 5.7087999e-07},
      // The low byte of a 24-bit code carries fractions of a 16-bit step.
      {0, 0, true, 32768u * 256 + 128, 0.5 * 0.000596191385},
      // 650 + 2n is input n as well.
      {650, 0, true, 33768u * 256, 1000 * 0.000596191385},
      {652, 2, true, 33768u * 256, 1000 * 0.000149047846},
      {664, 10, true, 40000u * 256, (40000 - 33644.5312) * 5.7087999e-07},
      // Temperature channels 600 + 2n: a 16-bit word, in kelvin.
      {600, 0, false, 40000, kelvin(40000)},
      {610, 7, false, 30000, kelvin(30000)},
      {615, 0, false, 30000, kelvin(30000)},
      {616, 0, false, 30000, kThrows1250},
      // 700 to 715: the temperature set with the centre formula on value / 256.
      {700, 0, false, 25600, 100 * -122.699387},
      {715, 0, false, 2560, 10 * -122.699387},
      {716, 0, false, 2560, kThrows1250},
      // Only inputs 0 to 7 have constants; only ranges 0 to 10 exist.
      {16, 0, true, 0, kThrows1250},
      {509, 0, true, 0, kThrows1250},
      {510, 0, true, 0, kThrows1250},
      {666, 0, true, 0, kThrows1250},
      {0, 11, true, 0, kThrows1267},
      // Above the AIN addresses: the word itself.
      {2000, 0, false, 65534, 65534.0},
  };
  for (const Case& c : cases) {
    ChannelList channels = MakeChannelList({c.address}, {c.range});
    auto convert = [&] {
      return c.analog ? ConvertCode(*calibrator, c.code, channels, 0)
                      : ConvertWord(*calibrator, static_cast<uint16_t>(c.code), channels, 0);
    };
    if (c.expected == kThrows1250 || c.expected == kThrows1267) {
      EXPECT_EQ(c.expected == kThrows1250 ? ZELE_INVALID_ADDRESS : ZELE_UNSUPPORTED_CASE, ThrownCode(convert))
          << "address " << c.address << " range " << c.range;
      continue;
    }
    EXPECT_NEAR(c.expected, convert(), std::fabs(c.expected) * 2e-6 + 1e-7)
        << "address " << c.address << " range " << c.range << " code " << c.code;
  }
  EXPECT_TRUE(Logged("OspreyCalibrator::GetCalSet - Unrecognized channel 510"));
  EXPECT_TRUE(Logged("OspreyCalibrator::GetCalSet - Unrecognized channel 16"));
}

TEST_F(OspreyCalibrationTest, TheDefaultBlock) {
  const OspreyCalibrator::Constants& defaults = OspreyCalibrator::Defaults();
  EXPECT_EQ(kCalCode, defaults.calCode);
  for (uint32_t word : defaults.words) {
    EXPECT_EQ(0u, word);
  }
  struct Case {
    int index;
    float expected;
  };
  const Case cases[] = {
      {0, 0.000596191385f}, {1, -0.000596191385f}, {2, 32768.0f},
      {3, -19.5359993f},    {36, 1.1644363e-06f},  {38, 33214.8438f},
      {42, 33644.5312f},    {43, -0.0192000009f},  {7 * 44 + 3 * 4 + 3, -2.44199991f},
      {352, -122.699387f},  {353, 0.0f},           {354, 0.0f},
      {383, 192.269943f},   {384, 0.00156382995f}, {387, -0.025f},
      {388, 0.000290697f},  {391, 0.0f},           {392, 6243.64014f},
      {395, 800.0f},        {396, 6243.64014f},    {399, 800.0f},
      {400, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, defaults.floats[c.index]) << c.index;
  }
}

TEST_F(OspreyCalibrationTest, CheckNamesAndTolerances) {
  struct Case {
    int index;
    const char* name;
    float tolerance;
  };
  const Case cases[] = {
      {0, "AIN0: 11.0V PSlope", 0.05f},
      {7, "AIN0: 9.6V Offset", 0.05f},
      {35, "AIN0: 0.075V Offset", 0.05f},
      {36, "AIN0: 0.036V PSlope", 0.07f},
      {42, "AIN0: 0.018V Center", 0.08f},
      {44, "AIN1 11.0V PSlope", 0.05f},
      {44 + 37, "AIN1 0.036V NSlope", 0.07f},
      {351, "AIN7 0.018V Offset", 0.08f},
      {352, "AIN0 temperature: PSlope", 0.05f},
      {383, "AIN7 temperature: Offset", 0.05f},
      {384, "VS: PSlope", 0.05f},
      {389, "IS: NSlope", 0.05f},
      {394, "dac0: Center", 0.05f},
      {399, "dac1: Offset", 0.05f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, OspreyCalibrator::CheckName(c.index));
    EXPECT_EQ(c.tolerance, OspreyCalibrator::Tolerance(c.index)) << c.name;
  }
}

TEST_F(OspreyCalibrationTest, DeviceConstantsAreReadInTheDevicesPassesAndUsed) {
  OspreyCalibrator::Constants block = OspreyCalibrator::Defaults();
  for (uint32_t i = 0; i < OspreyCalibrator::kNumWords; ++i) {
    block.words[i] = 0x01020304u * (i + 1);
  }
  // Every float a little off its default (within every tolerance), so each
  // one read shows; zero defaults must stay zero.
  for (int i = 0; i < OspreyCalibrator::kNumFloats; ++i) {
    block.floats[i] *= 1.0f + 0.0001f * static_cast<float>(i % 7);
  }
  block.floats[400] = 12.5f;
  boost::shared_ptr<ZELDev> device = Open(OspreyWithFlash(BlockWords(block)));
  const uint64_t commandsBefore = Dev(0).CommandCount();
  boost::shared_ptr<OspreyCalibrator> calibrator = Create(device);
  ASSERT_TRUE(calibrator);
  // One access for the code and the words, 30 passes of 13 floats, the final 11.
  EXPECT_EQ(commandsBefore + 32, Dev(0).CommandCount());
  EXPECT_FALSE(calibrator->IsUsingDefaultValues());
  EXPECT_EQ(0, calibrator->GetReasonUsingDefaultValues());
  const OspreyCalibrator::Constants& read = calibrator->GetConstants();
  EXPECT_EQ(kCalCode, read.calCode);
  for (int i = 0; i < OspreyCalibrator::kNumWords; ++i) {
    EXPECT_EQ(block.words[i], read.words[i]) << i;
  }
  for (int i = 0; i < OspreyCalibrator::kNumFloats; ++i) {
    EXPECT_EQ(block.floats[i], read.floats[i]) << i;
  }

  // AIN5 range 6: its own set (index 5 x 44 + 6 x 4 = 244).
  calibrator->PrepareForStream(device);
  ChannelList channels = MakeChannelList({10}, {6});
  const double expected = (33768.0 - block.floats[246]) * block.floats[244];
  const OspreyCalibrator::Constants& defaults = OspreyCalibrator::Defaults();
  ASSERT_GT(std::fabs(expected - (33768.0 - defaults.floats[246]) * defaults.floats[244]), 1e-7);
  EXPECT_NEAR(expected, ConvertCode(*calibrator, 33768u * 256, channels, 0), 1e-8);
}

TEST_F(OspreyCalibrationTest, InvalidConstantsFallBackToDefaultsWithReason1305) {
  const OspreyCalibrator::Constants& defaults = OspreyCalibrator::Defaults();
  auto with = [&](int floatIndex, float value, uint32_t code) {
    OspreyCalibrator::Constants block = defaults;
    block.calCode = code;
    if (floatIndex >= 0) {
      block.floats[floatIndex] = value;
    }
    return OspreyWithFlash(BlockWords(block));
  };
  struct Case {
    zelsim::SimDeviceConfig config;
    bool usesDefaults;
    const char* logged;
  };
  const Case cases[] = {
      {with(-1, 0, kCalCode), false, nullptr},
      {with(-1, 0, 5), true, "Calibration constant Osprey CAL_FLASH_CODE was expected to be 700482843 but was 5"},
      {with(-1, 0, 0xFFFFFFFFu), true,
       "Calibration constant Osprey CAL_FLASH_CODE was expected to be 700482843 but was 4294967295"},
      // Range index 9 allows 7 %, range index 10 8 %, the others 5 %.
      {with(38, 33214.8438f * 1.069f, kCalCode), false, nullptr},
      {with(38, 33214.8438f * 1.071f, kCalCode), true, "Calibration constant AIN0: 0.036V Center too high"},
      {with(44 + 42, 33644.5312f * 0.921f, kCalCode), false, nullptr},
      {with(44 + 42, 33644.5312f * 0.919f, kCalCode), true, "Calibration constant AIN1 0.018V Center too low"},
      {with(2, 32768.0f * 1.051f, kCalCode), true, "Calibration constant AIN0: 11.0V Center too high"},
      // A default of 0 leaves no room at all.
      {with(385, 1e-9f, kCalCode), true, "Calibration constant VS: NSlope too high - expected between 0 and 0"},
      {with(383, std::nanf(""), kCalCode), true, "Calibration constant AIN7 temperature: Offset is NaN "},
      // The last float is not checked.
      {with(400, 1e30f, kCalCode), false, nullptr},
  };
  for (const Case& c : cases) {
    boost::shared_ptr<OspreyCalibrator> calibrator = Create(Open(c.config));
    ASSERT_TRUE(calibrator);
    EXPECT_EQ(c.usesDefaults, calibrator->IsUsingDefaultValues()) << (c.logged ? c.logged : "valid");
    if (c.usesDefaults) {
      EXPECT_EQ(ZELE_INVALID_SETTING_OR_CONSTANT, calibrator->GetReasonUsingDefaultValues());
      EXPECT_TRUE(Logged(c.logged)) << c.logged;
      EXPECT_TRUE(Logged("Device calibration constants invalid"));
      EXPECT_EQ(defaults.calCode, calibrator->GetConstants().calCode);
      EXPECT_EQ(0, memcmp(defaults.floats, calibrator->GetConstants().floats, sizeof(defaults.floats)));
    }
  }
  EXPECT_FALSE(Logged("Default calibration constants invalid"));
}

TEST_F(OspreyCalibrationTest, FailingFlashReadsNameTheOspreysStep) {
  zelsim::SimDeviceConfig failing = OspreyWithFlash({});
  failing.faults.exceptionRules.push_back(
      {zelsim::SimCalibration::kFlashRead, zelsim::SimCalibration::kFlashRead, 4, 2709, -1});
  boost::shared_ptr<ZELDev> device = Open(failing);
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 1));
  boost::shared_ptr<OspreyCalibrator> calibrator = Create(device);
  ASSERT_TRUE(calibrator);
  EXPECT_TRUE(calibrator->IsUsingDefaultValues());
  EXPECT_NE(0, calibrator->GetReasonUsingDefaultValues());
  EXPECT_NE(ZELE_INVALID_SETTING_OR_CONSTANT, calibrator->GetReasonUsingDefaultValues());
  EXPECT_TRUE(
      Logged("Error while loading calibration constants from device - ZEL_eAddresses to read uint32s from flash "
             "gave error: "));
}

TEST_F(OspreyCalibrationTest, A24BitCodeWithLowBytesFFFFIsDataNotADummyMarker) {
  boost::shared_ptr<ZELDev> device = Open(OspreyWithFlash({}));
  boost::shared_ptr<OspreyCalibrator> calibrator = Create(device);
  ASSERT_TRUE(calibrator);
  // 0x80FFFF: in host order its first two bytes are 0xFF 0xFF.
  const uint32_t code = 0x80FFFF;
  const double expected = (code / 256.0 - 32768) * 0.000596191385;
  ChannelList channels = MakeChannelList({0, 2});
  for (int detectionDisabled : {0, 1}) {
    ASSERT_EQ(
        0, ZEL_WriteLibraryConfigS(ZEL_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED, detectionDisabled));
    calibrator->PrepareForStream(device);
    EXPECT_NEAR(expected, ConvertCode(*calibrator, code, channels, 0), 1e-6) << detectionDisabled;
    EXPECT_NEAR(expected, ConvertCode(*calibrator, code, channels, 1), 1e-6) << detectionDisabled;
    // A 16-bit dummy marker in the first channel still starts a dummy scan, and the code does not continue it.
    EXPECT_EQ(-9999.0, ConvertWord(*calibrator, 0xFFFF, channels, 0));
    EXPECT_NEAR(expected, ConvertCode(*calibrator, code, channels, 1), 1e-6) << detectionDisabled;
  }
}
