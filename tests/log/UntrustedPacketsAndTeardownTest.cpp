/*
 * Two logger tests. The first installs a register-lookup hook and logs thousands of random packets
 * at packet level, some with fixed header bytes. It then waits for the writer, restores the hook
 * and turns logging off. The second runs once per boolean parameter. Inside a death-test child it
 * logs numbered lines, then either exits at once or destroys all singletons and checks that a late
 * log call fails. The parent then counts the numbered lines in the file, in order.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/ModbusMapHooks.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/SingletonDestroyerManager.h"
#include "support/TempDir.h"

namespace {

// Bytes from a device are not to be trusted: random feedback packets with
// random frame headers and lengths must be dumped without reading past them
// (the sanitizer builds catch any stray read).
TEST(LoggerRobustness, RandomPacketsAreDumpedWithinTheirBounds) {
  testsupport::TempDir dir("zel_log_robust");
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, (dir.path + "/zel.log").c_str()));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "CONTINUOUS"));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "STREAM_PACKET"));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_FILE_MAX_SIZE, 20000));
  ModbusMapHooks::LookupFunction saved = ModbusMapHooks::GetLookupRegister();
  const int types[] = {ZEL_UINT16, ZEL_UINT32, ZEL_INT32, ZEL_FLOAT32, ZEL_STRING, ZEL_BYTE, 77};
  // The hook captures types by reference, so the saved hook must be restored before the test
  // returns.
  ModbusMapHooks::SetLookupRegister([&types](int address, std::string& name, int& type) {
    // Every fifth address has no name, so the dump also meets registers the lookup cannot resolve.
    if (address % 5 == 0) {
      return false;
    }
    name = "REG" + std::to_string(address);
    // For example, address 12 gives index 5 (ZEL_BYTE) and address 13 gives index 6, the value 77,
    // which is none of the named type constants.
    type = types[address % 7];
    return true;
  });
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  // A fixed seed makes every run produce the same packet sequence.
  std::mt19937 random(20260);
  for (int i = 0; i < 3000; ++i) {
    // Lengths range from 0 to 63; an empty packet is passed as a null pointer.
    std::vector<unsigned char> packet(random() % 64);
    for (unsigned char& byte : packet) {
      // About one byte in four is 0, 1 or 2; the rest take any value.
      byte = static_cast<unsigned char>(random() % 4 == 0 ? random() % 3 : random());
    }
    // Header bytes are set only when at least eight bytes exist, so indices 0, 1 and 7 are in
    // range.
    if (packet.size() >= 8) {
      packet[0] = 0;
      packet[1] = static_cast<unsigned char>(random() % 4);  // transactions repeat
      // In two cases out of three byte 7 becomes 76; otherwise it keeps its random value.
      packet[7] = random() % 3 ? 76 : packet[7];
    }
    int direction = static_cast<int>(random() % 2);
    const unsigned char* bytes = packet.empty() ? nullptr : packet.data();
    // About one packet in ten takes the stream path with a name; the rest go through LogPacket
    // with a null one.
    if (random() % 10 == 0) {
      logger->LogStreamPacket(1, direction, bytes, static_cast<int>(packet.size()), "s");
    } else {
      logger->LogPacket(1, direction, bytes, static_cast<int>(packet.size()), nullptr);
    }
  }
  EXPECT_TRUE(logger->WaitUntilWritten(5000));
  ModbusMapHooks::SetLookupRegister(saved);
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "NEVER");
}

// A program that logs and ends at once: every accepted line reaches the file
// before the library is gone, whether the process exits (static teardown) or
// the library is torn down first; calls after that are refused with 1221.
class LoggerTeardown : public ::testing::TestWithParam<bool> {};

TEST_P(LoggerTeardown, EveryAcceptedLineIsWrittenBeforeUnload) {
  // The threadsafe style re-executes the test binary for the child, so the child does not inherit
  // the parent's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bool tearDownFirst = GetParam();
  const int kLines = 2000;
  testsupport::DeathTestDir dir("zel_log_exit");
  const std::string logFile = dir.path + "/zel.log";
  EXPECT_EXIT(
      {
        ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logFile.c_str());
        ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "CONTINUOUS");
        ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, ZEL_INFO);
        ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_FILE_MAX_SIZE, 10000000);
        for (int i = 0; i < kLines; ++i) {
          ZEL_Log(ZEL_INFO, ("entry " + std::to_string(i) + " before exit").c_str());
        }
        if (tearDownFirst) {
          SingletonDestroyerManager::Get().DestroyAll();
          // Exit code 3 fails the ExitedWithCode(0) check, so the child exits 0 only if the late
          // call is refused.
          exit(ZEL_Log(ZEL_ERROR, "too late") == ZELE_UNKNOWN_ERROR ? 0 : 3);
        }
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(logFile);
  std::string line;
  int next = 0;
  while (std::getline(in, line)) {
    // The counter advances only on the next expected entry, so a missing or reordered line stops
    // the count there.
    if (line.find("entry " + std::to_string(next) + " before exit") != std::string::npos) {
      ++next;
    }
  }
  EXPECT_EQ(kLines, next) << "the log ends after entry " << next - 1;
}

INSTANTIATE_TEST_SUITE_P(ExitAndTeardown, LoggerTeardown, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TornDownThenExit" : "ExitAtOnce";
                         });

}  // namespace
