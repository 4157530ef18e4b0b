// Register map: cost of a name lookup (ranged and plain) and of loading our
// constants file.
#include <benchmark/benchmark.h>

#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/ModbusInterpreter.h"

namespace {

// The constants file of the source tree (not found through __FILE__, which a
// compiler cache with a base directory makes relative).
const std::string kConstantsFile = std::string(ZEL_SOURCE_DIR) + "/data/zel_constants.json";

boost::shared_ptr<ModbusInterpreter> LoadedMap() {
  ModbusInterpreter::SetApplicationModbusFile(kConstantsFile);
  return ModbusInterpreter::GetInterpreter(Interpreter::LOAD_NOW, kConstantsFile.c_str());
}

void LookupName(benchmark::State& state, const char* name) {
  boost::shared_ptr<ModbusInterpreter> map = LoadedMap();
  const char* names[] = {name};
  int address = 0;
  int type = 0;
  for (auto _ : state) {
    map->NamesToAddressesAndTypes(1, names, &address, &type);
    benchmark::DoNotOptimize(address);
  }
}

void BM_LookupRangedName(benchmark::State& state) {
  LookupName(state, "AIN0013");
}
BENCHMARK(BM_LookupRangedName);

void BM_LookupPlainName(benchmark::State& state) {
  LookupName(state, "DAC0");
}
BENCHMARK(BM_LookupPlainName);

void BM_LookupThroughExportedFunction(benchmark::State& state) {
  LoadedMap();
  int address = 0;
  int type = 0;
  for (auto _ : state) {
    ZEL_NameToAddress("AIN0013_RANGE", &address, &type);
    benchmark::DoNotOptimize(address);
  }
}
BENCHMARK(BM_LookupThroughExportedFunction);

void BM_AddressToType(benchmark::State& state) {
  boost::shared_ptr<ModbusInterpreter> map = LoadedMap();
  for (auto _ : state) {
    benchmark::DoNotOptimize(map->AddressToType(65000));
  }
}
BENCHMARK(BM_AddressToType);

void BM_LoadConstantsFile(benchmark::State& state) {
  for (auto _ : state) {
    LoadedMap();
  }
}
BENCHMARK(BM_LoadConstantsFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
