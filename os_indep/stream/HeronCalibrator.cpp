/*
 * Converts Heron stream codes to values using 41 float constants kept in device flash, and judges
 * a loaded block against fixed nominal values. kNames, kNominal, kTolerance and kDefault are
 * parallel tables in flash order. Indices 0–15 hold the high-speed converter's four range sets,
 * 16–31 the high-resolution converter's, 32–35 the two DACs' slope and offset, 36–37 the
 * temperature slope and offset, and 38–40 the current-source and bias constants. The constructor
 * hands the device to the base's InitializeAvian, and the overrides here read the block, check it
 * or copy the defaults. ApplyCalF then uses only the high-speed sets and the temperature pair.
 */
#include "os_indep/stream/HeronCalibrator.h"

#include <cstring>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"

// Per range 10, 1, 0.1, 0.01 V: PSlope, NSlope, Center, Offset.
#define ZEL_HERON_RANGE_NOMINALS                                                                                \
  0.000315805781f, -0.00031580581f, 33523.0f, -10.586957f, 3.15805773e-05f, -3.15805992e-05f, 33523.0f,         \
      -1.05869567f, 3.158058e-06f, -3.1581001e-06f, 33523.0f, -0.105869569f, 3.15806005e-07f, -3.15800008e-07f, \
      33523.0f, -0.0105869565f
// The defaults match the nominals except in low digits of some slopes and in the DAC offsets,
// whose default is 0 against a nominal of 1.
#define ZEL_HERON_RANGE_DEFAULTS                                                                              \
  0.000315805781f, -0.00031580581f, 33523.0f, -10.586957f, 3.15805773e-05f, -3.1580581e-05f, 33523.0f,        \
      -1.05869567f, 3.1580578e-06f, -3.158058e-06f, 33523.0f, -0.105869569f, 3.1580578e-07f, -3.1580581e-07f, \
      33523.0f, -0.0105869565f
#define ZEL_HERON_RANGE_NAMES(converter)                                                                          \
  converter " 10.0V PSlope", converter " 10.0V NSlope", converter " 10.0V Center", converter " 10.0V Offset",     \
      converter " 1.00V PSlope", converter " 1.00V NSlope", converter " 1.00V Center", converter " 1.00V Offset", \
      converter " 0.10V PSlope", converter " 0.10V NSlope", converter " 0.10V Center", converter " 0.10V Offset", \
      converter " 0.01V PSlope", converter " 0.01V NSlope", converter " 0.01V Center", converter " 0.01V Offset"

const float HeronCalibrator::kNominal[kNumConstants] = {ZEL_HERON_RANGE_NOMINALS,
                                                        ZEL_HERON_RANGE_NOMINALS,
                                                        13200.0f,
                                                        1.0f,
                                                        13200.0f,
                                                        1.0f,
                                                        -92.378998f,
                                                        465.129211f,
                                                        1.0e-05f,
                                                        0.0002f,
                                                        1.5e-08f};

// These are relative tolerances that AllValuesOk multiplies by the nominal: 0.05 for the
// high-speed sets, 0.5 for the high-resolution sets, and 201 for the DAC offsets, which gives them
// a deviation of 201 around nominal 1.
const float HeronCalibrator::kTolerance[kNumConstants] = {
    0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f,  0.05f, 0.05f,  0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f,
    0.05f, 0.05f, 0.5f,  0.5f,  0.5f,  0.5f,   0.5f,  0.5f,   0.5f,  0.5f,  0.5f,  0.5f,  0.5f,  0.5f,
    0.5f,  0.5f,  0.5f,  0.5f,  0.05f, 201.0f, 0.05f, 201.0f, 0.01f, 0.01f, 0.05f, 0.05f, 3.0f};

const float HeronCalibrator::kDefault[kNumConstants] = {ZEL_HERON_RANGE_DEFAULTS,
                                                        ZEL_HERON_RANGE_DEFAULTS,
                                                        13200.0f,
                                                        0.0f,
                                                        13200.0f,
                                                        0.0f,
                                                        -92.378998f,
                                                        465.128998f,
                                                        1.0e-05f,
                                                        0.0002f,
                                                        1.5e-08f};

const char* const HeronCalibrator::kNames[kNumConstants] = {ZEL_HERON_RANGE_NAMES("HS"),
                                                            ZEL_HERON_RANGE_NAMES("HR"),
                                                            "DAC0 Slope",
                                                            "DAC0 Offset",
                                                            "DAC1 Slope",
                                                            "DAC1 Offset",
                                                            "Temp Slope",
                                                            "Temp Offset",
                                                            "IS 10uA",
                                                            "IS 200uA",
                                                            "I Bias"};

HeronCalibrator::HeronCalibrator(const boost::shared_ptr<ZELDev>& device) {
  InitializeAvian(device);
}

void HeronCalibrator::LoadDefaultCal(int reason) {
  SetCalLoadError(reason);
  // sizeof(constants) is the whole 41-float array, so every constant is replaced, not only the
  // range sets.
  memcpy(constants, kDefault, sizeof(constants));
}

int HeronCalibrator::LoadCalFromDevice(const boost::shared_ptr<ZELDev>& device) {
  Logger::GetLogger()->Log(ZEL_TRACE, "Reading calibration constants", device->GetUserHandle());
  // Fills all 41 constants in flash order from kFlashAddress and passes the read's result back
  // unchanged.
  return ReadFlashBlock(device, kFlashAddress, kNumConstants, constants);
}

bool HeronCalibrator::AllValuesOk(const boost::shared_ptr<ZELDev>& device) {
  const int handle = device->GetUserHandle();
  uint32_t options = 0;
  bool highResolution = false;
  if (ZEL_ReadUINT32(device, kInstalledOptionsAddress, 1, &options) != 0) {
    Logger::GetLogger()->Log(ZEL_WARNING, "Cannot determine if Heron is pro or non-pro. Assuming non-pro.",
                             handle);
  } else {
    highResolution = (options & kHighResolutionOption) != 0;
  }
  bool ok = true;
  for (int i = 0; i < kNumConstants; ++i) {
    // Indices 16–31 are checked only when bit 0 of the installed options is set; if the options
    // read fails, they stay unchecked.
    if (!highResolution && i >= kFirstHighResolution && i < kFirstHighResolution + kNumHighResolution) {
      continue;
    }
    // The allowed deviation is nominal times tolerance, e.g. 0.000315805781 × 0.05 ≈ 0.0000158 for
    // HS 10.0V PSlope.
    const double deviation = static_cast<double>(kNominal[i]) * static_cast<double>(kTolerance[i]);
    // WithinDeviation is called before the &&, so every constant is checked even after one has
    // failed.
    ok = WithinDeviation(constants[i], kNames[i], handle, kNominal[i], deviation) && ok;
  }
  return ok;
}

void HeronCalibrator::ApplyCalF(float* value, unsigned address, unsigned gainIndex, unsigned) const {
  // gainIndex 0 to 3 selects the 10, 1, 0.1 or 0.01 V set; the resolution index is ignored.
  if (gainIndex >= kNumRanges) {
    throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
  // The high-speed converter's set of the range; its Offset is not part of
  // the stream conversion.
  const float* set = constants + 4 * gainIndex;
  const float pSlope = set[0];
  const float nSlope = set[1];
  const float center = set[2];
  // Codes on either side of Center use their own slope. With the 10 V defaults, code 33000 gives
  // 523 × −0.00031580581 ≈ −0.1652, and code 34000 gives 477 × 0.000315805781 ≈ 0.1506.
  float result = *value < center ? (center - *value) * nSlope : (*value - center) * pSlope;
  if (address == kAin14Address && IsConvertingAin14()) {
    // AIN14's converted value is mapped once more through Temp Slope and Temp Offset; with the
    // defaults, 1.5 becomes 1.5 × −92.379 + 465.129 ≈ 326.56.
    result = result * constants[kTempSlope] + constants[kTempOffset];
  }
  *value = result;
}
