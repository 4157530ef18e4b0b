#ifndef ZEL_OS_INDEP_COMMAND_STREAMGAIN_H
#define ZEL_OS_INDEP_COMMAND_STREAMGAIN_H

#include <boost/shared_ptr.hpp>

class ZELDev;

// The gain index a stream channel's calibration uses, from the channel's
// range register.
struct StreamGain {
  // 0 for a non-AIN address (1000 and above) without device access. For an
  // AIN address reads its range register (40000 + address, 650 to 665 taken
  // as 0 to 15) and maps the range by model. Throws the read's error, or
  // 1302 for a range or device type it cannot map.
  static int GetChannelGain(const boost::shared_ptr<ZELDev>& device, unsigned address);
  // Osprey range in volts to its range index 0 (widest) to 10.
  static int AHW_Rng_VtoI(float range);
};

#endif
