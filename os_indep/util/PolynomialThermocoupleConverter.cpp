/*
 * Converts between thermocouple voltage and Celsius temperature with piecewise polynomials. For
 * each direction, the sets added are searched in order for the first range that holds the input;
 * that set is then evaluated by Horner's rule, plus an optional exponential term. One mutex guards
 * both set lists and the unit flag, so adding sets, switching units and converting may run on
 * different threads.
 */
#include "os_indep/util/PolynomialThermocoupleConverter.h"

#include <cmath>

#include "include/ZelmarkDaq.h"

PolynomialThermocoupleConverter::PolynomialThermocoupleConverter() : microVolts(false) {}

void PolynomialThermocoupleConverter::SetToMicroVolts() {
  boost::mutex::scoped_lock guard(lock);
  microVolts = true;
}

void PolynomialThermocoupleConverter::AddConstants(int count, const double* coefficients, double low, double high,
                                                   ConversionDirection direction) {
  AddSet(MakeSet(count, coefficients, low, high, false, 0.0, 0.0, 0.0), direction);
}

void PolynomialThermocoupleConverter::AddConstantsExtended(int count, const double* coefficients, double low,
                                                           double high, ConversionDirection direction, double a0,
                                                           double a1, double a2) {
  AddSet(MakeSet(count, coefficients, low, high, true, a0, a1, a2), direction);
}

PolynomialThermocoupleConverter::tCoefficientsHolder PolynomialThermocoupleConverter::MakeSet(
    int count, const double* coefficients, double low, double high, bool extended, double a0, double a1,
    double a2) {
  if (count < 1 || count > MAX_COEFFICIENTS || coefficients == nullptr) {
    throw ZELE_UNKNOWN_ERROR;
  }
  // The set is value-initialised, so coefficients past count stay zero.
  tCoefficientsHolder set{};
  for (int i = 0; i < count; ++i) {
    set.coefficients[i] = coefficients[i];
  }
  set.count = count;
  set.low = low;
  set.high = high;
  set.extended = extended;
  set.a0 = a0;
  set.a1 = a1;
  set.a2 = a2;
  return set;
}

void PolynomialThermocoupleConverter::AddSet(const tCoefficientsHolder& set, ConversionDirection direction) {
  boost::mutex::scoped_lock guard(lock);
  if (direction == VOLTAGE_TO_TEMPERATURE) {
    // A later range never shadows an earlier one, since FindSet returns the first match.
    voltsToTempSets.push_back(set);
  } else if (direction == TEMPERATURE_TO_VOLTAGE) {
    tempToVoltsSets.push_back(set);
  } else {
    throw ZELE_UNKNOWN_ERROR;
  }
}

const PolynomialThermocoupleConverter::tCoefficientsHolder* PolynomialThermocoupleConverter::FindSet(
    const std::vector<tCoefficientsHolder>& sets, double input) {
  // NaN fails both comparisons, so it is never inside a range.
  for (const tCoefficientsHolder& set : sets) {
    if (set.low <= input && input <= set.high) {
      return &set;
    }
  }
  return nullptr;
}

double PolynomialThermocoupleConverter::Evaluate(const tCoefficientsHolder& set, double input) {
  double sum = 0.0;
  // Horner's rule with coefficients[0] as the constant term: for {1, 2, 3} at input 2 the sum goes
  // 3, 8, 17, which is 1 + 2*2 + 3*4.
  for (int i = set.count - 1; i >= 0; --i) {
    sum = sum * input + set.coefficients[i];
  }
  if (set.extended) {
    // The exponential term takes the same input as the polynomial, so on the voltage side it sees
    // millivolts or microvolts, not volts.
    const double offset = input - set.a2;
    sum += set.a0 * std::exp(set.a1 * offset * offset);
  }
  return sum;
}

double PolynomialThermocoupleConverter::VoltsToTemp(double volts) {
  boost::mutex::scoped_lock guard(lock);
  // The sets take millivolts, or microvolts after SetToMicroVolts, so 0.004 V becomes 4 or 4000
  // before the range search.
  const double scaled = volts * (microVolts ? 1000000.0 : 1000.0);
  const tCoefficientsHolder* set = FindSet(voltsToTempSets, scaled);
  if (set == nullptr) {
    throw ZELE_VOLTAGE_OUT_OF_RANGE;
  }
  return Evaluate(*set, scaled);
}

double PolynomialThermocoupleConverter::TempToVolts(double tempCelsius) {
  boost::mutex::scoped_lock guard(lock);
  const tCoefficientsHolder* set = FindSet(tempToVoltsSets, tempCelsius);
  if (set == nullptr) {
    throw ZELE_TEMPERATURE_OUT_OF_RANGE;
  }
  // The polynomial yields millivolts or microvolts, which are turned back into volts here: 4 mV
  // gives 0.004.
  return Evaluate(*set, tempCelsius) / (microVolts ? 1000000.0 : 1000.0);
}
