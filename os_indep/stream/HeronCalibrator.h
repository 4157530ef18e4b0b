#ifndef ZEL_OS_INDEP_STREAM_HERONCALIBRATOR_H
#define ZEL_OS_INDEP_STREAM_HERONCALIBRATOR_H

#include <cstdint>

#include "os_indep/stream/AvianCalibrator.h"

// Heron (device type 7): a PSlope/NSlope/Center/Offset set per range of the
// high-speed converter (used by the stream), the same for the optional
// high-resolution converter (checked only when it is installed), DAC,
// temperature and current-source constants.
class HeronCalibrator : public AvianCalibrator {
 public:
  static constexpr int kNumConstants = 41;
  static constexpr uint32_t kFlashAddress = 3948544;
  static constexpr int kInstalledOptionsAddress = 60010;
  static constexpr uint32_t kHighResolutionOption = 1;
  static constexpr unsigned kAin14Address = 28;
  static constexpr int kTempSlope = 36;
  static constexpr int kTempOffset = 37;

  // Loads the device's constants or the defaults; throws 1221 when the
  // defaults fail their check.
  explicit HeronCalibrator(const boost::shared_ptr<ZELDev>& device);

  // The active constants, in flash order.
  const float* GetConstants() const { return constants; }

  static const float kNominal[kNumConstants];
  static const float kTolerance[kNumConstants];
  static const float kDefault[kNumConstants];
  static const char* const kNames[kNumConstants];

 protected:
  void LoadDefaultCal(int reason) override;
  int LoadCalFromDevice(const boost::shared_ptr<ZELDev>& device) override;
  bool AllValuesOk(const boost::shared_ptr<ZELDev>& device) override;
  void ApplyCalF(float* value, unsigned address, unsigned gainIndex, unsigned resolutionIndex) const override;

 private:
  static constexpr int kFirstHighResolution = 16;
  static constexpr int kNumHighResolution = 16;
  static constexpr unsigned kNumRanges = 4;

  float constants[kNumConstants] = {};
};

#endif
