#ifndef ZEL_OS_INDEP_UTIL_THERMOCOUPLECONVERTERMANAGER_H
#define ZEL_OS_INDEP_UTIL_THERMOCOUPLECONVERTERMANAGER_H

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "include/ZelmarkDaq.h"
#include "os_indep/util/PolynomialThermocoupleConverter.h"

// Holds one converter per supported thermocouple type. Filled once when
// created and read-only afterwards.
class ThermocoupleConverterManager {
 public:
  static boost::shared_ptr<ThermocoupleConverterManager> GetInstance();

  // Measuring-junction temperature in kelvin from the thermocouple voltage
  // and the cold-junction temperature in kelvin. Throws ZELE_INVALID_VALUE
  // for an unknown type, ZELE_TEMPERATURE_OUT_OF_RANGE when the cold
  // junction is outside the type's range and ZELE_VOLTAGE_OUT_OF_RANGE when
  // the compensated voltage is.
  double TCVoltsToTemp(int type, double volts, double coldJunctionKelvin);
  void TCVoltsToTemp(int type, double volts, double coldJunctionKelvin, double* result);

  // Throws ZELE_INVALID_VALUE for a type code outside ZEL_ttB..ZEL_ttC.
  boost::shared_ptr<ThermocoupleConverter> GetThermocoupleConverter(int type);

 private:
  ThermocoupleConverterManager();

  void AddTCTypeT();
  void AddTCTypeS();
  void AddTCTypeR();
  void AddTCTypeN();
  void AddTCTypeJ();
  void AddTCTypeE();
  void AddTCTypeB();
  void AddTCTypeK();
  void AddTCTypeC();

  boost::shared_ptr<PolynomialThermocoupleConverter> NewConverter(int type);

  static const int TYPE_COUNT = ZEL_ttC - ZEL_ttB + 1;
  boost::shared_ptr<PolynomialThermocoupleConverter> converters[TYPE_COUNT];

  static boost::mutex creationLock;
  static boost::shared_ptr<ThermocoupleConverterManager> instance;
};

#endif
