#ifndef ZEL_OS_INDEP_STREAM_WRENCALIBRATOR_H
#define ZEL_OS_INDEP_STREAM_WRENCALIBRATOR_H

#include <cstdint>

#include "os_indep/stream/AvianCalibrator.h"

// Wren (device type 4): a slope and offset per analog input 0 to 3, for the
// low-voltage and the special-voltage inputs, the DACs and the temperature,
// and the bias current.
class WrenCalibrator : public AvianCalibrator {
 public:
  static constexpr int kNumConstants = 19;
  static constexpr uint32_t kFlashAddress = 3948544;

  // Loads the device's constants or the defaults; throws 1221 when the
  // defaults fail their check.
  explicit WrenCalibrator(const boost::shared_ptr<ZELDev>& device);

  // The active constants, in flash order.
  const float* GetConstants() const { return constants; }

  // Defaults are the nominal values. Allowed deviation |nominal x tolerance + absolute|.
  static const float kNominal[kNumConstants];
  static const float kTolerance[kNumConstants];
  static const float kAbsolute[kNumConstants];
  static const char* const kNames[kNumConstants];

 protected:
  void LoadDefaultCal(int reason) override;
  int LoadCalFromDevice(const boost::shared_ptr<ZELDev>& device) override;
  bool AllValuesOk(const boost::shared_ptr<ZELDev>& device) override;
  void ApplyCalF(float* value, unsigned address, unsigned gainIndex, unsigned resolutionIndex) const override;

 private:
  static constexpr int kLvSlope = 8;
  static constexpr int kSpecVSlope = 10;

  float constants[kNumConstants] = {};
};

#endif
