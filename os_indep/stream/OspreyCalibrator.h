#ifndef ZEL_OS_INDEP_STREAM_OSPREYCALIBRATOR_H
#define ZEL_OS_INDEP_STREAM_OSPREYCALIBRATOR_H

#include <cstdint>
#include <string>

#include "os_indep/stream/AvianCalibrator.h"

// Osprey (device type 8): a calibration code, eight words the stream does not
// use, then per analog input 0 to 7 a PSlope/NSlope/Center/Offset set for
// each of its 11 ranges, a temperature set per input, and the VS, IS, dac0
// and dac1 sets. The calibrator keeps a built-in copy of the whole block with
// the default values.
class OspreyCalibrator : public AvianCalibrator {
 public:
  static constexpr uint32_t kCalFlashCode = 700482843;
  static constexpr uint32_t kCodeFlashAddress = 6844416;
  static constexpr uint32_t kWordsFlashAddress = 6844448;
  static constexpr uint32_t kFloatsFlashAddress = 6844480;
  static constexpr int kNumWords = 8;
  static constexpr int kNumFloats = 401;
  // The last float is read but neither checked nor used.
  static constexpr int kNumTestedFloats = 400;
  static constexpr unsigned kNumInputs = 8;
  static constexpr unsigned kNumRanges = 11;
  static constexpr int kFloatsPerSet = 4;
  static constexpr int kPSlope = 0;
  static constexpr int kNSlope = 1;
  static constexpr int kCenter = 2;
  static constexpr int kOffset = 3;
  // First float of each group, in flash order.
  static constexpr int kFirstTemperatureSet = kNumInputs * kNumRanges * kFloatsPerSet;
  static constexpr int kVsSet = kFirstTemperatureSet + kNumInputs * kFloatsPerSet;
  static constexpr int kIsSet = kVsSet + kFloatsPerSet;
  static constexpr int kDac0Set = kIsSet + kFloatsPerSet;
  static constexpr int kDac1Set = kDac0Set + kFloatsPerSet;
  // A temperature channel's voltage is measured on its input's 2.4 V range.
  static constexpr unsigned kTemperatureVoltageRange = 3;

  // The constants block in flash order.
  struct Constants {
    uint32_t calCode;
    uint32_t words[kNumWords];
    float floats[kNumFloats];
  };

  // Loads the device's constants or the defaults; throws 1221 when the
  // defaults fail their check.
  explicit OspreyCalibrator(const boost::shared_ptr<ZELDev>& device);

  const Constants& GetConstants() const { return constants; }

  static const Constants& Defaults();
  // Name and tolerance of tested float index (0 to 399); the nominal value is
  // the default.
  static const std::string& CheckName(int index);
  static float Tolerance(int index);

 protected:
  void LoadDefaultCal(int reason) override;
  int LoadCalFromDevice(const boost::shared_ptr<ZELDev>& device) override;
  bool AllValuesOk(const boost::shared_ptr<ZELDev>& device) override;
  void ApplyCalF(float* value, unsigned address, unsigned gainIndex, unsigned resolutionIndex) const override;

 private:
  // The set converting a code of the address on range index; throws 1250 for
  // an address without a set, 1267 for a range index beyond 10.
  const float* GetCalSet(unsigned address, unsigned rangeIndex) const;
  const float* AinSet(unsigned input, unsigned rangeIndex) const;
  [[noreturn]] void ThrowUnrecognized(unsigned address) const;

  const int handle;
  Constants constants = {};
};

#endif
