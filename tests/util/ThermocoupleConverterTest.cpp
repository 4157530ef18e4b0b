/*
 * Tests thermocouple conversion against reference table points. The forward functions turn degrees
 * C into volts, and the inverse functions turn volts into degrees. The manager adds cold-junction
 * compensation and reports bad input by throwing an int code. The helpers fetch a converter per
 * type from the ThermocoupleConverterManager singleton and turn thrown codes into NaN, so a
 * failing row shows in the EXPECT message with its type and temperature. kInverseRanges gives each
 * type's inverse domain, the bounds where one polynomial set hands over to the next, and the
 * stated accuracy, and the inverse tests build their tolerances from it. Direct
 * PolynomialThermocoupleConverter tests cover range choice at a shared bound, units, the extra
 * exponential term and the limit on coefficient count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/util/PolynomialThermocoupleConverter.h"
#include "os_indep/util/ThermocoupleConverterManager.h"

namespace {

// One table point: the type code, a temperature in degrees C, and its EMF in millivolts.
struct TableCase {
  int type;
  double tempC;
  double millivolts;
};

// Points of the NIST ITS-90 reference tables (EMF in mV, reference junction at
// 0 degC), rounded there to 1 uV. They cover every range of both directions
// and both sides of each range bound.
const std::vector<TableCase> kNistTable = {
    {ZEL_ttB, 100, 0.033},   {ZEL_ttB, 200, 0.178},   {ZEL_ttB, 250, 0.291},   {ZEL_ttB, 300, 0.431},
    {ZEL_ttB, 400, 0.787},   {ZEL_ttB, 500, 1.242},   {ZEL_ttB, 600, 1.792},   {ZEL_ttB, 700, 2.431},
    {ZEL_ttB, 800, 3.154},   {ZEL_ttB, 900, 3.957},   {ZEL_ttB, 1000, 4.834},  {ZEL_ttB, 1200, 6.786},
    {ZEL_ttB, 1400, 8.956},  {ZEL_ttB, 1600, 11.263}, {ZEL_ttB, 1800, 13.591}, {ZEL_ttB, 1820, 13.820},

    {ZEL_ttE, -270, -9.835}, {ZEL_ttE, -200, -8.825}, {ZEL_ttE, -100, -5.237}, {ZEL_ttE, -50, -2.787},
    {ZEL_ttE, 0, 0.0},       {ZEL_ttE, 50, 3.048},    {ZEL_ttE, 100, 6.319},   {ZEL_ttE, 200, 13.421},
    {ZEL_ttE, 300, 21.036},  {ZEL_ttE, 400, 28.946},  {ZEL_ttE, 500, 37.005},  {ZEL_ttE, 600, 45.093},
    {ZEL_ttE, 700, 53.112},  {ZEL_ttE, 800, 61.017},  {ZEL_ttE, 900, 68.787},  {ZEL_ttE, 1000, 76.373},

    {ZEL_ttJ, -210, -8.095}, {ZEL_ttJ, -200, -7.890}, {ZEL_ttJ, -100, -4.633}, {ZEL_ttJ, -50, -2.431},
    {ZEL_ttJ, 0, 0.0},       {ZEL_ttJ, 50, 2.585},    {ZEL_ttJ, 100, 5.269},   {ZEL_ttJ, 200, 10.779},
    {ZEL_ttJ, 300, 16.327},  {ZEL_ttJ, 400, 21.848},  {ZEL_ttJ, 500, 27.393},  {ZEL_ttJ, 600, 33.102},
    {ZEL_ttJ, 700, 39.132},  {ZEL_ttJ, 760, 42.919},  {ZEL_ttJ, 800, 45.494},  {ZEL_ttJ, 900, 51.877},
    {ZEL_ttJ, 1000, 57.953}, {ZEL_ttJ, 1100, 63.792}, {ZEL_ttJ, 1200, 69.553},

    {ZEL_ttK, -270, -6.458}, {ZEL_ttK, -200, -5.891}, {ZEL_ttK, -100, -3.554}, {ZEL_ttK, -50, -1.889},
    {ZEL_ttK, -10, -0.392},  {ZEL_ttK, 0, 0.0},       {ZEL_ttK, 10, 0.397},    {ZEL_ttK, 25, 1.000},
    {ZEL_ttK, 50, 2.023},    {ZEL_ttK, 100, 4.096},   {ZEL_ttK, 200, 8.138},   {ZEL_ttK, 300, 12.209},
    {ZEL_ttK, 400, 16.397},  {ZEL_ttK, 500, 20.644},  {ZEL_ttK, 600, 24.905},  {ZEL_ttK, 700, 29.129},
    {ZEL_ttK, 800, 33.275},  {ZEL_ttK, 900, 37.326},  {ZEL_ttK, 1000, 41.276}, {ZEL_ttK, 1100, 45.119},
    {ZEL_ttK, 1200, 48.838}, {ZEL_ttK, 1300, 52.410}, {ZEL_ttK, 1372, 54.886},

    {ZEL_ttN, -270, -4.345}, {ZEL_ttN, -200, -3.990}, {ZEL_ttN, -100, -2.407}, {ZEL_ttN, 0, 0.0},
    {ZEL_ttN, 100, 2.774},   {ZEL_ttN, 200, 5.913},   {ZEL_ttN, 300, 9.341},   {ZEL_ttN, 400, 12.974},
    {ZEL_ttN, 500, 16.748},  {ZEL_ttN, 600, 20.613},  {ZEL_ttN, 700, 24.527},  {ZEL_ttN, 800, 28.455},
    {ZEL_ttN, 900, 32.371},  {ZEL_ttN, 1000, 36.256}, {ZEL_ttN, 1100, 40.087}, {ZEL_ttN, 1200, 43.846},
    {ZEL_ttN, 1300, 47.513},

    {ZEL_ttR, -50, -0.226},  {ZEL_ttR, 0, 0.0},       {ZEL_ttR, 100, 0.647},   {ZEL_ttR, 200, 1.469},
    {ZEL_ttR, 250, 1.923},   {ZEL_ttR, 300, 2.401},   {ZEL_ttR, 400, 3.408},   {ZEL_ttR, 500, 4.471},
    {ZEL_ttR, 600, 5.583},   {ZEL_ttR, 700, 6.743},   {ZEL_ttR, 800, 7.950},   {ZEL_ttR, 900, 9.205},
    {ZEL_ttR, 1000, 10.506}, {ZEL_ttR, 1100, 11.850}, {ZEL_ttR, 1200, 13.228}, {ZEL_ttR, 1300, 14.629},
    {ZEL_ttR, 1400, 16.040}, {ZEL_ttR, 1500, 17.451}, {ZEL_ttR, 1600, 18.849}, {ZEL_ttR, 1700, 20.222},
    {ZEL_ttR, 1768, 21.101},

    {ZEL_ttS, -50, -0.236},  {ZEL_ttS, 0, 0.0},       {ZEL_ttS, 100, 0.646},   {ZEL_ttS, 200, 1.441},
    {ZEL_ttS, 250, 1.874},   {ZEL_ttS, 300, 2.323},   {ZEL_ttS, 400, 3.259},   {ZEL_ttS, 500, 4.233},
    {ZEL_ttS, 600, 5.239},   {ZEL_ttS, 700, 6.275},   {ZEL_ttS, 800, 7.345},   {ZEL_ttS, 900, 8.449},
    {ZEL_ttS, 1000, 9.587},  {ZEL_ttS, 1100, 10.757}, {ZEL_ttS, 1200, 11.951}, {ZEL_ttS, 1300, 13.159},
    {ZEL_ttS, 1400, 14.373}, {ZEL_ttS, 1500, 15.582}, {ZEL_ttS, 1600, 16.777}, {ZEL_ttS, 1700, 17.947},
    {ZEL_ttS, 1768, 18.693},

    {ZEL_ttT, -270, -6.258}, {ZEL_ttT, -200, -5.603}, {ZEL_ttT, -100, -3.379}, {ZEL_ttT, -50, -1.819},
    {ZEL_ttT, 0, 0.0},       {ZEL_ttT, 50, 2.036},    {ZEL_ttT, 100, 4.279},   {ZEL_ttT, 200, 9.288},
    {ZEL_ttT, 300, 14.862},  {ZEL_ttT, 400, 20.872},
};

// lowC and highC bound where the inverse functions are tested, in degrees C.
struct InverseRange {
  int type;
  double lowC;
  double highC;
  std::vector<double> boundsC;  // where one inverse polynomial hands over to the next
  double accuracyC;             // largest error NIST states for the inverse functions
};

// Rows below lowC are skipped by the inverse tests. For example, B's 100 and 200 degC rows lie
// below its 250 degC start, and the -270 degC rows of E, K, N and T lie below their -200 degC
// start.
const std::vector<InverseRange> kInverseRanges = {
    {ZEL_ttB, 250, 1820, {700}, 0.03},
    {ZEL_ttE, -200, 1000, {0}, 0.03},
    {ZEL_ttJ, -210, 1200, {0, 760}, 0.05},
    {ZEL_ttK, -200, 1372, {0, 500}, 0.06},
    {ZEL_ttN, -200, 1300, {0, 600}, 0.04},
    // The inverse functions of R and S start at -0.226 and -0.235 mV, a little
    // above the EMF at -50 degC, and S's ends at 18.693 mV, just below 1768 degC.
    {ZEL_ttR, -49.9, 1768.1, {250, 1200, 1664.5}, 0.02},
    {ZEL_ttS, -49.75, 1767.9, {250, 1200, 1664.5}, 0.02},
    {ZEL_ttT, -200, 400, {0}, 0.04},
};

// Half of the tables' 1 uV rounding, in mV. This is the largest error a rounded table entry can
// carry.
const double kTableRoundingMv = 0.0005;

// Every call asks the manager singleton for the converter of that type.
boost::shared_ptr<ThermocoupleConverter> Converter(int type) {
  return ThermocoupleConverterManager::GetInstance()->GetThermocoupleConverter(type);
}

// Out-of-range codes become NaN here so that a failing table row names itself.
double ForwardMv(int type, double tempC) {
  try {
    // TempToVolts returns volts, and multiplying by 1000 gives the table's millivolts.
    return Converter(type)->TempToVolts(tempC) * 1000.0;
  } catch (int) {
    return std::numeric_limits<double>::quiet_NaN();
  }
}

// Takes millivolts, as the table holds them, and divides by 1000 to give VoltsToTemp volts. A
// thrown code becomes NaN, as in ForwardMv.
double InverseC(int type, double millivolts) {
  try {
    return Converter(type)->VoltsToTemp(millivolts / 1000.0);
  } catch (int) {
    return std::numeric_limits<double>::quiet_NaN();
  }
}

// Throws logic_error for a type that has no row. kNistTable holds only types that have a row in
// kInverseRanges, so that case does not arise here.
const InverseRange& RangeOf(int type) {
  for (const InverseRange& range : kInverseRanges) {
    if (range.type == type) {
      return range;
    }
  }
  throw std::logic_error("no inverse range");
}

// Returns the int code that TCVoltsToTemp throws, or 0 when it returns normally. The converted
// value is dropped.
int ErrorOf(int type, double volts, double coldJunctionK) {
  try {
    ThermocoupleConverterManager::GetInstance()->TCVoltsToTemp(type, volts, coldJunctionK);
  } catch (int error) {
    return error;
  }
  return 0;
}

}  // namespace

TEST(ThermocoupleConverter, ReferenceFunctionsMatchNistTables) {
  for (const TableCase& point : kNistTable) {
    // The extra 1e-9 lets a value exactly half a microvolt off pass despite floating-point error.
    EXPECT_NEAR(ForwardMv(point.type, point.tempC), point.millivolts, kTableRoundingMv + 1e-9)
        << "type " << point.type << " at " << point.tempC << " degC";
  }
}

TEST(ThermocoupleConverter, InverseFunctionsMatchNistTables) {
  for (const TableCase& point : kNistTable) {
    const InverseRange& range = RangeOf(point.type);
    // A table row can lie outside the inverse domain even though the forward function covers it.
    if (point.tempC < range.lowC || point.tempC > range.highC) {
      continue;  // the inverse functions do not reach there
    }
    // The table's rounding of the EMF, turned into degrees by the local slope.
    const double slopeMvPerC =
        (ForwardMv(point.type, std::min(point.tempC + 0.5, range.highC)) -
         ForwardMv(point.type, std::max(point.tempC - 0.5, range.lowC))) /
        (std::min(point.tempC + 0.5, range.highC) - std::max(point.tempC - 0.5, range.lowC));
    // A 0.5 uV table error moves the temperature by 0.0005 / slope. For K near 100 degC the slope
    // is about 0.041 mV per degree, which adds about 0.012 degC to the 0.06 accuracy. The slope
    // window is clamped to the range, so the forward function is never asked for a point outside
    // it.
    const double tolerance = range.accuracyC + kTableRoundingMv / slopeMvPerC;
    EXPECT_NEAR(InverseC(point.type, point.millivolts), point.tempC, tolerance)
        << "type " << point.type << " at " << point.millivolts << " mV";
  }
}

// The forward and inverse functions are independent fits, so a mistyped
// coefficient in either shows up as a round-trip error somewhere in the range.
TEST(ThermocoupleConverter, InverseUndoesReferenceAcrossEveryRange) {
  for (const InverseRange& range : kInverseRanges) {
    std::vector<double> temps;
    // Samples every 0.25 degC, starting 0.05 above lowC. highC minus 0.05 is added afterwards
    // because the step may stop short of it.
    for (double t = range.lowC + 0.05; t < range.highC; t += 0.25) {
      temps.push_back(t);
    }
    temps.push_back(range.highC - 0.05);
    // Adds the points on each hand-over bound and 0.01 degC either side, where the choice between
    // two sets happens.
    for (double bound : range.boundsC) {
      temps.push_back(bound - 0.01);
      temps.push_back(bound);
      temps.push_back(bound + 0.01);
    }
    double worst = 0.0;
    for (double t : temps) {
      const double back = InverseC(range.type, ForwardMv(range.type, t));
      worst = std::max(worst, std::fabs(back - t));
      // The tolerance is the stated accuracy plus 1e-6 for rounding.
      ASSERT_NEAR(back, t, range.accuracyC + 1e-6) << "type " << range.type << " at " << t;
    }
    // A nonzero worst error shows that the round trip goes through the fitted functions rather
    // than handing back its input everywhere.
    EXPECT_GT(worst, 0.0);
  }
}

// Type C has no table rows. It is checked only by its own round trip from 0 to 100 degC, within
// 0.1 degC.
TEST(ThermocoupleConverter, TypeCAgreesWithItselfNearRoomTemperature) {
  for (double t = 0.0; t <= 100.0; t += 5.0) {
    EXPECT_NEAR(InverseC(ZEL_ttC, ForwardMv(ZEL_ttC, t)), t, 0.1) << t;
  }
  // Volts are microvolts for type C: about 1.45 mV at 100 degC.
  EXPECT_NEAR(ForwardMv(ZEL_ttC, 100.0), 1.45, 0.05);
  // The three inverse sets meet without a jump.
  for (double boundUv : {21825.0, 28236.0}) {
    // Each set bound, given in microvolts, is approached from 0.001 uV either side. The results on
    // the two sides must agree within 1 degC.
    EXPECT_NEAR(InverseC(ZEL_ttC, (boundUv - 0.001) / 1000.0), InverseC(ZEL_ttC, (boundUv + 0.001) / 1000.0), 1.0)
        << boundUv;
  }
}

TEST(ThermocoupleConverter, ColdJunctionCompensation) {
  auto manager = ThermocoupleConverterManager::GetInstance();
  // The cold junction and the result are both in kelvin. 0 V at a 273.15 K junction gives back the
  // junction temperature.
  EXPECT_NEAR(manager->TCVoltsToTemp(ZEL_ttK, 0.0, 273.15), 273.15, 1e-4);
  // 4.096 mV is K's 100 degC row. The tolerance is the 0.06 accuracy plus 0.013 for the table's
  // rounding at that slope.
  EXPECT_NEAR(manager->TCVoltsToTemp(ZEL_ttK, 0.004096, 273.15), 373.15, 0.06 + 0.013);
  EXPECT_NEAR(manager->TCVoltsToTemp(ZEL_ttT, 0.0, 300.0), 300.0, 0.05);
  // 25 degC cold junction adds K's 1.000 mV: 4.096 mV total is 100 degC.
  EXPECT_NEAR(manager->TCVoltsToTemp(ZEL_ttK, 0.003096, 298.15), 373.15, 0.06 + 0.03);
  double result = -1.0;
  // The overload with a result pointer writes the kelvin value there.
  manager->TCVoltsToTemp(ZEL_ttJ, 0.0, 290.0, &result);
  EXPECT_NEAR(result, 290.0, 0.1);
}

// Each case names the code that is thrown. A cold junction outside the forward range, or not
// finite, gives ZELE_TEMPERATURE_OUT_OF_RANGE. A voltage outside the inverse range, NaN or
// infinite gives ZELE_VOLTAGE_OUT_OF_RANGE. An unknown type code gives ZELE_INVALID_VALUE.
TEST(ThermocoupleConverter, OutOfRangeAndBadInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int type;
    double volts;
    double coldJunctionK;
    int error;
  };
  // Worked bounds for K at a 0 degC junction: 0.055 V is 55 mV, above the 54.886 mV of 1372 degC,
  // and -0.0059 V is below the -5.891 mV of -200 degC.
  const Case cases[] = {
      {ZEL_ttB, 0.0, 272.0, ZELE_TEMPERATURE_OUT_OF_RANGE},  // B's reference starts at 0 degC
      {ZEL_ttB, 0.0002, 273.15, ZELE_VOLTAGE_OUT_OF_RANGE},  // B's inverse starts at 0.291 mV
      {ZEL_ttK, 0.0, 273.15 - 271.0, ZELE_TEMPERATURE_OUT_OF_RANGE},
      {ZEL_ttK, 0.0, 273.15 + 1372.5, ZELE_TEMPERATURE_OUT_OF_RANGE},
      {ZEL_ttK, 0.055, 273.15, ZELE_VOLTAGE_OUT_OF_RANGE},
      {ZEL_ttK, -0.0059, 273.15, ZELE_VOLTAGE_OUT_OF_RANGE},
      {ZEL_ttT, 0.0, 273.15 + 401.0, ZELE_TEMPERATURE_OUT_OF_RANGE},
      {ZEL_ttC, 0.0, 273.15 - 1.0, ZELE_TEMPERATURE_OUT_OF_RANGE},
      {ZEL_ttC, 0.038, 273.15, ZELE_VOLTAGE_OUT_OF_RANGE},
      {ZEL_ttK, nan, 273.15, ZELE_VOLTAGE_OUT_OF_RANGE},
      {ZEL_ttK, inf, 273.15, ZELE_VOLTAGE_OUT_OF_RANGE},
      {ZEL_ttK, -inf, 273.15, ZELE_VOLTAGE_OUT_OF_RANGE},
      {ZEL_ttK, 0.001, nan, ZELE_TEMPERATURE_OUT_OF_RANGE},
      {ZEL_ttK, 0.001, inf, ZELE_TEMPERATURE_OUT_OF_RANGE},
      {ZEL_ttK, 0.001, -inf, ZELE_TEMPERATURE_OUT_OF_RANGE},
      {ZEL_ttC, nan, 273.15, ZELE_VOLTAGE_OUT_OF_RANGE},
      {6000, 0.0, 273.15, ZELE_INVALID_VALUE},
      {6010, 0.0, 273.15, ZELE_INVALID_VALUE},
      {-6004, 0.0, 273.15, ZELE_INVALID_VALUE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.type, c.volts, c.coldJunctionK), c.error)
        << "type " << c.type << ", " << c.volts << " V, " << c.coldJunctionK << " K";
  }
  // When the conversion throws, the output variable keeps its old value.
  double untouched = 12.5;
  try {
    ThermocoupleConverterManager::GetInstance()->TCVoltsToTemp(ZEL_ttK, nan, 273.15, &untouched);
    ADD_FAILURE() << "NaN accepted";
  } catch (int error) {
    EXPECT_EQ(error, ZELE_VOLTAGE_OUT_OF_RANGE);
  }
  EXPECT_EQ(untouched, 12.5);
}

// VoltsToTemp takes volts while the set bounds here are in millivolts. 0.5 V is 500 mV, the shared
// bound, and goes to the first set, the constant 1. 0.5000001 V lies past the bound and goes to
// the second set, the constant 2.
TEST(PolynomialThermocoupleConverter, EarlierRangeWinsAtASharedBound) {
  PolynomialThermocoupleConverter converter;
  const double first[] = {1.0};
  const double second[] = {2.0};
  converter.AddConstants(1, first, 0.0, 500.0, PolynomialThermocoupleConverter::VOLTAGE_TO_TEMPERATURE);
  converter.AddConstants(1, second, 500.0, 1000.0, PolynomialThermocoupleConverter::VOLTAGE_TO_TEMPERATURE);
  EXPECT_EQ(converter.VoltsToTemp(0.5), 1.0);
  EXPECT_EQ(converter.VoltsToTemp(0.5000001), 2.0);

  // The real table: 20.644 mV for K is evaluated by the 0..500 degC set.
  const double viaEarlier = InverseC(ZEL_ttK, 20.644);
  // 20.644 mV is K's 500 degC row and the bound between two inverse sets. The earlier set must
  // still land within K's 0.06 accuracy.
  EXPECT_NEAR(viaEarlier, 500.0, 0.06);
}

TEST(PolynomialThermocoupleConverter, UnitsExponentialTermAndLimits) {
  PolynomialThermocoupleConverter converter;
  const double linear[] = {0.0, 2.0};
  converter.AddConstants(2, linear, -10.0, 10.0, PolynomialThermocoupleConverter::TEMPERATURE_TO_VOLTAGE);
  converter.AddConstantsExtended(2, linear, 10.0, 20.0, PolynomialThermocoupleConverter::TEMPERATURE_TO_VOLTAGE,
                                 3.0, -0.5, 12.0);
  // The set {0, 2} gives 2*T in millivolts, returned in volts: 5 degC gives 10 mV, which is 0.010
  // V.
  EXPECT_DOUBLE_EQ(converter.TempToVolts(5.0), 0.010);  // 10 mV
  EXPECT_DOUBLE_EQ(converter.TempToVolts(12.0), (24.0 + 3.0) / 1000.0);
  // The expected values fit an added term a*exp(b*(T-c)^2) with a=3, b=-0.5 and c=12. That gives 3
  // at 12 degC and 3*exp(-2) at 14 degC, where b*(14-12)^2 is -2.
  EXPECT_DOUBLE_EQ(converter.TempToVolts(14.0), (28.0 + 3.0 * std::exp(-2.0)) / 1000.0);
  converter.SetToMicroVolts();
  // After SetToMicroVolts, the same polynomial output of 10 is read as microvolts, which is 10e-6
  // V.
  EXPECT_DOUBLE_EQ(converter.TempToVolts(5.0), 10.0e-6);

  const double sixteen[16] = {};
  // Sixteen coefficients are refused with a thrown int, while fifteen are accepted.
  EXPECT_THROW(
      converter.AddConstants(16, sixteen, 0.0, 1.0, PolynomialThermocoupleConverter::VOLTAGE_TO_TEMPERATURE), int);
  converter.AddConstants(15, sixteen, 0.0, 1.0, PolynomialThermocoupleConverter::VOLTAGE_TO_TEMPERATURE);
}

TEST(ThermocoupleConverter, ExportedFunction) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double kelvin = 0.0;
  // The exported function returns the code instead of throwing.
  ASSERT_EQ(ZEL_TCVoltsToTemp(ZEL_ttK, 0.004096, 273.15, &kelvin), 0);
  EXPECT_NEAR(kelvin, 373.15, 0.06 + 0.013);

  struct Case {
    int type;
    double volts;
    double coldJunctionK;
    bool nullResult;
    int error;
  };
  const Case cases[] = {
      {ZEL_ttK, 0.001, 273.15, true, ZELE_NULL_POINTER},
      {6010, 0.001, 273.15, false, ZELE_INVALID_VALUE},
      {ZEL_ttK, nan, 273.15, false, ZELE_VOLTAGE_OUT_OF_RANGE},
      {ZEL_ttK, 0.001, nan, false, ZELE_TEMPERATURE_OUT_OF_RANGE},
      {ZEL_ttB, 0.0002, 273.15, false, ZELE_VOLTAGE_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    double untouched = 12.5;
    EXPECT_EQ(ZEL_TCVoltsToTemp(c.type, c.volts, c.coldJunctionK, c.nullResult ? nullptr : &untouched), c.error);
    // On every error, including a null result pointer, the output variable is left as it was.
    EXPECT_EQ(untouched, 12.5);
  }
}
