// The gain index of a stream channel from its range register, and the
// Osprey range index.
#include <gtest/gtest.h>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/StreamGain.h"
#include "stream/CalibrationFixture.h"
#include "support/ThrownCode.h"

namespace {

using zel::test::ThrownCode;

class CalibrationGainTest : public calibrationtest::CalibrationFixture {};

}  // namespace

TEST_F(CalibrationGainTest, RangeRegistersMapToGainIndices) {
  // Firmware that stores any range, so the host meets ranges it cannot map.
  zelsim::SimDeviceConfig heronConfig;
  // Without this the simulator would not keep the out-of-table ranges that the error cases need.
  heronConfig.anyRange = true;
  // Copied so the wren keeps anyRange and only the model differs.
  zelsim::SimDeviceConfig wrenConfig = heronConfig;
  wrenConfig.model = "wren";
  boost::shared_ptr<ZELDev> heron = Open(heronConfig);
  boost::shared_ptr<ZELDev> wren = Open(wrenConfig);
  struct Case {
    bool isHeron;
    unsigned address;
    float range;
    int expected;  // a gain index, or the thrown code
  };
  // Heron ranges just above a table value still map (10.005 gives 0, 0.0105 gives 3), but 10.02 or
  // 5.0 throws; wren maps 2.4 to 0 and 3.2 to 1 only on address 8, not 6.
  const Case cases[] = {
      {true, 0, 10.0f, 0},      {true, 0, 10.005f, 0}, {true, 2, 1.0f, 1},      {true, 4, 0.1f, 2},
      {true, 6, 0.01f, 3},      {true, 6, 0.0105f, 3}, {true, 0, 10.02f, 1302}, {true, 2, 5.0f, 1302},
      {true, 652, 0.1f, 2},  // 650 to 665 read the range of 0 to 15
      {false, 0, 10.0f, 0},     {false, 8, 2.4f, 0},   {false, 8, 3.2f, 1},     {false, 6, 3.2f, 1302},
      {false, 10, 10.0f, 1302},
  };
  for (const Case& c : cases) {
    boost::shared_ptr<ZELDev> device = c.isHeron ? heron : wren;
    // Addresses 650 to 665 use the range register of address minus 650, so for 652 the range is
    // written to 40002.
    const unsigned channel = c.address >= 650 ? c.address - 650 : c.address;
    ASSERT_EQ(0, ZEL_WriteFLOAT32(device, static_cast<int>(40000 + channel), 1, &c.range));
    int gain = -1;
    // ThrownCode gives 0 when nothing is thrown; gain then holds the result, and otherwise it
    // stays -1.
    const int code = ThrownCode([&] { gain = StreamGain::GetChannelGain(device, c.address); });
    // One expected number covers both outcomes: the gain on success, the thrown code on failure.
    EXPECT_EQ(c.expected, code == 0 ? gain : code)
        << (c.isHeron ? "heron" : "wren") << " address " << c.address << " range " << c.range;
  }
  EXPECT_TRUE(Logged("Invalid gain/range: 10.02 for address: 40000"));
}

TEST_F(CalibrationGainTest, NonAinAddressesNeedNoDeviceAndReadErrorsAreThrown) {
  zelsim::SimDeviceConfig config;
  config.faults.exceptionRules.push_back({40002, 40003, 4, 2709, -1});
  boost::shared_ptr<ZELDev> heron = Open(config);
  const uint64_t before = Dev(0).CommandCount();
  // Addresses 1000 and 4800 give gain 0 with no command sent, as the unchanged CommandCount shows.
  EXPECT_EQ(0, StreamGain::GetChannelGain(heron, 1000));
  EXPECT_EQ(0, StreamGain::GetChannelGain(heron, 4800));
  EXPECT_EQ(before, Dev(0).CommandCount());

  float ignored = 0;
  // Reads the register directly to learn the fault's error code, so the next expectation need not
  // hard-code it.
  const int readError = ZEL_ReadFLOAT32(heron, 40002, 1, &ignored);
  ASSERT_NE(0, readError);
  // GetChannelGain rethrows that same code for channel 2, whose range register is 40002.
  EXPECT_EQ(readError, ThrownCode([&] { StreamGain::GetChannelGain(heron, 2); }));
  EXPECT_TRUE(Logged("Error " + std::to_string(readError) +
                     " - Could not read gain/range for stream channel: 2, attempted to read from address: 40002"));
}

TEST_F(CalibrationGainTest, OspreyUsesTheRangeIndexAndOtherModelsAreRefused) {
  boost::shared_ptr<ZELDev> osprey = Open("osprey");
  boost::shared_ptr<ZELDev> lark = Open("lark");
  const float range = 1.2f;
  ASSERT_EQ(0, ZEL_WriteFLOAT32(osprey, 40000, 1, &range));
  // For the Osprey the result is the range index, not a gain: 1.2 gives 4, as AHW_Rng_VtoI gives
  // below.
  EXPECT_EQ(4, StreamGain::GetChannelGain(osprey, 0));
  EXPECT_EQ(ZELE_COULD_NOT_START_STREAM, ThrownCode([&] { StreamGain::GetChannelGain(lark, 0); }));
  EXPECT_TRUE(
      Logged("Unknown device type (13) in ZKPipeline::GetChannelGain, throwing ZELE_COULD_NOT_START_STREAM"));
}

// No fixture: AHW_Rng_VtoI is a plain mapping that needs no device.
TEST(CalibrationRangeIndexTest, RangesMapToIndicesInSinglePrecision) {
  struct Case {
    float range;
    int index;
  };
  // The edges: 9.61 still gives 0 but 9.6 gives 1, and 0.0181 gives 9 but 0.018 gives 10; anything
  // from 11 upward gives 0, and 0 gives 10.
  const Case cases[] = {{11.0f, 0}, {9.61f, 0}, {9.6f, 1},   {4.8f, 2},   {2.4f, 3},    {1.2f, 4},    {0.6f, 5},
                        {0.3f, 6},  {0.15f, 7}, {0.075f, 8}, {0.036f, 9}, {0.0181f, 9}, {0.018f, 10}, {0.0f, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.index, StreamGain::AHW_Rng_VtoI(c.range)) << c.range;
  }
}
