/*
 * Tests loading a JSON startup file of ZEL_CONFIG_VALUES entries through
 * ZEL_LoadConfigurationFile, and how the loaded values reach the configuration store, the running
 * logger and the specific-IP list. Each test writes its files into a TempDir, loads or writes them
 * through the C API, and reads the results back through the read functions or the
 * LibraryConfigurations singleton. SetUp points the error-constants file at the test data so that
 * error texts are complete. TearDown puts every setting back to its default so that no test sees
 * another's values. Failures are checked by return code and by the text attached to
 * ZELE_CONFIG_PARSING_ERROR, read through ErrorText.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/ConfigurationsLoader.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/log/Logger.h"
#include "support/TempDir.h"

namespace {

using testsupport::TempDir;

// Reads a numeric setting. The value starts at -12345, so a read that fails without writing also
// fails the value comparison, and the EXPECT on the return code names the key.
double Read(const char* key) {
  double value = -12345;
  EXPECT_EQ(0, ZEL_ReadLibraryConfigS(key, &value)) << key;
  return value;
}

// Returns the text for an error code. For ZELE_CONFIG_PARSING_ERROR the read also consumes the
// attached message, as the second read in EntryRules shows, so calling this changes what the next
// call returns.
std::string ErrorText(int code) {
  char text[ZEL_MAX_TEXT_SIZE];
  ZEL_ErrorToString(code, text);
  return text;
}

class StartupFileTest : public ::testing::Test {
 protected:
  // The collected message is attached to the text of 1290, which comes from our constants file.
  void SetUp() override {
    // Built from ZEL_TEST_SOURCE_DIR so that the data file is found whatever the working directory
    // is.
    std::string errorsFile = std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json";
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_ERROR_CONSTANTS_FILE, errorsFile.c_str()));
  }
  // Runs after every test, so settings changed by loads or writes, such as the log mode or the
  // specific-IPs file, do not carry over into later tests.
  void TearDown() override { LibraryConfigurations::GetInstance()->SetAllToDefault(); }
  // Holds every file the tests write, under one directory per fixture; files written twice under
  // the same name replace the earlier content.
  TempDir dir{"zel_startup_test"};
};

// Each row is one file of ZEL_CONFIG_VALUES entries; `key` is read back after
// the load. An empty `problem` means the load succeeds.
TEST_F(StartupFileTest, EntryRules) {
  // expected is what Read returns after the load; in a failing row it is the value the key keeps.
  // For example, ZEL_STREAM_PORT stays 702 when 1e12 is refused, and 703.9 is accepted and
  // truncated to 703. problem is a substring expected in the error text.
  struct Case {
    const char* entries;
    const char* key;
    double expected;
    const char* problem;
  } cases[] = {
      {R"([{"ZEL_DEBUG_LOG_LEVEL": "ZEL_TRACE"}])", ZEL_DEBUG_LOG_LEVEL, 2, ""},
      {R"([{"ZEL_DEBUG_LOG_LEVEL": 2}])", ZEL_DEBUG_LOG_LEVEL, 2, ""},
      {R"([{"ZEL_DEBUG_LOG_LEVEL": "2"}])", ZEL_DEBUG_LOG_LEVEL, 2, ""},
      {R"([{"ZEL_DEBUG_LOG_LEVEL": "zel_trace"}])", ZEL_DEBUG_LOG_LEVEL, 6,
       "problem parsing key: 'ZEL_DEBUG_LOG_LEVEL' with value: '\"zel_trace\"'. Could not update key."},
      {R"([{"zel_debug_log_level": 4}])", ZEL_DEBUG_LOG_LEVEL, 4, ""},  // keys ignore case
      {R"([{"ZEL_STREAM_SLEEP_FACTOR": "1.5"}])", ZEL_STREAM_SLEEP_FACTOR, 1.0005, "Could not update key"},
      {R"([{"ZEL_STREAM_SLEEP_FACTOR": 1.5}])", ZEL_STREAM_SLEEP_FACTOR, 1.5, ""},
      {R"([{"ZEL_OLD_FIRMWARE_CHECK": "FALSE"}])", ZEL_OLD_FIRMWARE_CHECK, 0, ""},
      {R"([{"ZEL_OLD_FIRMWARE_CHECK": null}])", ZEL_OLD_FIRMWARE_CHECK, 0, ""},
      {R"([{"ZEL_OLD_FIRMWARE_CHECK": "0"}])", ZEL_OLD_FIRMWARE_CHECK, 0, ""},
      {R"([{"ZEL_AUTO_IPS": 0.5}])", ZEL_AUTO_IPS, 1, ""},  // a number: non-zero is true
      {R"([{"ZEL_STREAM_PORT": true}])", ZEL_STREAM_PORT, 1, ""},
      {R"([{"ZEL_STREAM_PORT": 703.9}])", ZEL_STREAM_PORT, 703, ""},
      {R"([{"ZEL_STREAM_PORT": 1e12}])", ZEL_STREAM_PORT, 702, "Could not update key"},
      {R"([{"ZEL_STREAM_PORT": [1]}])", ZEL_STREAM_PORT, 702, "Could not update key"},
      {R"([{"ZEL_STREAM_PORT": "7e2"}])", ZEL_STREAM_PORT, 702, "Could not update key"},
      {R"([{"ZEL_STREAM_SCANS_RETURN": "ALL_OR_NONE"}])", ZEL_STREAM_SCANS_RETURN, 2, ""},
      {R"([{"ZEL_STREAM_PORT": 9}, {"ZEL_STREAM_PORT": "DeFault"}])", ZEL_STREAM_PORT, 702, ""},
      {R"([{"zel_stream_port": "default"}])", ZEL_STREAM_PORT, 702, "Key does not have default"},
      // A refused value is reported and the key keeps its value.
      {R"([{"ZEL_STREAM_TRANSFERS_PER_SECOND": 0}])", ZEL_STREAM_TRANSFERS_PER_SECOND, 25, "Error: 1305"},
      {R"([{"ZEL_STREAM_TRANSFERS_PER_SECOND": 40}])", ZEL_STREAM_TRANSFERS_PER_SECOND, 40, ""},
      // An alias reaches its targets through its callback.
      {R"([{"ZEL_SEND_RECEIVE_TIMEOUT_MS": 3000}])", ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS, 3000, ""},
      // Entries after a failing one still apply.
      {R"([{"ZEL_NO_SUCH_KEY": 1}, {"ZEL_STREAM_PORT": 703}])", ZEL_STREAM_PORT, 703,
       "'ZEL_NO_SUCH_KEY' with value: '1'. Unrecognized key."},
      // Only the alphabetically first member of an entry counts.
      {R"([{"ZEL_STREAM_PORT": 703, "ZEL_AUTO_IPS": false}])", ZEL_STREAM_PORT, 702, ""},
      {R"([{"description": "a comment"}, {"DESCRIPTION": 5}])", ZEL_STREAM_PORT, 702, ""},
      {R"([7, {}, {"ZEL_STREAM_PORT": 704}])", ZEL_STREAM_PORT, 704, "Expected an object with one key"},
      {R"({"ZEL_STREAM_PORT": 704})", ZEL_STREAM_PORT, 702, "Expected an object with one key"},
      {R"([{"ZEL_SPECIFIC_IPS_FILE": "/nonexistent/zel_ips.config"}])", ZEL_STREAM_PORT, 702, "Error: 1289"},
      {R"([{"ZEL_DEEP_SEARCH_FILE": 5}])", ZEL_STREAM_PORT, 702, "Could not update key"},
  };
  // Kept across the loop so that each case can reset the store without fetching the singleton
  // again.
  boost::shared_ptr<LibraryConfigurations> store = LibraryConfigurations::GetInstance();
  for (const Case& c : cases) {
    // Resets before each row, so every expected value is measured from the defaults and not from
    // the previous row's load.
    store->SetAllToDefault();
    // Every file starts with a // comment line, so every row also checks that the loader accepts
    // comments. The entries go under the single ZEL_CONFIG_VALUES member.
    std::string file = dir.Write(
        "configs.json", std::string("// comments are accepted\n{\"ZEL_CONFIG_VALUES\": ") + c.entries + "}");
    // An empty problem string marks a row whose load must succeed.
    bool fails = c.problem[0] != '\0';
    // One failing entry makes the whole load return ZELE_CONFIG_PARSING_ERROR, even when later
    // entries still apply, as in the ZEL_NO_SUCH_KEY row.
    EXPECT_EQ(fails ? ZELE_CONFIG_PARSING_ERROR : 0, ZEL_LoadConfigurationFile(file.c_str())) << c.entries;
    EXPECT_DOUBLE_EQ(c.expected, Read(c.key)) << c.entries;
    if (fails) {
      // The text is read once and kept, because a second read of ZELE_CONFIG_PARSING_ERROR no
      // longer carries the message.
      std::string text = ErrorText(ZELE_CONFIG_PARSING_ERROR);
      EXPECT_NE(std::string::npos, text.find("Errors loading config file: ")) << text;
      EXPECT_NE(std::string::npos, text.find(c.problem)) << c.entries << " gave: " << text;
      // The message is told once.
      EXPECT_EQ(std::string::npos, ErrorText(ZELE_CONFIG_PARSING_ERROR).find(c.problem));
    }
  }
}

// Each case is a file refused as a whole, except for the lowercase top-level key, which loads with
// no entries. A missing file and a null path are checked at the end.
TEST_F(StartupFileTest, WholeFileFailures) {
  struct Case {
    std::string content;
    int expected;
    // Text expected in the error message; an empty string skips the check.
    const char* attached;
  } cases[] = {
      {"{\"ZEL_CONFIG_VALUES\": [", ZELE_CONFIG_PARSING_ERROR, "Syntax error"},
      {"{\"ZEL_CONFIG_VALUES\": []} trailing", ZELE_CONFIG_PARSING_ERROR, ""},
      {"{\"OTHER\": []}", ZELE_CONFIG_PARSING_ERROR, ""},
      {"[1, 2]", ZELE_CONFIG_PARSING_ERROR, ""},
      {"", ZELE_CONFIG_PARSING_ERROR, ""},
      {std::string(5000, '[') + std::string(5000, ']'), ZELE_CONFIG_PARSING_ERROR, ""},
      // Present in another case, read under the exact name: no entries.
      {"{\"zel_config_values\": [{\"ZEL_STREAM_PORT\": 9}]}", 0, ""},
  };
  // The store is not reset between cases. The check after the loop that ZEL_STREAM_PORT is still
  // 702 therefore shows that no case applied its entry, including the lowercase ZEL_CONFIG_VALUES
  // case that returns 0 and the 5000-deep nesting case.
  for (const Case& c : cases) {
    // The same file name is written for every case, so each load sees only that case's content.
    std::string file = dir.Write("whole.json", c.content);
    EXPECT_EQ(c.expected, ZEL_LoadConfigurationFile(file.c_str())) << c.content.substr(0, 40);
    if (c.attached[0] != '\0') {
      EXPECT_NE(std::string::npos, ErrorText(ZELE_CONFIG_PARSING_ERROR).find(c.attached));
    }
  }
  EXPECT_DOUBLE_EQ(702, Read(ZEL_STREAM_PORT));
  // A path that cannot be opened gives ZELE_FILE_OPEN_FAILED rather than the parsing error.
  EXPECT_EQ(ZELE_FILE_OPEN_FAILED, ZEL_LoadConfigurationFile((dir.path + "/missing.json").c_str()));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_LoadConfigurationFile(nullptr));
}

// A loaded value reaches the key's owner exactly as a numeric write does.
TEST_F(StartupFileTest, LogSettingsReachTheRunningLogger) {
  std::string logFile = dir.path + "/zel.log";
  // Sets the log file before anything is logged, so that the first file in use is inside the
  // temporary directory.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logFile.c_str()));
  // The logger is shared, so the mode and level set here are restored at the end of the test.
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  // Checks the starting state that the load must change; if errors were already logged, the checks
  // after the load would prove nothing.
  ASSERT_FALSE(logger->WouldLog(ZEL_ERROR));  // mode NEVER
  std::string other = dir.path + "/other.log";
  // One file holds the mode, the level and the log file, each given by constant name or path
  // instead of by number.
  std::string file =
      dir.Write("log.json",
                "{\"ZEL_CONFIG_VALUES\": [{\"ZEL_DEBUG_LOG_MODE\": \"ZEL_DEBUG_LOG_MODE_CONTINUOUS\"}, "
                "{\"ZEL_DEBUG_LOG_LEVEL\": \"ZEL_WARNING\"}, {\"ZEL_DEBUG_LOG_FILE\": \"" +
                    other + "\"}]}");
  EXPECT_EQ(0, ZEL_LoadConfigurationFile(file.c_str()));
  // At level ZEL_WARNING a warning passes and ZEL_INFO does not.
  EXPECT_TRUE(logger->WouldLog(ZEL_WARNING));
  EXPECT_FALSE(logger->WouldLog(ZEL_INFO));
  // The writer may already have opened the old file for the version line
  // the mode change queued; it moves to the new one at its next flush, and
  // until then the name read back is the file that is open.
  logger->Log(ZEL_WARNING, "after the load");
  // Waits for the writer to flush before the file is read; the test stops here if nothing is
  // written within 2000.
  ASSERT_TRUE(logger->WaitUntilWritten(2000));
  // The message in other.log shows that the ZEL_DEBUG_LOG_FILE entry moved the writer to the new
  // file.
  EXPECT_NE(std::string::npos, testsupport::ReadAll(other).find("after the load"));
  char name[ZEL_MAX_TEXT_SIZE];
  // The name read back is the file the message was written to.
  ASSERT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, name));
  EXPECT_EQ(other, name);
  // Numeric writes of mode 1 and level 6 bring back the state checked at the start, where
  // WouldLog(ZEL_ERROR) is false, as the last check confirms.
  EXPECT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, 1));
  EXPECT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, 6));
  EXPECT_TRUE(logger->WaitUntilWritten(2000));
  EXPECT_FALSE(logger->WouldLog(ZEL_ERROR));
}

// Three file keys, one of them written in lowercase, are each stored where their getter on the
// store reads them.
TEST_F(StartupFileTest, FileKeysGoToTheirOwners) {
  std::string ips = dir.Write("ips.config", "10.0.0.1\n");
  std::string deep = dir.Write("deep.config", "10.0.1.1-2\n");
  // The auto-IPs path is recorded without the file existing; no content is written to it.
  std::string autoIPs = dir.path + "/auto.json";
  std::string file = dir.Write("files.json", "{\"ZEL_CONFIG_VALUES\": [{\"ZEL_SPECIAL_ADDRESSES_FILE\": \"" + ips +
                                                 "\"}, {\"zel_deep_search_file\": \"" + deep +
                                                 "\"}, {\"ZEL_AUTO_IPS_FILE\": \"" + autoIPs + "\"}]}");
  ASSERT_EQ(0, ZEL_LoadConfigurationFile(file.c_str()));
  boost::shared_ptr<LibraryConfigurations> store = LibraryConfigurations::GetInstance();
  // The ZEL_SPECIAL_ADDRESSES_FILE entry filled the specific-IP list, and the check of
  // GetSpecificIPsFile below shows that it is the same setting as the specific-IPs file.
  EXPECT_EQ(std::vector<std::string>({"10.0.0.1"}), store->GetSpecificIPs());
  EXPECT_EQ(std::vector<std::string>({"10.0.1.1", "10.0.1.2"}), store->GetDeepSearchIPs());
  EXPECT_EQ(autoIPs, store->GetAutoIPsFile());
  EXPECT_EQ(ips, store->GetSpecificIPsFile());
}

// The specific-IPs file key loads the list at once; its status is kept for
// ZEL_GetSpecificIPsInfo and the key reads back the file used.
TEST_F(StartupFileTest, SpecificIPsWriteLoadsTheList) {
  // The file mixes a comment, a blank line, an invalid address and an address padded with spaces.
  // Two valid IPs are expected, in file order and trimmed, and one invalid IP.
  std::string ips = dir.Write("ips.config", "// office\n192.168.1.20\n\n10.0.0.300\n 127.0.0.2 \n");
  // Written under ZEL_SPECIFIC_IPS_FILE and read back under ZEL_SPECIAL_ADDRESSES_FILE, so both
  // names reach one setting.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_SPECIFIC_IPS_FILE, ips.c_str()));
  char text[ZEL_MAX_TEXT_SIZE];
  ASSERT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_SPECIAL_ADDRESSES_FILE, text));
  EXPECT_EQ(ips, text);
  int infoHandle = 0;
  const char* info = nullptr;
  // The invalid address makes the info call return ZELE_CONFIG_PARSING_ERROR while the valid ones
  // are still loaded, with errorCode 1290 in the JSON status.
  EXPECT_EQ(ZELE_CONFIG_PARSING_ERROR, ZEL_GetSpecificIPsInfo(&infoHandle, &info));
  ASSERT_NE(nullptr, info);
  Json::Value status;
  std::string errors;
  // The info text is checked as JSON with a jsoncpp CharReader, so field order and spacing do not
  // matter.
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(info, info + strlen(info), &status, &errors)) << info;
  EXPECT_EQ(1290, status["errorCode"].asInt());
  EXPECT_EQ("192.168.1.20", status["IPs"][0].asString());
  EXPECT_EQ("127.0.0.2", status["IPs"][1].asString());
  EXPECT_EQ("10.0.0.300", status["invalidIPs"][0].asString());
  EXPECT_EQ(ips, status["filePath"].asString());
  EXPECT_EQ("Success, but there were invalid addresses", status["message"].asString());
  // Releases the info by its handle; info is set again by each later call before it is read.
  EXPECT_EQ(0, ZEL_CleanInfo(infoHandle));
  // The status key gives the same JSON, checked here through the errorCode member.
  ASSERT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_SPECIAL_ADDRESSES_STATUS, text));
  EXPECT_NE(std::string::npos, std::string(text).find("\"errorCode\":1290"));

  std::string missing = dir.path + "/missing.config";
  // A file that cannot be opened is refused with ZELE_FILE_OPEN_FAILED, and the list loaded before
  // is emptied, not kept.
  EXPECT_EQ(ZELE_FILE_OPEN_FAILED, ZEL_WriteLibraryConfigStringS(ZEL_SPECIAL_ADDRESSES_FILE, missing.c_str()));
  EXPECT_TRUE(LibraryConfigurations::GetInstance()->GetSpecificIPs().empty());
  EXPECT_EQ(ZELE_FILE_OPEN_FAILED, ZEL_GetSpecificIPsInfo(&infoHandle, &info));
  EXPECT_NE(std::string::npos, std::string(info).find("Failed to open file"));
  EXPECT_EQ(0, ZEL_CleanInfo(infoHandle));
  // A missing file that is not the default one is not created.
  EXPECT_NE(0, access(missing.c_str(), F_OK));
  // A null handle or a null text pointer is refused with ZELE_NULL_POINTER.
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_GetSpecificIPsInfo(nullptr, &info));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_GetDeepSearchInfo(&infoHandle, nullptr));
}

}  // namespace
