/*
 * Converts Osprey stream codes to values using a 401-float block from device flash, and checks a
 * loaded block against its own built-in defaults. MakeDefaults and MakeCheckNames lay out the
 * defaults and the 400 check names in the same flash order. Defaults, CheckName and Tolerance give
 * the check in AllValuesOk its nominal, name and relative tolerance for each index. ApplyCalF
 * routes an address either to the two-step temperature conversion or, through GetCalSet and
 * AinSet, to the range set of one analog input.
 */
#include "os_indep/stream/OspreyCalibrator.h"

#include <array>
#include <cstring>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"

namespace {

// Per range index 0 (+-11 V) to 10 (+-0.018 V): PSlope, NSlope, Center, Offset;
// the same for every analog input.
constexpr float kAinRangeDefaults[OspreyCalibrator::kNumRanges][OspreyCalibrator::kFloatsPerSet] = {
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
// The temperature, VS, IS and DAC defaults fill only PSlope and Offset; their NSlope and Center
// defaults are 0.
constexpr float kTemperatureDefault[OspreyCalibrator::kFloatsPerSet] = {-122.699387f, 0.0f, 0.0f, 192.269943f};
constexpr float kVsDefault[OspreyCalibrator::kFloatsPerSet] = {0.00156382995f, 0.0f, 0.0f, -0.025f};
constexpr float kIsDefault[OspreyCalibrator::kFloatsPerSet] = {0.000290697f, 0.0f, 0.0f, 0.0f};
constexpr float kDacDefault[OspreyCalibrator::kFloatsPerSet] = {6243.64014f, 0.0f, 0.0f, 800.0f};

constexpr const char* kRangeTexts[OspreyCalibrator::kNumRanges] = {"11.0", "9.6",  "4.8",   "2.4",   "1.2",  "0.6",
                                                                   "0.3",  "0.15", "0.075", "0.036", "0.018"};
constexpr const char* kSetFloatNames[OspreyCalibrator::kFloatsPerSet] = {"PSlope", "NSlope", "Center", "Offset"};
constexpr const char* kOtherSetNames[] = {"VS", "IS", "dac0", "dac1"};

// Addresses come two per input: 600–615 and 700–715 name the temperature sets of inputs 0 to 7,
// 650–665 name analog inputs 0 to 7, and addresses 0–509 are halved to an input.
constexpr unsigned kFirstTemperatureAddress = 600;
constexpr unsigned kLastTemperatureAddress = 649;
constexpr unsigned kFirstTemperatureSetAddress = 600;
constexpr unsigned kLastTemperatureSetAddress = 615;
constexpr unsigned kFirstAltTemperatureSetAddress = 700;
constexpr unsigned kLastAltTemperatureSetAddress = 715;
constexpr unsigned kFirstAltAinAddress = 650;
constexpr unsigned kLastAltAinAddress = 665;
constexpr unsigned kLastAinAddress = 509;
constexpr float kKelvinOffset = 273.15f;

void CopySet(float* to, const float* from) {
  memcpy(to, from, sizeof(float) * OspreyCalibrator::kFloatsPerSet);
}

// Builds the block in flash layout: input-major range sets in floats 0–351, then eight temperature
// sets ending at kVsSet (384), then VS, IS, dac0 and dac1 at 384, 388, 392 and 396. Float 400
// stays 0, and calCode is set so that the defaults pass the code check.
OspreyCalibrator::Constants MakeDefaults() {
  OspreyCalibrator::Constants block = {};
  block.calCode = OspreyCalibrator::kCalFlashCode;
  float* next = block.floats;
  for (unsigned input = 0; input < OspreyCalibrator::kNumInputs; ++input) {
    for (unsigned range = 0; range < OspreyCalibrator::kNumRanges; ++range) {
      CopySet(next, kAinRangeDefaults[range]);
      next += OspreyCalibrator::kFloatsPerSet;
    }
  }
  for (unsigned input = 0; input < OspreyCalibrator::kNumInputs; ++input) {
    CopySet(next, kTemperatureDefault);
    next += OspreyCalibrator::kFloatsPerSet;
  }
  CopySet(block.floats + OspreyCalibrator::kVsSet, kVsDefault);
  CopySet(block.floats + OspreyCalibrator::kIsSet, kIsDefault);
  CopySet(block.floats + OspreyCalibrator::kDac0Set, kDacDefault);
  CopySet(block.floats + OspreyCalibrator::kDac1Set, kDacDefault);
  return block;
}

// Produces exactly 400 names, matching kNumTestedFloats: index 0 is "AIN0: 11.0V PSlope", 44 is
// "AIN1 11.0V PSlope", 352 is "AIN0 temperature: PSlope" and 384 is "VS: PSlope".
std::array<std::string, OspreyCalibrator::kNumTestedFloats> MakeCheckNames() {
  std::array<std::string, OspreyCalibrator::kNumTestedFloats> names;
  int i = 0;
  for (unsigned input = 0; input < OspreyCalibrator::kNumInputs; ++input) {
    // The first input's names carry a colon, the others' do not.
    const std::string channel = "AIN" + std::to_string(input) + (input == 0 ? ": " : " ");
    for (const char* range : kRangeTexts) {
      for (const char* kind : kSetFloatNames) {
        names[i++] = channel + range + "V " + kind;
      }
    }
  }
  for (unsigned input = 0; input < OspreyCalibrator::kNumInputs; ++input) {
    for (const char* kind : kSetFloatNames) {
      names[i++] = "AIN" + std::to_string(input) + " temperature: " + kind;
    }
  }
  for (const char* set : kOtherSetNames) {
    for (const char* kind : kSetFloatNames) {
      names[i++] = std::string(set) + ": " + kind;
    }
  }
  return names;
}

}  // namespace

OspreyCalibrator::OspreyCalibrator(const boost::shared_ptr<ZELDev>& device) : handle(device->GetUserHandle()) {
  InitializeAvian(device);
}

const OspreyCalibrator::Constants& OspreyCalibrator::Defaults() {
  // Built once on the first call; C++ runs a function-local static's initializer once, even when
  // first calls are concurrent.
  static const Constants defaults = MakeDefaults();
  return defaults;
}

const std::string& OspreyCalibrator::CheckName(int index) {
  static const std::array<std::string, kNumTestedFloats> names = MakeCheckNames();
  // at throws std::out_of_range for an index outside 0–399, including a negative one after the
  // cast.
  return names.at(static_cast<size_t>(index));
}

float OspreyCalibrator::Tolerance(int index) {
  // Only analog range sets get a wider tolerance, chosen by their range index. Index 36 is range 9
  // → 0.07, index 40 is range 10 → 0.08, and index 44 wraps to range 0 of AIN1 → 0.05.
  if (index < kFirstTemperatureSet) {
    const unsigned range = static_cast<unsigned>(index / kFloatsPerSet) % kNumRanges;
    if (range == 9) {
      return 0.07f;
    }
    if (range == 10) {
      return 0.08f;
    }
  }
  return 0.05f;
}

void OspreyCalibrator::LoadDefaultCal(int reason) {
  SetCalLoadError(reason);
  // Copies the whole default block, including calCode, the eight words as zeros and float 400 as
  // 0.
  constants = Defaults();
}

int OspreyCalibrator::LoadCalFromDevice(const boost::shared_ptr<ZELDev>& device) {
  Logger::GetLogger()->Log(ZEL_TRACE, "Reading calibration constants", device->GetUserHandle());
  double words[1 + kNumWords];
  // One request reads the code word and the eight words from two flash addresses into words[0] and
  // words[1..8].
  const FlashPart wordParts[] = {{kCodeFlashAddress, 1}, {kWordsFlashAddress, kNumWords}};
  int error = ReadFlashParts(device, wordParts, 2, ZEL_UINT32, words, "ZEL_eAddresses to read uint32s from flash");
  if (error != 0) {
    return error;
  }
  constants.calCode = static_cast<uint32_t>(words[0]);
  for (int i = 0; i < kNumWords; ++i) {
    constants.words[i] = static_cast<uint32_t>(words[1 + i]);
  }

  // Floats are read 13 at a time. 30 passes cover floats 0–389, each pass starting 52 bytes
  // further on, and a last read fetches the remaining 11 at byte offset 1560.
  constexpr int kFloatsPerPass = 13;
  constexpr int kFullPasses = 30;
  double values[kFloatsPerPass];
  for (int pass = 0; pass < kFullPasses; ++pass) {
    const FlashPart part = {kFloatsFlashAddress + static_cast<uint32_t>(4 * kFloatsPerPass * pass),
                            kFloatsPerPass};
    error = ReadFlashParts(device, &part, 1, ZEL_FLOAT32, values, "ZEL_eAddresses to read float32s from flash");
    // Any failed read returns at once; the words and floats read before it stay in constants.
    if (error != 0) {
      return error;
    }
    for (int i = 0; i < kFloatsPerPass; ++i) {
      constants.floats[kFloatsPerPass * pass + i] = static_cast<float>(values[i]);
    }
  }
  constexpr int kFinalFloats = kNumFloats - kFloatsPerPass * kFullPasses;
  const FlashPart last = {kFloatsFlashAddress + static_cast<uint32_t>(4 * kFloatsPerPass * kFullPasses),
                          kFinalFloats};
  error =
      ReadFlashParts(device, &last, 1, ZEL_FLOAT32, values, "ZEL_eAddresses to read final float32s from flash");
  if (error != 0) {
    return error;
  }
  for (int i = 0; i < kFinalFloats; ++i) {
    constants.floats[kFloatsPerPass * kFullPasses + i] = static_cast<float>(values[i]);
  }
  return 0;
}

bool OspreyCalibrator::AllValuesOk(const boost::shared_ptr<ZELDev>& device) {
  const int userHandle = device->GetUserHandle();
  // calCode must match exactly; ok is then combined after each float's check, so every float is
  // checked even after a failure.
  bool ok = IsEqual(constants.calCode, "Osprey CAL_FLASH_CODE", userHandle, kCalFlashCode);
  const Constants& defaults = Defaults();
  for (int i = 0; i < kNumTestedFloats; ++i) {
    // A constant whose default is 0 has no room: it must read exactly 0.
    const double deviation = static_cast<double>(defaults.floats[i]) * static_cast<double>(Tolerance(i));
    ok = WithinDeviation(constants.floats[i], CheckName(i).c_str(), userHandle, defaults.floats[i], deviation) &&
         ok;
  }
  return ok;
}

void OspreyCalibrator::ThrowUnrecognized(unsigned address) const {
  Logger::GetLogger()->Logf(ZEL_ERROR, handle, "OspreyCalibrator::GetCalSet - Unrecognized channel %u", address);
  throw static_cast<int>(ZELE_INVALID_ADDRESS);
}

const float* OspreyCalibrator::AinSet(unsigned input, unsigned rangeIndex) const {
  if (rangeIndex >= kNumRanges) {
    throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
  // The offset is (input × 11 + range) × 4, so input 2 on range 3 starts at float 100. input is
  // not bounded here; the callers limit it to 0–7.
  return constants.floats + (input * kNumRanges + rangeIndex) * kFloatsPerSet;
}

const float* OspreyCalibrator::GetCalSet(unsigned address, unsigned rangeIndex) const {
  unsigned input;
  // Temperature addresses pick the input's temperature set and ignore rangeIndex. From ApplyCalF
  // only 700–715 arrive here, because ApplyCalF handles 600–649 first.
  if (address >= kFirstTemperatureSetAddress && address <= kLastTemperatureSetAddress) {
    input = (address - kFirstTemperatureSetAddress) / 2;
  } else if (address >= kFirstAltTemperatureSetAddress && address <= kLastAltTemperatureSetAddress) {
    input = (address - kFirstAltTemperatureSetAddress) / 2;
  } else {
    if (address >= kFirstAltAinAddress && address <= kLastAltAinAddress) {
      input = (address - kFirstAltAinAddress) / 2;
    } else if (address <= kLastAinAddress) {
      input = address / 2;
    } else {
      ThrowUnrecognized(address);
    }
    // The interleaved analog data carries inputs 0 to 7 only.
    if (input >= kNumInputs) {
      ThrowUnrecognized(address);
    }
    return AinSet(input, rangeIndex);
  }
  return constants.floats + kFirstTemperatureSet + input * kFloatsPerSet;
}

void OspreyCalibrator::ApplyCalF(float* value, unsigned address, unsigned gainIndex, unsigned) const {
  if (address >= kFirstTemperatureAddress && address <= kLastTemperatureAddress) {
    // For example, address 606 → input 3, while 616–649 give inputs 8–24 and throw.
    const unsigned input = (address - kFirstTemperatureAddress) / 2;
    if (input >= kNumInputs) {
      ThrowUnrecognized(address);
    }
    const float* voltageSet = AinSet(input, kTemperatureVoltageRange);
    // Both steps are linear and use PSlope and Offset only. With the defaults, code 40000 gives
    // 40000 × 0.0000745239 − 2.442 ≈ 0.539 V, then 0.539 × −122.699 + 192.270 + 273.15 ≈ 399.29.
    const float volts = *value * voltageSet[kPSlope] + voltageSet[kOffset];
    const float* temperatureSet = constants.floats + kFirstTemperatureSet + input * kFloatsPerSet;
    *value = volts * temperatureSet[kPSlope] + temperatureSet[kOffset] + kKelvinOffset;
    return;
  }
  const float* set = GetCalSet(address, gainIndex);
  // The calibration was made on 16-bit codes; the converter delivers 24 bits.
  const float code = *value / 256.0f;
  // For example, 8,400,000 / 256 = 32812.5, which is 44.5 above the default Center 32768, gives
  // 44.5 × 0.000596191385 ≈ 0.0265 on range 0.
  const float center = set[kCenter];
  *value = code < center ? (center - code) * set[kNSlope] : (code - center) * set[kPSlope];
}
