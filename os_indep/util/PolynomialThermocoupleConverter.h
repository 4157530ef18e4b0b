#ifndef ZEL_OS_INDEP_UTIL_POLYNOMIALTHERMOCOUPLECONVERTER_H
#define ZEL_OS_INDEP_UTIL_POLYNOMIALTHERMOCOUPLECONVERTER_H

#include <boost/thread/mutex.hpp>
#include <vector>

#include "os_indep/util/ThermocoupleConverter.h"

// A thermocouple converter made of piecewise polynomials, one ordered list of
// ranges per direction. The first range whose inclusive bounds hold the input
// wins, so where ranges overlap the earlier one is used.
class PolynomialThermocoupleConverter : public ThermocoupleConverter {
 public:
  enum ConversionDirection { VOLTAGE_TO_TEMPERATURE = 0, TEMPERATURE_TO_VOLTAGE = 1 };

  static constexpr int MAX_COEFFICIENTS = 15;

  struct tCoefficientsHolder {
    double coefficients[MAX_COEFFICIENTS];
    int count;
    double low;
    double high;
    bool extended;
    // Exponential term a0 * exp(a1 * (t - a2)^2) of extended sets.
    double a0;
    double a1;
    double a2;
  };

  PolynomialThermocoupleConverter();
  ~PolynomialThermocoupleConverter() override = default;

  double VoltsToTemp(double volts) override;
  double TempToVolts(double tempCelsius) override;

  // The polynomials take microvolts instead of millivolts.
  void SetToMicroVolts();

  // Appends a range; more than MAX_COEFFICIENTS coefficients (or fewer than
  // one) are refused with ZELE_UNKNOWN_ERROR.
  void AddConstants(int count, const double* coefficients, double low, double high, ConversionDirection direction);
  void AddConstantsExtended(int count, const double* coefficients, double low, double high,
                            ConversionDirection direction, double a0, double a1, double a2);

 private:
  static tCoefficientsHolder MakeSet(int count, const double* coefficients, double low, double high, bool extended,
                                     double a0, double a1, double a2);
  void AddSet(const tCoefficientsHolder& set, ConversionDirection direction);
  static const tCoefficientsHolder* FindSet(const std::vector<tCoefficientsHolder>& sets, double input);
  static double Evaluate(const tCoefficientsHolder& set, double input);

  boost::mutex lock;
  bool microVolts;
  std::vector<tCoefficientsHolder> voltsToTempSets;
  std::vector<tCoefficientsHolder> tempToVoltsSets;
};

#endif
