#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/ModbusMapHooks.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/SingletonDestroyerManager.h"

namespace {

std::string TempDir() {
  char pattern[] = "/tmp/zel_log_robust_XXXXXX";
  return mkdtemp(pattern) ? std::string(pattern) : std::string();
}

// Bytes from a device are not to be trusted: random feedback packets with
// random frame headers and lengths must be dumped without reading past them
// (the sanitizer builds catch any stray read).
TEST(LoggerRobustness, RandomPacketsAreDumpedWithinTheirBounds) {
  std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, (dir + "/zel.log").c_str()));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "CONTINUOUS"));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "STREAM_PACKET"));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_FILE_MAX_SIZE, 20000));
  ModbusMapHooks::LookupFunction saved = ModbusMapHooks::GetLookupRegister();
  const int types[] = {ZEL_UINT16, ZEL_UINT32, ZEL_INT32, ZEL_FLOAT32, ZEL_STRING, ZEL_BYTE, 77};
  ModbusMapHooks::SetLookupRegister([&types](int address, std::string& name, int& type) {
    if (address % 5 == 0) {
      return false;
    }
    name = "REG" + std::to_string(address);
    type = types[address % 7];
    return true;
  });
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  std::mt19937 random(20260);
  for (int i = 0; i < 3000; ++i) {
    std::vector<unsigned char> packet(random() % 64);
    for (unsigned char& byte : packet) {
      byte = static_cast<unsigned char>(random() % 4 == 0 ? random() % 3 : random());
    }
    if (packet.size() >= 8) {
      packet[0] = 0;
      packet[1] = static_cast<unsigned char>(random() % 4);  // transactions repeat
      packet[7] = random() % 3 ? 76 : packet[7];
    }
    int direction = static_cast<int>(random() % 2);
    const unsigned char* bytes = packet.empty() ? nullptr : packet.data();
    if (random() % 10 == 0) {
      logger->LogStreamPacket(1, direction, bytes, static_cast<int>(packet.size()), "s");
    } else {
      logger->LogPacket(1, direction, bytes, static_cast<int>(packet.size()), nullptr);
    }
  }
  EXPECT_TRUE(logger->WaitUntilWritten(5000));
  ModbusMapHooks::SetLookupRegister(saved);
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "NEVER");
  std::string command = "rm -rf '" + dir + "'";
  ASSERT_EQ(0, system(command.c_str()));
}

// Unloading while the writer runs: the writer is stopped within its bound,
// later calls are refused with 1221, and the process exits normally.
TEST(LoggerTeardown, UnloadStopsARunningWriter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EXIT(
      {
        ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, (dir + "/zel.log").c_str());
        ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "CONTINUOUS");
        for (int i = 0; i < 2000; ++i) {
          ZEL_Log(ZEL_INFO, "entry during unload");
        }
        SingletonDestroyerManager::Get().DestroyAll();
        exit(ZEL_Log(ZEL_ERROR, "too late") == ZELE_UNKNOWN_ERROR ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  std::string command = "rm -rf '" + dir + "'";
  ASSERT_EQ(0, system(command.c_str()));
}

}  // namespace
