#ifndef ZEL_OS_INDEP_UTIL_THERMOCOUPLECONVERTER_H
#define ZEL_OS_INDEP_UTIL_THERMOCOUPLECONVERTER_H

// Converts between a thermocouple's voltage (in volts) and its junction
// temperature (in degrees Celsius).
class ThermocoupleConverter {
 public:
  virtual ~ThermocoupleConverter() = default;

  // Throws ZELE_VOLTAGE_OUT_OF_RANGE when no range of the type covers volts.
  virtual double VoltsToTemp(double volts) = 0;

  // Throws ZELE_TEMPERATURE_OUT_OF_RANGE when no range of the type covers
  // tempCelsius.
  virtual double TempToVolts(double tempCelsius) = 0;
};

#endif
