/*
 * Holds the Wren's 19 calibration constants in flash order and supplies the hooks an
 * AvianCalibrator needs: reading them from a flash block, falling back to the nominal table,
 * checking each against its allowed deviation, and applying one slope and offset pair to a
 * reading.
 */
#include "os_indep/stream/WrenCalibrator.h"

#include <cstring>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"

const float WrenCalibrator::kNominal[kNumConstants] = {
    0.000323531596f,  -10.5329647f,    0.000323602813f, -10.5344801f,    0.000323543907f,
    -10.5305967f,     0.000323613291f, -10.5302095f,    3.82669205e-05f, 0.00248400006f,
    -3.83941988e-05f, 2.50743008f,     13107.6797f,     54.0910645f,     13107.6699f,
    54.0443153f,      -92.5999985f,    467.600006f,     1.5e-08f};

const float WrenCalibrator::kTolerance[kNumConstants] = {
    0.0394f, 0.033f,  0.0394f, 0.033f,   0.0394f, 0.033f,   0.0394f, 0.033f, 0.0224f, 4.8533f,
    0.022f,  0.0205f, 0.043f,  11.6813f, 0.0433f, 11.8758f, 0.01f,   0.01f,  3.0f};

const float WrenCalibrator::kAbsolute[kNumConstants] = {0, 0, 0, 0, 0, 0, 0, 0, 0,    0,
                                                        0, 0, 0, 0, 0, 0, 0, 0, 0.05f};

const char* const WrenCalibrator::kNames[kNumConstants] = {
    "AIN0 Slope",  "AIN0 Offset", "AIN1 Slope", "AIN1 Offset", "AIN2 Slope",   "AIN2 Offset", "AIN3 Slope",
    "AIN3 Offset", "LV Slope",    "LV Offset",  "SpecV Slope", "SpecV Offset", "DAC0 Slope",  "DAC0 Offset",
    "DAC1 Slope",  "DAC1 Offset", "Temp Slope", "Temp Offset", "I Bias"};

WrenCalibrator::WrenCalibrator(const boost::shared_ptr<ZELDev>& device) {
  InitializeAvian(device);
}

void WrenCalibrator::LoadDefaultCal(int reason) {
  // The reason is recorded before the nominal values replace whatever was loaded.
  SetCalLoadError(reason);
  // sizeof(constants) covers all 19 floats, the same length as kNominal.
  memcpy(constants, kNominal, sizeof(constants));
}

int WrenCalibrator::LoadCalFromDevice(const boost::shared_ptr<ZELDev>& device) {
  Logger::GetLogger()->Log(ZEL_TRACE, "Reading calibration constants", device->GetUserHandle());
  // Fills constants with kNumConstants floats from kFlashAddress and passes on the read's result
  // code.
  return ReadFlashBlock(device, kFlashAddress, kNumConstants, constants);
}

bool WrenCalibrator::AllValuesOk(const boost::shared_ptr<ZELDev>& device) {
  const int handle = device->GetUserHandle();
  bool ok = true;
  for (int i = 0; i < kNumConstants; ++i) {
    // For example, AIN0 Slope allows 0.000323531596 x 0.0394 + 0 = about 1.27e-5, and I Bias
    // allows 1.5e-08 x 3.0 + 0.05 = about 0.05.
    const double deviation =
        static_cast<double>(kNominal[i]) * static_cast<double>(kTolerance[i]) + static_cast<double>(kAbsolute[i]);
    // WithinDeviation is called before "&& ok", so a failed constant does not skip the checks of
    // those after it.
    ok = WithinDeviation(constants[i], kNames[i], handle, kNominal[i], deviation) && ok;
  }
  return ok;
}

void WrenCalibrator::ApplyCalF(float* value, unsigned address, unsigned gainIndex, unsigned) const {
  // AIN0 to AIN3 sit at the even addresses 0 to 6, each with its own pair.
  constexpr unsigned kLastPairedAddress = 6;
  constexpr unsigned kLastLowAddress = 7;
  constexpr unsigned kSpecialVoltageGain = 1;
  int slope;
  // Address 5 gives 2 x (5 / 2) = 4, so constants[4] is the slope and constants[5] the offset.
  // Address 8 with gain index 1 uses 10 and 11. Address 7 with gain index 1, or 9 with gain index
  // 0, uses 8 and 9. The resolution index is not used.
  if (address <= kLastPairedAddress) {
    slope = static_cast<int>(2 * (address / 2));
  } else if (gainIndex == kSpecialVoltageGain && address > kLastLowAddress) {
    slope = kSpecVSlope;
  } else {
    slope = kLvSlope;
  }
  *value = *value * constants[slope] + constants[slope + 1];
}
