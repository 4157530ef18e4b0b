#ifndef ZEL_OS_INDEP_STREAM_CALIBRATIONSTRATEGY_H
#define ZEL_OS_INDEP_STREAM_CALIBRATIONSTRATEGY_H

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

struct ChannelList;
class ZELDev;

// Turns stream words into values with a device's calibration constants. One
// calibrator is created per open device at its first stream start and kept
// by the device for every later stream.
//
// Threads: PrepareForStream runs with the device's stream lock held and
// before that stream's threads run; CalibrateSample runs on the one
// producer thread of the running stream. Neither takes a lock: the thread
// start orders the preparation before the conversions.
class CalibrationStrategy {
 public:
  virtual ~CalibrationStrategy();

  // One stream word: length 2, a 16-bit word in host order; length 4, a
  // 24-bit value in a 32-bit host-order word. Throws 1269 for another
  // length, 1320 for the 0xFFFF word of a first channel that may read it.
  virtual double CalibrateSample(const unsigned char* bytes, int length, const ChannelList* channels,
                                 unsigned channelIndex) = 0;
  // Every stream start: re-reads the stream settings the conversion depends
  // on; may load constants (see the model's calibrator).
  virtual void PrepareForStream(const boost::shared_ptr<ZELDev>& device) = 0;

  bool IsUsingDefaultValues() const { return usingDefaultValues; }
  // The load error that made the defaults be used; 0 for none.
  int GetReasonUsingDefaultValues() const { return calLoadError; }

  // Whether value lies within [min, max]; logs the failure. Throws 1221 when
  // min > max.
  bool WithinRange(double value, const std::string& name, int handle, double min, double max) const;
  // Whether actual equals expected; logs the mismatch.
  bool IsEqual(uint32_t actual, const std::string& name, int handle, uint32_t expected) const;

  // The calibrator of the device's model: Heron (7), Osprey (8) or Wren (4); any other
  // device type throws 1267. Constructing it may read the device's flash.
  static boost::shared_ptr<CalibrationStrategy> CreateForDevice(const boost::shared_ptr<ZELDev>& device);

 protected:
  CalibrationStrategy() = default;
  void SetCalLoadError(int reason) { calLoadError = reason; }
  void SetUsingDefaultValues(bool usingDefaults) { usingDefaultValues = usingDefaults; }

 private:
  bool usingDefaultValues = false;
  int calLoadError = 0;
};

#endif
