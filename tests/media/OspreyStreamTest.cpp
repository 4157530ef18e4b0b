// Streaming from a simulated Osprey over TCP and USB: the eight analog inputs
// travel as one interleaved 24-bit block per scan, so every value is checked
// against the simulator's signal after calibration, for scan lists that mix
// inputs in any order with 16-bit channels, on every range.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "media/StreamMediaFixture.h"
#include "zelsim/SimCalibration.h"
#include "zelsim/StreamSignal.h"

namespace {

using zelsim::SimCalibration;
using CalSet = SimCalibration::CalSet;
constexpr double kDummy = -9999.0;
constexpr float kRanges[11] = {11.0f, 9.6f, 4.8f, 2.4f, 1.2f, 0.6f, 0.3f, 0.15f, 0.075f, 0.036f, 0.018f};
constexpr std::size_t kTemperatureSet0 = 88;

// The value the library must deliver for channel `address` in scan `scan`
// when input n is on range index ranges[n]; sets gives the constants in use.
double Expected(int address, uint64_t scan, const int* ranges, CalSet (*sets)(std::size_t)) {
  if (address >= 600 && address < 616) {
    // Temperature channel: volts through the input's 2.4 V set, then the
    // input's temperature set, in kelvin.
    const int n = (address - 600) / 2;
    const float code = zelsim::StreamSignal::Code(static_cast<uint16_t>(address), scan);
    const CalSet volts = sets(static_cast<std::size_t>(n) * 11 + 3);
    const CalSet kelvin = sets(kTemperatureSet0 + static_cast<std::size_t>(n));
    return (code * volts.pSlope + volts.offset) * kelvin.pSlope + kelvin.offset + 273.15f;
  }
  if (address >= 700 && address < 716) {
    const float v = zelsim::StreamSignal::Code(static_cast<uint16_t>(address), scan) / 256.0f;
    const CalSet t = sets(kTemperatureSet0 + static_cast<std::size_t>(address - 700) / 2);
    return v < t.center ? (t.center - v) * t.nSlope : (v - t.center) * t.pSlope;
  }
  if (address > 999) {
    return zelsim::StreamSignal::Code(static_cast<uint16_t>(address), scan);
  }
  const int input = address >= 650 ? (address - 650) / 2 : address / 2;
  const CalSet s = sets(static_cast<std::size_t>(input) * 11 + static_cast<std::size_t>(ranges[input]));
  const float v = static_cast<float>(zelsim::StreamSignal::Code24(static_cast<uint16_t>(input), scan)) / 256.0f;
  return v < s.center ? (s.center - v) * s.nSlope : (v - s.center) * s.pSlope;
}

CalSet FactorySet(std::size_t set) {
  return SimCalibration::OspreyFactorySet(set);
}

CalSet NominalSet(std::size_t set) {
  return set < kTemperatureSet0 ? SimCalibration::kOspreyNominal[set % 11]
                                : SimCalibration::kOspreyNominalTemperature;
}

class OspreyStreamTest : public StreamMediaFixture, public ::testing::WithParamInterface<Medium> {
 protected:
  void StartOsprey(zelsim::SimDeviceConfig config = zelsim::SimDeviceConfig()) {
    config.model = "osprey";
    StartDeviceOver(GetParam(), config);
  }

  void SetRanges(const int* ranges) {
    for (int input = 0; input < 8; ++input) {
      ASSERT_EQ(0, ZEL_eWriteAddress(handle, 40000 + 2 * input, ZEL_FLOAT32, kRanges[ranges[input]]));
    }
  }

  void ExpectScans(const std::vector<double>& block, const std::vector<int>& scanList, uint64_t first,
                   const int* ranges, CalSet (*sets)(std::size_t)) {
    const size_t n = scanList.size();
    for (size_t i = 0; i < block.size(); ++i) {
      const uint64_t scan = first + i / n;
      const double expected = Expected(scanList[i % n], scan, ranges, sets);
      ASSERT_NEAR(expected, block[i], 1e-6 * std::fabs(expected) + 1e-9)
          << "scan " << scan << " address " << scanList[i % n];
    }
  }
};

// Inputs out of order, a 16-bit channel between two of them, an input through
// its extended address and both kinds of temperature channel.
const std::vector<int> kMixedScanList = {8, 2000, 0, 652, 600, 14, 702};

TEST_P(OspreyStreamTest, EveryValueOfAMixedScanListOnEveryRange) {
  StartOsprey();
  // Two starts put each of the eleven ranges on some input.
  const int rangeSets[2][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 0, 10, 9, 8, 1}};
  const int scansPerRead = 200;
  for (const int* ranges : rangeSets) {
    ASSERT_NO_FATAL_FAILURE(SetRanges(ranges));
    double rate = 2000;
    ASSERT_EQ(0, ZEL_eStreamStart(handle, scansPerRead, static_cast<int>(kMixedScanList.size()),
                                  kMixedScanList.data(), &rate));
    std::vector<double> block(scansPerRead * kMixedScanList.size());
    for (int read = 0; read < 3; ++read) {
      ASSERT_EQ(0, Read(block));
      ASSERT_NO_FATAL_FAILURE(
          ExpectScans(block, kMixedScanList, static_cast<uint64_t>(read) * scansPerRead, ranges, FactorySet));
    }
    // Over USB the stop reads what the device formed before it stopped.
    ASSERT_EQ(0, ZEL_eStreamStop(handle));
  }
}

TEST_P(OspreyStreamTest, AllEightInputsAtAHighRateAndAStopThatFlushes) {
  StartOsprey();
  const int ranges[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<int> scanList = {14, 12, 10, 8, 6, 4, 2, 0};
  for (int round = 0; round < 2; ++round) {
    // Fast enough that packets wait in the device at the stop, within what
    // the sanitizer builds keep up with.
    double rate = 5000;
    ASSERT_EQ(0, ZEL_eStreamStart(handle, 2000, 8, scanList.data(), &rate));
    std::vector<double> block(2000 * 8);
    ASSERT_EQ(0, Read(block));
    // A later start begins at scan 0: nothing of the last stream is left.
    // A machine too busy to keep up makes the device skip scans; the read
    // then says so with rows of -9999 in their place, and every other scan
    // must still be the right one.
    size_t realScans = 0;
    for (size_t scan = 0; scan < 2000; ++scan) {
      const std::vector<double> row(block.begin() + 8 * scan, block.begin() + 8 * scan + 8);
      if (std::all_of(row.begin(), row.end(), [](double v) { return v == kDummy; })) {
        continue;
      }
      ++realScans;
      ASSERT_NO_FATAL_FAILURE(ExpectScans(row, scanList, scan, ranges, FactorySet));
    }
    EXPECT_GT(realScans, 1000u) << "round " << round;
    EXPECT_EQ(0, ZEL_eStreamStop(handle)) << "round " << round;
  }
}

TEST_P(OspreyStreamTest, BlankFlashStreamsWithTheBuiltInConstantsAndSaysSo) {
  zelsim::SimDeviceConfig config;
  config.flash.blank = true;
  StartOsprey(config);
  const int ranges[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_NO_FATAL_FAILURE(SetRanges(ranges));
  double rate = 1000;
  ASSERT_EQ(ZELE_DEFAULT_CALIBRATION_USED,
            ZEL_eStreamStart(handle, 100, static_cast<int>(kMixedScanList.size()), kMixedScanList.data(), &rate));
  std::vector<double> block(100 * kMixedScanList.size());
  ASSERT_EQ(0, Read(block));
  ExpectScans(block, kMixedScanList, 0, ranges, NominalSet);
  EXPECT_EQ(0, ZEL_eStreamStop(handle));
}

TEST_P(OspreyStreamTest, AutoRecoveryAndBurstsKeepEveryScanInItsPlace) {
  zelsim::SimDeviceConfig config;
  config.faults.streamRecoveryAtScan = 150;
  config.faults.streamRecoverySkippedScans = 7;
  StartOsprey(config);
  const int ranges[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<int> scanList = {2, 2000, 0};
  double rate = 2000;
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 400, 3, scanList.data(), &rate));
  std::vector<double> block(400 * 3);
  ASSERT_EQ(0, Read(block));
  int dummyScans = 0;
  for (size_t scan = 0; scan < 400; ++scan) {
    std::vector<double> row(block.begin() + 3 * scan, block.begin() + 3 * scan + 3);
    if (row[0] == kDummy) {
      EXPECT_EQ(kDummy, row[1]);
      EXPECT_EQ(kDummy, row[2]);
      ++dummyScans;
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectScans(row, scanList, scan, ranges, FactorySet));
  }
  EXPECT_EQ(8, dummyScans);
  EXPECT_EQ(0, ZEL_eStreamStop(handle));

  // A burst ends on its last scan: the device's filler is never a value.
  std::vector<double> burst(3 * 101, 0.0);
  rate = 1000;
  ASSERT_EQ(0, ZEL_StreamBurst(handle, 3, scanList.data(), &rate, 101, burst.data()));
  ExpectScans(burst, scanList, 0, ranges, FactorySet);
}

TEST_P(OspreyStreamTest, ScanListsTheInterleavedBlockCannotCarryAreRefusedUnwritten) {
  StartOsprey();
  const std::vector<std::vector<int>> refused = {
      {0, 0}, {0, 650}, {4, 2000, 654}, {16}, {0, 598}, {0, 616}, {0, 666}, {0, 716}, {1},
  };
  const uint64_t before = Dev(0).CommandCount();
  for (const std::vector<int>& scanList : refused) {
    double rate = 1000;
    EXPECT_EQ(ZELE_INVALID_ADDRESS,
              ZEL_eStreamStart(handle, 10, static_cast<int>(scanList.size()), scanList.data(), &rate))
        << scanList.back();
  }
  EXPECT_EQ(before, Dev(0).CommandCount());
}

#ifdef ZEL_WITHOUT_USB_EMULATION
#define ZEL_OSPREY_MEDIA ::testing::Values(Medium::kTcp)
#else
#define ZEL_OSPREY_MEDIA ::testing::Values(Medium::kTcp, Medium::kUsb)
#endif
INSTANTIATE_TEST_SUITE_P(Media, OspreyStreamTest, ZEL_OSPREY_MEDIA,
                         [](const ::testing::TestParamInfo<Medium>& info) {
                           return MakeMedium(info.param)->Name();
                         });

}  // namespace
