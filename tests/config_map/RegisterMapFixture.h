#ifndef ZEL_TESTS_CONFIG_MAP_REGISTERMAPFIXTURE_H
#define ZEL_TESTS_CONFIG_MAP_REGISTERMAPFIXTURE_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "support/TempDir.h"

// Every test works on files of its own temporary folder, and points the
// register map and the error texts there, never at the installed files.
class RegisterMapFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!logFile.empty()) {
      ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "default");
      ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "default");
    }
  }

  // Sends the debug log's errors to a file of the folder.
  void LogErrorsToFile() {
    logFile = folder.File("zel.log");
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logFile.c_str()));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "ZEL_DEBUG_LOG_MODE_CONTINUOUS"));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, ZEL_ERROR));
  }

  // Lines of the log (LogErrorsToFile) that hold text.
  int CountLogLines(const std::string& text) {
    EXPECT_TRUE(Logger::GetLogger()->WaitUntilWritten(2000));
    std::ifstream in(logFile.c_str());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
      count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  std::string Write(const std::string& name, const std::string& content) { return folder.Write(name, content); }

  // A constants file with the error texts the tests read and these registers.
  static std::string File(const std::string& registers) {
    return "{\"errors\": [{\"error\": 1250, \"string\": \"ZELE_INVALID_ADDRESS\"},"
           " {\"error\": 1293, \"string\": \"ZELE_INVALID_CONSTANTS_FILE\"},"
           " {\"error\": 1294, \"string\": \"ZELE_INVALID_NAME\"}],"
           " \"registers\": [" +
           registers + "]}";
  }

  static std::string ErrorText(int code) {
    char text[ZEL_MAX_TEXT_SIZE] = {0};
    ZEL_ErrorToString(code, text);
    return text;
  }

  static int Address(const char* name, int* type = nullptr) {
    int address = -5;
    int dataType = -5;
    int code = ZEL_NameToAddress(name, &address, &dataType);
    if (type != nullptr) {
      *type = dataType;
    }
    return code == 0 ? address : -code;
  }

  testsupport::TempDir folder{"zel_map_test"};
  std::string logFile;
};

#endif
