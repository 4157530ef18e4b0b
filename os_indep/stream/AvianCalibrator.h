#ifndef ZEL_OS_INDEP_STREAM_AVIANCALIBRATOR_H
#define ZEL_OS_INDEP_STREAM_AVIANCALIBRATOR_H

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "os_indep/stream/CalibrationStrategy.h"

class LibraryConfigurations;

// The conversion and the constant loading common to the Avian family. Each
// model's calibrator holds its constants in flash order and supplies the
// loading, the checks, the defaults and the per-address formula; its
// constructor runs InitializeAvian.
class AvianCalibrator : public CalibrationStrategy {
 public:
  double CalibrateSample(const unsigned char* bytes, int length, const ChannelList* channels,
                         unsigned channelIndex) final;
  // Re-reads the three stream settings and forgets any dummy scan. Entering
  // raw-code mode puts the defaults in place (reason 0); leaving it loads
  // the device's constants (or defaults with the reason) now, so the
  // calibrator is in the state a new one would be in at this start.
  void PrepareForStream(const boost::shared_ptr<ZELDev>& device) override;

  // Flash registers: a write of the byte address sets the read pointer;
  // every 32-bit value read from kFlashRead comes from the pointer, which
  // then advances by 4.
  static constexpr int kFlashPointer = 61810;
  static constexpr int kFlashRead = 61812;
  // Between load attempts: long enough for a busy device to settle, short
  // enough that the default ten attempts hold a stream start for seconds,
  // not minutes.
  static constexpr int kCalLoadRetryWaitMs = 500;
  static constexpr double kDummySampleValue = -9999.0;

  // Addresses whose register can never read 0xFFFF: such a word in the first
  // channel is the device's dummy-scan marker.
  static bool CanNeverReadFFFF(unsigned address) {
    return address <= 999 || (address >= 2000 && address <= 2022) || (address >= 2500 && address <= 2503) ||
           address == 2581 || address == 2582;
  }

 protected:
  AvianCalibrator() = default;

  // Reads the settings, then loads the device's constants or the defaults.
  // Throws 1221 when even the defaults fail their check.
  void InitializeAvian(const boost::shared_ptr<ZELDev>& device);

  // Stores the reason (SetCalLoadError) and makes the defaults active.
  virtual void LoadDefaultCal(int reason) = 0;
  // Reads the device's constants into the active set; 0 or the failed access's error.
  virtual int LoadCalFromDevice(const boost::shared_ptr<ZELDev>& device) = 0;
  // Checks every tested active constant (all failures logged).
  virtual bool AllValuesOk(const boost::shared_ptr<ZELDev>& device) = 0;
  // Reads ZEL_STREAM_CONVERT_AIN14, ZEL_STREAM_AIN_BINARY and
  // ZEL_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED.
  virtual void ConfigsInit(LibraryConfigurations& configuration);
  // The calibrated value of an AIN code, in place. Hot path.
  virtual void ApplyCalF(float* value, unsigned address, unsigned gainIndex, unsigned resolutionIndex) const = 0;

  // Sets the flash pointer to flashAddress and reads count (1 to 13)
  // FLOAT32 values into out; 0 or the error, logged with the step's text.
  static int ReadFlashFloats(const boost::shared_ptr<ZELDev>& device, uint32_t flashAddress, int count,
                             float* out);
  // A block of count floats from flashAddress, read as the device serves
  // it: in passes of at most 13 values, each setting the pointer again.
  static int ReadFlashBlock(const boost::shared_ptr<ZELDev>& device, uint32_t flashAddress, int count, float* out);
  // One access that, per part, sets the flash pointer to flashAddress and
  // reads count (1 to 13) values of type (ZEL_UINT32 or ZEL_FLOAT32); the
  // values of all parts land in out in order. 0 or the error, logged with
  // step. At most 4 parts.
  struct FlashPart {
    uint32_t flashAddress;
    int count;
  };
  static int ReadFlashParts(const boost::shared_ptr<ZELDev>& device, const FlashPart* parts, int numParts,
                            int type, double* out, const char* step);
  static void LogLoadError(int handle, const char* step, int error);
  // WithinRange of value against nominal +- |deviation|.
  bool WithinDeviation(float value, const char* name, int handle, float nominal, double deviation) const;

  bool IsConvertingAin14() const { return convertAin14; }

 private:
  void LoadFromDeviceOrDefaults(const boost::shared_ptr<ZELDev>& device);
  void UseDefaults(const boost::shared_ptr<ZELDev>& device, int reason);
  void UseDefaultsForRawCodes(int handle);

  bool convertAin14 = false;
  bool rawCode = false;
  bool digitalDetectionDisabled = false;
  // Set by a first-channel dummy marker; the later channels of that scan
  // read the marker too. Only the producer thread touches it while a stream
  // runs.
  bool inDummyScan = false;
  // Whether the active constants were chosen for raw-code mode.
  bool constantsForRawCodes = false;
};

#endif
