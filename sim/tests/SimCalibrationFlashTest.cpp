// The calibration flash face: read pointer, consecutive flash values and the installed-options word.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zelsim/SimBytes.h"
#include "zelsim/SimCalibration.h"
#include "zelsim/SimDevice.h"
#include "zelsim/SimDeviceSpecParser.h"

namespace zelsim {
namespace {

uint32_t ReadWord(SimDevice& device, uint16_t address) {
  uint8_t out[4] = {};
  EXPECT_TRUE(device.ReadRegisters(address, 2, out).Ok()) << address;
  return SimBytes::Get32(out);
}

void SetPointer(SimDevice& device, uint32_t byteAddress) {
  uint8_t data[4];
  SimBytes::Put32(data, byteAddress);
  ASSERT_TRUE(device.WriteRegisters(SimCalibration::kFlashPointer, 2, data).Ok());
}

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

SimDeviceConfig Model(const char* name) {
  SimDeviceConfig config;
  config.model = name;
  return config;
}

}  // namespace

TEST(SimCalibrationFlashTest, ConsecutiveReadsWalkThroughTheModelsConstants) {
  SimDevice heron(Model("heron"));
  SetPointer(heron, SimCalibration::kAvianCalFlashAddress + 4);
  std::vector<float> first = ReadFloats(heron, 13);
  std::vector<float> next = ReadFloats(heron, 2);
  for (size_t i = 0; i < 13; ++i)
    EXPECT_EQ(SimCalibration::kHeronFactory[1 + i], first[i]) << i;
  EXPECT_EQ(SimCalibration::kHeronFactory[14], next[0]);
  EXPECT_EQ(SimCalibration::kAvianCalFlashAddress + 4 * 16, ReadWord(heron, SimCalibration::kFlashPointer));
  EXPECT_EQ(SimCalibration::kHighResolutionOption, ReadWord(heron, SimCalibration::kInstalledOptions));

  // Beyond the stored block the flash is erased; an odd register count is refused.
  SimDevice wren(Model("wren"));
  SetPointer(wren, SimCalibration::kAvianCalFlashAddress + 4 * 18);
  std::vector<float> tail = ReadFloats(wren, 2);
  EXPECT_EQ(SimCalibration::kWrenFactory[18], tail[0]);
  EXPECT_TRUE(std::isnan(tail[1]));
  EXPECT_EQ(0u, ReadWord(wren, SimCalibration::kInstalledOptions));
  uint8_t out[2];
  EXPECT_EQ(kDevErrMalformedCommand, wren.ReadRegisters(SimCalibration::kFlashRead, 1, out).deviceError);
  EXPECT_EQ(kDevErrReadOnly, wren.WriteRegisters(SimCalibration::kInstalledOptions, 1, out).deviceError);
}

TEST(SimCalibrationFlashTest, BlankFlashOptionsAndPatchedWords) {
  SimDeviceConfig config = Model("heron");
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

  SimDeviceConfig parsed = SimDeviceSpecParser::Parse("heron:blank_flash:options=0x3");
  EXPECT_TRUE(parsed.flash.blank);
  EXPECT_EQ(3, parsed.flash.installedOptions);
}

}  // namespace zelsim
