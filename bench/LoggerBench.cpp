// Cost of a log call the level or mode refuses, next to an empty call, and of
// an accepted entry under two threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"

namespace {

__attribute__((noinline)) void EmptyCall(int level, const std::string& text, int handle) {
  benchmark::DoNotOptimize(level);
  benchmark::DoNotOptimize(text);
  benchmark::DoNotOptimize(handle);
}

const std::string& Text() {
  static const std::string text = "an entry of ordinary length for the debug log";
  return text;
}

void BM_EmptyFunctionCall(benchmark::State& state) {
  for (auto _ : state) {
    EmptyCall(ZEL_DEBUG, Text(), 0);
  }
}
BENCHMARK(BM_EmptyFunctionCall);

void BM_LogRefusedByModeNever(benchmark::State& state) {
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "NEVER");
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  for (auto _ : state) {
    logger->Log(ZEL_ERROR, Text(), 0);
  }
}
BENCHMARK(BM_LogRefusedByModeNever);

void BM_LogRefusedByLevel(benchmark::State& state) {
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "CONTINUOUS");
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "ERROR");
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  for (auto _ : state) {
    logger->Log(ZEL_DEBUG, Text(), 0);
  }
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "NEVER");
}
BENCHMARK(BM_LogRefusedByLevel);

// The usual call site, Logger::GetLogger()->Log(...): the singleton lookup
// (a lock and a reference count) comes on top of the level test.
void BM_GetLoggerThenLogRefused(benchmark::State& state) {
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "NEVER");
  for (auto _ : state) {
    Logger::GetLogger()->Log(ZEL_ERROR, Text(), 0);
  }
}
BENCHMARK(BM_GetLoggerThenLogRefused);

void BM_LogfRefusedByLevel(benchmark::State& state) {
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "CONTINUOUS");
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "ERROR");
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  for (auto _ : state) {
    logger->Logf(ZEL_DEBUG, "value %d of %s", 42, "x");
  }
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "NEVER");
}
BENCHMARK(BM_LogfRefusedByLevel);

// Accepted entries written by the writer thread to the temporary file.
void BM_LogAccepted(benchmark::State& state) {
  if (state.thread_index() == 0) {
    ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_FILE_MAX_SIZE, 1000000);
    ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "INFO");
    ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "CONTINUOUS");
  }
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  for (auto _ : state) {
    logger->Log(ZEL_INFO, Text(), 1);
  }
  if (state.thread_index() == 0) {
    logger->WaitUntilWritten(5000);
    ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "NEVER");
  }
}
BENCHMARK(BM_LogAccepted)->Threads(2)->UseRealTime();

}  // namespace

// Every log line of the run goes to a temporary file, never to the installed log.
int main(int argc, char** argv) {
  char pattern[] = "/tmp/zel_log_bench_XXXXXX";
  if (!mkdtemp(pattern)) {
    return 1;
  }
  std::string file = std::string(pattern) + "/zel.log";
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, file.c_str());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Logger::GetLogger()->WaitUntilWritten(5000);
  unlink(file.c_str());
  rmdir(pattern);
  return 0;
}
