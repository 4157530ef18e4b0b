/*
 * Provides the constant checks shared by the model calibrators and picks the calibrator for a
 * device's model. WithinRange and IsEqual return a verdict and log only failures, so a model's
 * AllValuesOk can run every check and report each bad constant.
 */
#include "os_indep/stream/CalibrationStrategy.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <sstream>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/HeronCalibrator.h"
#include "os_indep/stream/OspreyCalibrator.h"
#include "os_indep/stream/WrenCalibrator.h"
#include "os_indep/transport/Connection.h"

CalibrationStrategy::~CalibrationStrategy() = default;

bool CalibrationStrategy::WithinRange(double value, const std::string& name, int handle, double min,
                                      double max) const {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  // An inverted range is treated as an error in the caller's limits rather than a bad constant, so
  // it throws instead of returning false.
  if (min > max) {
    std::ostringstream text;
    text << "CalibrationStrategy - min greater than max. min: " << min << ", max : " << max;
    logger->Log(ZEL_WARNING, text.str(), handle);
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  std::ostringstream text;
  // NaN is tested first because every comparison with NaN is false, so it would otherwise fall
  // through as in range.
  if (std::isnan(value)) {
    text << "Calibration constant " << name << " is NaN ";
  } else if (value < min) {
    text << "Calibration constant " << name << " too low - expected between " << min << " and " << max
         << " but was " << value;
  } else if (value > max) {
    text << "Calibration constant " << name << " too high - expected between " << min << " and " << max
         << " but was " << value;
  } else {
    return true;
  }
  logger->Log(ZEL_WARNING, text.str(), handle);
  return false;
}

bool CalibrationStrategy::IsEqual(uint32_t actual, const std::string& name, int handle, uint32_t expected) const {
  if (actual == expected) {
    return true;
  }
  std::ostringstream text;
  text << "Calibration constant " << name << " was expected to be " << expected << " but was " << actual;
  Logger::GetLogger()->Log(ZEL_WARNING, text.str(), handle);
  return false;
}

boost::shared_ptr<CalibrationStrategy> CalibrationStrategy::CreateForDevice(
    const boost::shared_ptr<ZELDev>& device) {
  // A null device throws ZELE_NULL_POINTER before the type is read from its connection's
  // attributes.
  if (!device) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  // Each calibrator is built from the device itself; a device type not listed throws
  // ZELE_UNSUPPORTED_CASE.
  switch (device->GetConnection()->GetDevAttributes().GetDeviceType()) {
    case ZEL_dtHERON:
      return boost::make_shared<HeronCalibrator>(device);
    case ZEL_dtWREN:
      return boost::make_shared<WrenCalibrator>(device);
    case ZEL_dtOSPREY:
      return boost::make_shared<OspreyCalibrator>(device);
    default:
      throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
}
