// Stream calibration against simulated devices: loading the device's flash
// constants, falling back to the defaults, the conversion formulas, raw-code
// mode and the dummy-scan marker.
#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/stream/ChannelList.h"
#include "os_indep/stream/HeronCalibrator.h"
#include "os_indep/stream/OspreyCalibrator.h"
#include "os_indep/stream/WrenCalibrator.h"
#include "stream/CalibrationFixture.h"
#include "support/StreamChannels.h"
#include "support/ThrownCode.h"
#include "zelsim/SimBytes.h"
#include "zelsim/SimCalibration.h"

namespace {

using calibrationtest::CalibrationFixture;
using zel::test::ThrownCode;
using zelsim::SimCalibration;

// What Convert returns for each word of a dummy scan.
constexpr double kDummy = -9999.0;

// Gains may be left empty, as most calls here do.
ChannelList Channels(const std::vector<unsigned>& addresses, const std::vector<int>& gains = {}) {
  return zel::test::MakeChannelList(addresses, gains);
}

double Convert(CalibrationStrategy& calibrator, uint16_t word, const ChannelList& channels, unsigned index) {
  return zel::test::ConvertWord(calibrator, word, channels, index);
}

zelsim::SimDeviceConfig Config(const char* model) {
  zelsim::SimDeviceConfig config;
  config.model = model;
  return config;
}

// With blank flash the constants read back invalid, so the calibrator falls back to its defaults.
zelsim::SimDeviceConfig BlankFlash(const char* model) {
  zelsim::SimDeviceConfig config = Config(model);
  config.flash.blank = true;
  return config;
}

// A flash word of the Avian constants block replaced by a float.
std::pair<uint32_t, uint32_t> FlashFloat(int index, float value) {
  // Constants sit 4 bytes apart from kAvianCalFlashAddress, so index 9 is at offset 36; the word
  // stored is the float's bit pattern.
  return {SimCalibration::kAvianCalFlashAddress + 4u * static_cast<uint32_t>(index),
          zelsim::SimBytes::FloatBits(value)};
}

class CalibrationTest : public CalibrationFixture {};

}  // namespace

TEST_F(CalibrationTest, FactoryTypesAndUnsupportedModels) {
  boost::shared_ptr<ZELDev> heron = Open("heron");
  boost::shared_ptr<ZELDev> wren = Open("wren");
  boost::shared_ptr<ZELDev> osprey = Open("osprey");
  boost::shared_ptr<ZELDev> lark = Open("lark");
  ASSERT_TRUE(heron && wren && osprey && lark);
  // CreateForDevice chooses the calibrator class by model; each cast checks that the right class
  // came back.
  EXPECT_TRUE(boost::dynamic_pointer_cast<HeronCalibrator>(CalibrationStrategy::CreateForDevice(heron)));
  EXPECT_TRUE(boost::dynamic_pointer_cast<WrenCalibrator>(CalibrationStrategy::CreateForDevice(wren)));
  EXPECT_TRUE(boost::dynamic_pointer_cast<OspreyCalibrator>(CalibrationStrategy::CreateForDevice(osprey)));
  // A model with no calibrator throws ZELE_UNSUPPORTED_CASE instead of returning null.
  EXPECT_EQ(ZELE_UNSUPPORTED_CASE, ThrownCode([&] { CalibrationStrategy::CreateForDevice(lark); }));
}

TEST_F(CalibrationTest, DeviceConstantsAreLoadedAndUsed) {
  boost::shared_ptr<ZELDev> heronDevice = Open("heron");
  boost::shared_ptr<ZELDev> wrenDevice = Open("wren");
  auto heron = boost::dynamic_pointer_cast<HeronCalibrator>(CalibrationStrategy::CreateForDevice(heronDevice));
  auto wren = boost::dynamic_pointer_cast<WrenCalibrator>(CalibrationStrategy::CreateForDevice(wrenDevice));
  ASSERT_TRUE(heron && wren);
  EXPECT_FALSE(heron->IsUsingDefaultValues());
  // The reason is 0 when the device's own constants were accepted.
  EXPECT_EQ(0, heron->GetReasonUsingDefaultValues());
  EXPECT_FALSE(wren->IsUsingDefaultValues());
  // Each constant read must equal the simulator's factory table entry, index by index.
  for (size_t i = 0; i < SimCalibration::kNumHeronConstants; ++i) {
    EXPECT_EQ(SimCalibration::kHeronFactory[i], heron->GetConstants()[i]) << i;
  }
  for (size_t i = 0; i < SimCalibration::kNumWrenConstants; ++i) {
    EXPECT_EQ(SimCalibration::kWrenFactory[i], wren->GetConstants()[i]) << i;
  }
  // The device's centre (33541) and slopes, not the defaults' (33523 gives 0 V there).
  ChannelList ain0 = Channels({0});
  heron->PrepareForStream(heronDevice);
  // Under the device's constants, 33523 gives a small negative voltage rather than 0, and code 0
  // gives about -10.614 rather than the defaults' -10.587.
  EXPECT_NEAR(-0.0056959, Convert(*heron, 33523, ain0, 0), 1e-6);
  EXPECT_NEAR(-10.613627, Convert(*heron, 0, ain0, 0), 1e-5);
  wren->PrepareForStream(wrenDevice);
  // With the defaults the same word would give 0.068519 (see the wren case in the next test), so
  // 0.068656 shows the device's constants are used.
  EXPECT_NEAR(0.068656, Convert(*wren, 32768, ain0, 0), 1e-5);
  EXPECT_TRUE(Logged("Reading calibration constants"));
}

TEST_F(CalibrationTest, DefaultConstantsConvertAsTheModelsFormulasSay) {
  boost::shared_ptr<ZELDev> heronDevice = Open(BlankFlash("heron"));
  boost::shared_ptr<ZELDev> wrenDevice = Open(BlankFlash("wren"));
  // Both simulators have blank flash, so every expected value below comes from the default
  // constants.
  boost::shared_ptr<CalibrationStrategy> heron = CalibrationStrategy::CreateForDevice(heronDevice);
  boost::shared_ptr<CalibrationStrategy> wren = CalibrationStrategy::CreateForDevice(wrenDevice);
  struct Case {
    bool isHeron;
    bool convertAin14;
    unsigned address;
    int gain;
    uint16_t code;
    double expected;
  };
  // Worked steps: the heron default centre is 33523, so 34523 is 1000 codes above it and gives
  // 0.3158 V on range 0; at gain 1, 43523 (10000 above) gives the same 0.3158. AIN14 (address 28)
  // turns into a temperature only with ZEL_STREAM_CONVERT_AIN14 set, and address 26 is unaffected.
  const Case cases[] = {
      // Heron: below the centre NSlope, above it PSlope, each range its own set.
      {true, false, 0, 0, 33523, 0.0},
      {true, false, 0, 0, 0, -10.586759},
      {true, false, 0, 0, 65534, 10.109259},
      {true, false, 2, 1, 43523, 0.31580576},
      {true, false, 4, 2, 23523, -0.031580579},
      {true, false, 6, 3, 43523, 0.0031580578},
      // AIN14 as the device temperature only when asked for.
      {true, false, 28, 0, 34523, 0.31580579},
      {true, true, 28, 0, 34523, 435.95518},
      {true, true, 26, 0, 34523, 0.31580579},
      // Anything above the AIN addresses is the word itself.
      {true, false, 1000, 0, 12345, 12345.0},
      {true, false, 2000, 0, 65534, 65534.0},
      // Wren: AIN0 to AIN3 by their pair whatever the gain; above them LV or, gain 1, SpecV.
      {false, false, 0, 0, 32768, 0.068518639},
      {false, false, 6, 0, 0, -10.530210},
      {false, false, 2, 1, 40000, 2.4096324},
      {false, false, 8, 0, 10000, 0.38515320},
      {false, false, 8, 1, 10000, 2.1234881},
      {false, false, 7, 1, 10000, 0.38515320},
      {false, false, 4800, 0, 7, 7.0},
  };
  for (const Case& c : cases) {
    // The setting is written for every case and PrepareForStream runs again after it, so each case
    // converts under its own AIN14 choice.
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_CONVERT_AIN14, c.convertAin14 ? 1 : 0));
    CalibrationStrategy& calibrator = c.isHeron ? *heron : *wren;
    calibrator.PrepareForStream(c.isHeron ? heronDevice : wrenDevice);
    ChannelList channels = Channels({c.address}, {c.gain});
    // A relative tolerance of 1e-6 plus 1e-9, so the cases that expect exactly 0 still have some
    // room.
    EXPECT_NEAR(c.expected, Convert(calibrator, c.code, channels, 0), std::fabs(c.expected) * 1e-6 + 1e-9)
        << (c.isHeron ? "heron" : "wren") << " address " << c.address << " gain " << c.gain << " code " << c.code;
  }
  // A 4-byte buffer, so the call told to use 3 bytes reads nothing past its end.
  const unsigned char word[4] = {1, 2, 3, 4};
  ChannelList channels = Channels({0});
  // A sample length of 3 is refused with ZELE_INVALID_LENGTH.
  EXPECT_EQ(ZELE_INVALID_LENGTH, ThrownCode([&] { heron->CalibrateSample(word, 3, &channels, 0); }));
}

TEST_F(CalibrationTest, BlankFlashFallsBackToDefaultsWithReason1305) {
  boost::shared_ptr<CalibrationStrategy> heron = CalibrationStrategy::CreateForDevice(Open(BlankFlash("heron")));
  EXPECT_TRUE(heron->IsUsingDefaultValues());
  EXPECT_EQ(ZELE_INVALID_SETTING_OR_CONSTANT, heron->GetReasonUsingDefaultValues());
  std::string log = Log();
  // The log names the first invalid constant, then shows the defaults checked and accepted, with
  // no "Default calibration constants invalid".
  EXPECT_NE(std::string::npos, log.find("Calibration constant HS 10.0V PSlope is NaN "));
  EXPECT_NE(std::string::npos, log.find("Device calibration constants invalid"));
  EXPECT_NE(std::string::npos, log.find("Using default calibration constants"));
  EXPECT_EQ(std::string::npos, log.find("Default calibration constants invalid"));
}

TEST_F(CalibrationTest, ConstantsJustWithinOrJustBeyondTheirTolerance) {
  // LV Offset: nominal 0.002484 with tolerance 4.8533 allows -0.009572 to 0.014540.
  zelsim::SimDeviceConfig inside = Config("wren");
  // Index 9 is LV Offset: 0.0145 is just under the upper bound of 0.0145396, and 0.0149 is above
  // it.
  inside.flash.words = {FlashFloat(9, 0.0145f)};
  zelsim::SimDeviceConfig beyond = Config("wren");
  beyond.flash.words = {FlashFloat(9, 0.0149f)};
  EXPECT_FALSE(CalibrationStrategy::CreateForDevice(Open(inside))->IsUsingDefaultValues());
  boost::shared_ptr<CalibrationStrategy> rejected = CalibrationStrategy::CreateForDevice(Open(beyond));
  EXPECT_TRUE(rejected->IsUsingDefaultValues());
  EXPECT_EQ(ZELE_INVALID_SETTING_OR_CONSTANT, rejected->GetReasonUsingDefaultValues());
  EXPECT_TRUE(
      Logged("Calibration constant LV Offset too high - expected between -0.0095716 and 0.0145396 but was "
             "0.0149"));

  // -0.0095 lies between the bounds and passes; the name argument only appears in the log, as the
  // "Temp Slope" line shows.
  EXPECT_TRUE(rejected->WithinRange(-0.0095, "x", 0, -0.0095716, 0.0145396));
  EXPECT_FALSE(rejected->WithinRange(-0.0096, "Temp Slope", 0, -0.0095716, 0.0145396));
  EXPECT_TRUE(
      Logged("Calibration constant Temp Slope too low - expected between -0.0095716 and 0.0145396 but "
             "was -0.0096"));
  // Bounds given in the wrong order (min 2, max 1) throw ZELE_UNKNOWN_ERROR and log both values.
  EXPECT_EQ(ZELE_UNKNOWN_ERROR, ThrownCode([&] { rejected->WithinRange(0.0, "x", 0, 2.0, 1.0); }));
  EXPECT_TRUE(Logged("CalibrationStrategy - min greater than max. min: 2, max : 1"));
  // IsEqual compares exact unsigned values and logs both on a mismatch.
  EXPECT_TRUE(rejected->IsEqual(700482843u, "Osprey CAL_FLASH_CODE", 0, 700482843u));
  EXPECT_FALSE(rejected->IsEqual(5u, "Osprey CAL_FLASH_CODE", 0, 700482843u));
  EXPECT_TRUE(Logged("Calibration constant Osprey CAL_FLASH_CODE was expected to be 700482843 but was 5"));
}

TEST_F(CalibrationTest, HighResolutionConstantsAreCheckedOnlyWhenTheOptionIsKnownInstalled) {
  // HR 10.0V PSlope far outside even its wide tolerance.
  zelsim::SimDeviceConfig pro = Config("heron");
  // Index 16 is HR 10.0V PSlope, and 1.0 lies outside any tolerance around it.
  pro.flash.words = {FlashFloat(16, 1.0f)};
  zelsim::SimDeviceConfig nonPro = pro;
  // With no options installed the device counts as non-pro, so the bad HR constant is never
  // checked.
  nonPro.flash.installedOptions = 0;
  zelsim::SimDeviceConfig unknown = pro;
  // Under a fault rule on 60010 the calibrator cannot tell pro from non-pro, assumes non-pro and
  // skips the HR check.
  unknown.faults.exceptionRules.push_back({60010, 60011, 4, 2709, -1});

  EXPECT_TRUE(CalibrationStrategy::CreateForDevice(Open(pro))->IsUsingDefaultValues());
  EXPECT_TRUE(Logged("Calibration constant HR 10.0V PSlope too high"));
  EXPECT_FALSE(CalibrationStrategy::CreateForDevice(Open(nonPro))->IsUsingDefaultValues());
  // Logged searches the whole log of this test, so this check must come before the unknown device
  // is opened, which writes that message.
  EXPECT_FALSE(Logged("Cannot determine if Heron is pro or non-pro."));
  EXPECT_FALSE(CalibrationStrategy::CreateForDevice(Open(unknown))->IsUsingDefaultValues());
  EXPECT_TRUE(Logged("Cannot determine if Heron is pro or non-pro. Assuming non-pro."));
}

TEST_F(CalibrationTest, FailingFlashReadsGiveDefaultsWithTheReadsError) {
  zelsim::SimDeviceConfig failing = Config("heron");
  failing.faults.exceptionRules.push_back({SimCalibration::kFlashRead, SimCalibration::kFlashRead, 4, 2709, -1});
  boost::shared_ptr<ZELDev> device = Open(failing);
  float ignored = 0;
  // A direct read learns the code the failing flash read produces.
  const int readError = ZEL_ReadFLOAT32(device, SimCalibration::kFlashRead, 1, &ignored);
  ASSERT_NE(0, readError);

  // A single attempt, so no retry is made or logged.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 1));
  boost::shared_ptr<CalibrationStrategy> calibrator = CalibrationStrategy::CreateForDevice(device);
  EXPECT_TRUE(calibrator->IsUsingDefaultValues());
  // The reason given is the flash read's own error code.
  EXPECT_EQ(readError, calibrator->GetReasonUsingDefaultValues());
  EXPECT_TRUE(
      Logged("Error while loading calibration constants from device - ZEL_eAddresses to read from flash "
             "gave error: "));
  EXPECT_TRUE(Logged(" (" + std::to_string(readError) + ")"));
  EXPECT_FALSE(Logged("Retrying cal load"));

  // No attempt at all: the defaults' own reason.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 0));
  // With 0 attempts nothing is read from flash and the reason is ZELE_DEFAULT_CALIBRATION_USED.
  const uint64_t commandsBefore = Dev(0).CommandCount();
  calibrator = CalibrationStrategy::CreateForDevice(device);
  EXPECT_EQ(ZELE_DEFAULT_CALIBRATION_USED, calibrator->GetReasonUsingDefaultValues());
  // Only the check of the defaults reads the options word.
  EXPECT_EQ(commandsBefore + 1, Dev(0).CommandCount());
}

TEST_F(CalibrationTest, AFailedAttemptIsRetried) {
  zelsim::SimDeviceConfig onceFailing = Config("wren");
  // This rule ends in 1 where the others end in -1; with two attempts allowed, the load still ends
  // with the device's constants.
  onceFailing.faults.exceptionRules.push_back(
      {SimCalibration::kFlashPointer, SimCalibration::kFlashPointer, 4, 2709, 1});
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 2));
  boost::shared_ptr<CalibrationStrategy> calibrator = CalibrationStrategy::CreateForDevice(Open(onceFailing));
  EXPECT_FALSE(calibrator->IsUsingDefaultValues());
  EXPECT_TRUE(Logged("ZEL_eWriteAddress to set flash pointer gave error: "));
  EXPECT_TRUE(Logged("Retrying cal load. See ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS"));
}

TEST_F(CalibrationTest, RawCodeModeReadsNoConstantsAndLeavingItLoadsThemAtTheNextStart) {
  boost::shared_ptr<ZELDev> device = Open("heron");
  // Raw-code mode: conversions return the word itself.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_AIN_BINARY, 1));
  // Taken before creation, so the check after PrepareForStream covers both creating and preparing:
  // neither sends a command.
  const uint64_t commandsBefore = Dev(0).CommandCount();
  auto calibrator = boost::dynamic_pointer_cast<HeronCalibrator>(CalibrationStrategy::CreateForDevice(device));
  ASSERT_TRUE(calibrator);
  calibrator->PrepareForStream(device);
  EXPECT_EQ(commandsBefore, Dev(0).CommandCount());
  EXPECT_TRUE(calibrator->IsUsingDefaultValues());
  // The defaults are in use, yet the reason is 0, because the mode asked for them.
  EXPECT_EQ(0, calibrator->GetReasonUsingDefaultValues());
  EXPECT_TRUE(Logged("Using default calibration constants due to ZEL_STREAM_AIN_BINARY"));
  ChannelList ain0 = Channels({0});
  // 0x8000 comes back as 32768.0, the word unchanged.
  EXPECT_EQ(32768.0, Convert(*calibrator, 0x8000, ain0, 0));

  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_AIN_BINARY, 0));
  // Leaving raw-code mode, the next PrepareForStream loads the device constants.
  calibrator->PrepareForStream(device);
  EXPECT_FALSE(calibrator->IsUsingDefaultValues());
  EXPECT_EQ(SimCalibration::kHeronFactory[2], calibrator->GetConstants()[2]);
  EXPECT_NEAR(-10.613627, Convert(*calibrator, 0, ain0, 0), 1e-5);

  // Another start in the same mode reads nothing again.
  const uint64_t commandsLoaded = Dev(0).CommandCount();
  // The constants stay loaded, so another start in the same mode sends no command.
  calibrator->PrepareForStream(device);
  EXPECT_EQ(commandsLoaded, Dev(0).CommandCount());

  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_AIN_BINARY, 1));
  // Back in raw-code mode, the calibrator reports defaults and returns raw words, still without
  // sending a command.
  calibrator->PrepareForStream(device);
  EXPECT_TRUE(calibrator->IsUsingDefaultValues());
  EXPECT_EQ(32768.0, Convert(*calibrator, 0x8000, ain0, 0));
  EXPECT_EQ(commandsLoaded, Dev(0).CommandCount());
}

TEST_F(CalibrationTest, DummyScanMarkers) {
  boost::shared_ptr<ZELDev> device = Open(BlankFlash("heron"));
  boost::shared_ptr<CalibrationStrategy> calibrator = CalibrationStrategy::CreateForDevice(device);
  // Infinity marks a step that must throw ZELE_FIRST_CHANNEL_CAN_RETURN_FFFF rather than return a
  // value.
  constexpr double kThrows1320 = std::numeric_limits<double>::infinity();
  struct Step {
    unsigned index;
    uint16_t word;
    double expected;
  };
  struct Case {
    const char* what;
    bool detectionDisabled;
    std::vector<unsigned> addresses;
    std::vector<Step> steps;
  };
  // Traces: with first address 0, a 0xFFFF at index 0 makes the whole scan kDummy; the next scan's
  // real word at index 0 ends it, and later 0xFFFF words convert to 65535. First address 2000
  // behaves the same way, while 3000 first throws unless detection is disabled.
  const Case cases[] = {
      {"first channel that never reads 0xFFFF starts a dummy scan",
       false,
       {0, 2000, 3000},
       {{0, 0xFFFF, kDummy},
        {1, 0xFFFF, kDummy},
        {2, 0xFFFF, kDummy},
        {0, 33523, 0.0},
        {1, 0xFFFF, 65535.0},
        {2, 0xFFFF, 65535.0}}},
      {"another word in the scan ends it",
       false,
       {2000, 2001, 3000},
       {{0, 0xFFFF, kDummy}, {1, 7, 7.0}, {2, 0xFFFF, 65535.0}}},
      {"first channel that may read 0xFFFF", false, {3000, 2000}, {{0, 0xFFFF, kThrows1320}}},
      {"detection disabled: any first channel",
       true,
       {3000, 2000},
       {{0, 0xFFFF, kDummy}, {1, 0xFFFF, kDummy}, {0, 5, 5.0}, {1, 0xFFFF, 65535.0}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED,
                                         c.detectionDisabled ? 1 : 0));
    // Prepared again after the detection setting is written, for each case.
    calibrator->PrepareForStream(device);
    ChannelList channels = Channels(c.addresses);
    for (const Step& step : c.steps) {
      // The sentinel chooses between expecting a throw and comparing the value.
      if (std::isinf(step.expected)) {
        EXPECT_EQ(ZELE_FIRST_CHANNEL_CAN_RETURN_FFFF,
                  ThrownCode([&] { Convert(*calibrator, step.word, channels, step.index); }))
            << c.what;
      } else {
        EXPECT_NEAR(step.expected, Convert(*calibrator, step.word, channels, step.index), 1e-9)
            << c.what << ": index " << step.index << " word " << step.word;
      }
    }
  }
}
