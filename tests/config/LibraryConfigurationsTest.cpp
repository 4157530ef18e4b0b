/*
 * Exercises the process-wide library configuration store through its C read and write functions,
 * numeric and text, and through a few of its internal getters. The cases cover defaults, how a
 * numeric write is converted by the key's type, how text values are parsed as symbols, "default"
 * or numbers, aliases that set several keys, callbacks that pass a value to its owner, text reads
 * cut to length, and constants-file keys routed through ModbusMapHooks. They also check
 * transaction-ID generation and the lock-free copies that commands read. The ConfigTest fixture
 * saves the map hooks in SetUp; TearDown resets every setting and puts those hooks back, so each
 * test starts from the defaults.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/config/ModbusInterpreter.h"
#include "os_indep/config/ModbusMapHooks.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/IntervalManager.h"

namespace {

// -12345 is left in place if the read fails, and the EXPECT reports the key.
double Read(const char* key) {
  double value = -12345;
  EXPECT_EQ(0, ZEL_ReadLibraryConfigS(key, &value)) << key;
  return value;
}

// Settings are process-wide: every test puts back what it changed.
class ConfigTest : public ::testing::Test {
 protected:
  // Saved because ConstantsFileKeysGoThroughTheRegisterMapHooks replaces both hooks with lambdas
  // that capture its locals.
  void SetUp() override {
    savedReload = ModbusMapHooks::GetReloadRegisterMap();
    savedFileName = ModbusMapHooks::GetRegisterMapFileName();
  }
  void TearDown() override {
    // Resets every setting first, then restores the hooks, so no lambda from a finished test stays
    // installed.
    boost::shared_ptr<LibraryConfigurations> store = LibraryConfigurations::GetInstance();
    store->SetAllToDefault();
    ModbusMapHooks::SetReloadRegisterMap(savedReload);
    ModbusMapHooks::SetRegisterMapFileName(savedFileName);
  }
  ModbusMapHooks::ReloadFunction savedReload;
  ModbusMapHooks::FileNameFunction savedFileName;
};

TEST_F(ConfigTest, DefaultsOfEveryKind) {
  struct Case {
    const char* key;
    double value;
  } cases[] = {
      {ZEL_DEBUG_LOG_LEVEL, 6},
      {ZEL_DEBUG_LOG_MODE, 1},
      {ZEL_SEND_RECEIVE_TIMEOUT_MS, 4000},
      {ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, 2600},
      {ZEL_LIMIT_NUM_BYTES_PER_PACKET, 2147483647},
      {ZEL_STREAM_SLEEP_FACTOR, 1.0005},
      {ZEL_STREAM_AIN_BINARY, 0},
      {ZEL_RPC_ENABLE, 1},
      {ZEL_STREAM_PORT, 702},
      {ZEL_STREAM_TRANSFERS_PER_SECOND, 25},
      {ZEL_RPC_HEARTBEAT_PORT, 50051},
  };
  // Every read comes back as a double, so one EXPECT_DOUBLE_EQ covers int, bool and float keys
  // alike.
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.value, Read(c.key)) << c.key;
  }
}

TEST_F(ConfigTest, NumberWritesFollowTheKeysType) {
  struct Case {
    const char* writeKey;
    double written;
    int expectedCode;
    const char* readKey;
    // readKey can differ from writeKey: for a refused write to an unknown or text key, the test
    // reads the stream port to check nothing else moved.
    double expected;
  } cases[] = {
      {"zel_debug_log_level", 2, 0, ZEL_DEBUG_LOG_LEVEL, 2},  // key names ignore case
      {"Zel_Stream_Port", 703.9, 0, ZEL_STREAM_PORT, 703},    // truncated toward zero
      {ZEL_ZERO_LENGTH_ARRAY_MODE, -2.7, 0, ZEL_ZERO_LENGTH_ARRAY_MODE, -2},
      {ZEL_STREAM_PORT, -2.7, ZELE_INVALID_CONFIG_VALUE, ZEL_STREAM_PORT, 702},  // not a port
      {ZEL_OLD_FIRMWARE_CHECK, 0.5, 0, ZEL_OLD_FIRMWARE_CHECK, 0},
      {ZEL_OLD_FIRMWARE_CHECK, -1, 0, ZEL_OLD_FIRMWARE_CHECK, 1},
      {ZEL_STREAM_SLEEP_FACTOR, 2.25, 0, ZEL_STREAM_SLEEP_FACTOR, 2.25},
      {ZEL_STREAM_TRANSFERS_PER_SECOND, 0, ZELE_INVALID_SETTING_OR_CONSTANT, ZEL_STREAM_TRANSFERS_PER_SECOND, 25},
      {ZEL_STREAM_TRANSFERS_PER_SECOND, -4, ZELE_INVALID_SETTING_OR_CONSTANT, ZEL_STREAM_TRANSFERS_PER_SECOND, 25},
      {ZEL_STREAM_TRANSFERS_PER_SECOND, 0.9, ZELE_INVALID_SETTING_OR_CONSTANT, ZEL_STREAM_TRANSFERS_PER_SECOND,
       25},
      {ZEL_STREAM_TRANSFERS_PER_SECOND, 50, 0, ZEL_STREAM_TRANSFERS_PER_SECOND, 50},
      {ZEL_STREAM_PORT, 1e12, ZELE_INVALID_CONFIG_VALUE, ZEL_STREAM_PORT, 702},  // no int truncation
      {ZEL_STREAM_PORT, NAN, ZELE_INVALID_CONFIG_VALUE, ZEL_STREAM_PORT, 702},
      {ZEL_RPC_ENABLE, INFINITY, ZELE_INVALID_CONFIG_VALUE, ZEL_RPC_ENABLE, 1},
      {"ZEL_NO_SUCH_KEY", 1, ZELE_INVALID_CONFIG_VALUE, ZEL_STREAM_PORT, 702},
      {ZEL_LIBRARY_VERSION, 2, ZELE_INVALID_CONFIG_VALUE, ZEL_LIBRARY_VERSION, 1.2308},
      {ZEL_DEBUG_LOG_FILE, 2, ZELE_INVALID_CONFIG_VALUE, ZEL_STREAM_PORT, 702},
  };
  // Traces: 703.9 becomes 703, and -2.7 becomes -2 on a key that allows negatives, but is refused
  // for the port, which keeps 702. For the bool key, 0.5 reads 0 and -1 reads 1. Transfers per
  // second refuses 0, -4 and 0.9 and keeps 25. 1e12, NaN and infinity are refused rather than
  // converted.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expectedCode, ZEL_WriteLibraryConfigS(c.writeKey, c.written)) << c.writeKey << " " << c.written;
    EXPECT_DOUBLE_EQ(c.expected, Read(c.readKey)) << c.writeKey << " " << c.written;
    // Resetting after each case keeps the cases independent of one another.
    LibraryConfigurations::GetInstance()->SetAllToDefault();
  }
}

TEST_F(ConfigTest, TextWritesParseSymbolsDefaultsAndNumbers) {
  // Keys match case-insensitively for numeric writes, but with text the symbol lookup and
  // "default" need the exact key: the lowercase key with "ZEL_TRACE" or "DeFault" is refused.
  struct Case {
    const char* key;
    const char* text;
    int expectedCode;
    // Number traces: "7e2" gives 700, ".5E1" gives 5, "+5" gives 5, and "-5.9" gives -5 on the
    // array-mode key. An incomplete exponent, a trailing sign, hex, surrounding spaces, an empty
    // string, a lone dot and "inf" are all refused for the port.
    double expected;  // value of key afterwards (after a first write of 9 / 2.0)
  } cases[] = {
      {ZEL_DEBUG_LOG_LEVEL, "ZEL_TRACE", 0, 2},
      {ZEL_DEBUG_LOG_LEVEL, "TRACE", 0, 2},
      {ZEL_DEBUG_LOG_LEVEL, "zel_trace", ZELE_INVALID_CONFIG_VALUE, 9},  // symbols keep their case
      {"zel_debug_log_level", "ZEL_TRACE", ZELE_INVALID_CONFIG_VALUE, 9},
      {ZEL_DEBUG_LOG_LEVEL, "default", 0, 6},
      {"zel_debug_log_level", "DeFault", ZELE_INVALID_CONFIG_VALUE, 9},  // defaults by exact key
      {ZEL_STREAM_SLEEP_FACTOR, "DEFAULT", 0, 1.0005},
      {ZEL_STREAM_PORT, "703", 0, 703},
      {ZEL_STREAM_PORT, "7e2", 0, 700},
      {ZEL_STREAM_PORT, "+5", 0, 5},
      {ZEL_ZERO_LENGTH_ARRAY_MODE, "-5.9", 0, -5},
      {ZEL_STREAM_PORT, "-5.9", ZELE_INVALID_CONFIG_VALUE, 9},
      {ZEL_STREAM_PORT, ".5E1", 0, 5},
      {ZEL_STREAM_PORT, "1e", ZELE_INVALID_CONFIG_VALUE, 9},
      {ZEL_STREAM_PORT, "1e+", ZELE_INVALID_CONFIG_VALUE, 9},
      {ZEL_STREAM_PORT, "5-", ZELE_INVALID_CONFIG_VALUE, 9},
      {ZEL_STREAM_PORT, "0x10", ZELE_INVALID_CONFIG_VALUE, 9},
      {ZEL_STREAM_PORT, " 5", ZELE_INVALID_CONFIG_VALUE, 9},
      {ZEL_STREAM_PORT, "5 ", ZELE_INVALID_CONFIG_VALUE, 9},
      {ZEL_STREAM_PORT, "", ZELE_INVALID_CONFIG_VALUE, 9},
      {ZEL_STREAM_PORT, ".", ZELE_INVALID_CONFIG_VALUE, 9},
      {ZEL_STREAM_PORT, "abc", ZELE_INVALID_CONFIG_VALUE, 9},
      {ZEL_STREAM_PORT, "inf", ZELE_INVALID_CONFIG_VALUE, 9},
      // Parsed, but the one floating key takes only positive finite factors.
      {ZEL_STREAM_SLEEP_FACTOR, "-Infinity", ZELE_INVALID_CONFIG_VALUE, 2.0},
      {ZEL_STREAM_SLEEP_FACTOR, "NaN(abc)", ZELE_INVALID_CONFIG_VALUE, 2.0},
      {ZEL_STREAM_SLEEP_FACTOR, "-1.5", ZELE_INVALID_CONFIG_VALUE, 2.0},
      {ZEL_STREAM_SLEEP_FACTOR, "1.5e-1", 0, 0.15},
      {ZEL_STREAM_SLEEP_FACTOR, "nanx", ZELE_INVALID_CONFIG_VALUE, 2.0},
      {ZEL_USE_TCP_INIT_FOR_HERON_WIFI_TCP, "UDP", 0, 0},
      {ZEL_USE_TCP_INIT_FOR_HERON_WIFI_TCP, "TCP", 0, 1},
      {ZEL_STREAM_SCANS_RETURN, "ALL_OR_NONE", 0, 2},
      {ZEL_STREAM_RECEIVE_TIMEOUT_MODE, "ZEL_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL", 0, 2},
      {ZEL_ZERO_LENGTH_ARRAY_MODE, "ZEL_ZERO_LENGTH_ARRAY_IGNORE_OPERATION", 0, 2},
      {ZEL_STREAM_TRANSFERS_PER_SECOND, "0", ZELE_INVALID_SETTING_OR_CONSTANT, 9},
      {"ZEL_NO_SUCH_KEY", "1", ZELE_INVALID_CONFIG_VALUE, 0},
      {ZEL_SPECIAL_ADDRESSES_STATUS, "x", ZELE_INVALID_CONFIG_VALUE, 0},
      {ZEL_DEEP_SEARCH_FILE, "/tmp/x", ZELE_INVALID_CONFIG_VALUE, 0},
  };
  for (const Case& c : cases) {
    LibraryConfigurations::GetInstance()->SetAllToDefault();
    // The sleep factor is the only float key among the cases, so it gets 2.0 as its marker value;
    // every other key gets 9.
    bool isFloat = std::string(c.key) == ZEL_STREAM_SLEEP_FACTOR;
    double before = isFloat ? 2.0 : 9;
    // A key that refuses a numeric write (the unknown key, the status key, the deep search file)
    // is not known here. Its read is skipped, and its expected value is never checked.
    bool known = ZEL_WriteLibraryConfigS(c.key, before) == 0;
    EXPECT_EQ(c.expectedCode, ZEL_WriteLibraryConfigStringS(c.key, c.text)) << c.key << " = '" << c.text << "'";
    if (known) {
      EXPECT_DOUBLE_EQ(c.expected, Read(c.key)) << c.key << " = '" << c.text << "'";
    }
  }
}

TEST_F(ConfigTest, AliasesFanOutToTheirTargets) {
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_SEND_RECEIVE_TIMEOUT_MS, 3000));
  // One write of the general send-receive timeout reaches all three connection-specific keys.
  for (const char* key : {ZEL_SEND_RECEIVE_TIMEOUT_MS, ZEL_USB_SEND_RECEIVE_TIMEOUT_MS,
                          ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS}) {
    EXPECT_EQ(3000, Read(key)) << key;
  }
  // The TCP open alias reaches the ethernet and wifi keys only; USB keeps its default of 1000.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_OPEN_TCP_DEVICE_TIMEOUT_MS, "1500"));
  EXPECT_EQ(1500, Read(ZEL_ETHERNET_OPEN_TIMEOUT_MS));
  EXPECT_EQ(1500, Read(ZEL_WIFI_OPEN_TIMEOUT_MS));
  EXPECT_EQ(1000, Read(ZEL_USB_OPEN_TIMEOUT_MS));
  // Setting a stream receive timeout switches the mode to 2, the same value the manual-mode symbol
  // sets in the text-write table.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_RECEIVE_TIMEOUT_MS, 5000));
  EXPECT_EQ(2, Read(ZEL_STREAM_RECEIVE_TIMEOUT_MODE));

  boost::shared_ptr<LibraryConfigurations> store = LibraryConfigurations::GetInstance();
  // Connection types 0 to 4 all read the one shared 3000.
  const std::pair<int, int> sendReceive[] = {{0, 3000}, {1, 3000}, {2, 3000}, {3, 3000}, {4, 3000}};
  for (const auto& typeAndValue : sendReceive) {
    EXPECT_EQ(typeAndValue.second, store->GetSendReceiveTimeout(typeAndValue.first));
  }
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_USB_OPEN_TIMEOUT_MS, 11));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_ETHERNET_OPEN_TIMEOUT_MS, 33));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_WIFI_OPEN_TIMEOUT_MS, 44));
  // Types 1, 3 and 4 read the USB, ethernet and wifi values, and types 0 and 2 read the wifi
  // value.
  const std::pair<int, int> open[] = {{0, 44}, {1, 11}, {2, 44}, {3, 33}, {4, 44}};
  for (const auto& typeAndValue : open) {
    EXPECT_EQ(typeAndValue.second, store->GetOpenTimeout(typeAndValue.first));
  }
  // Types outside 0 to 4 make both getters throw an int.
  for (int bad : {-1, 5, 100}) {
    EXPECT_THROW(
        {
          try {
            // The catch checks the code and rethrows it, so EXPECT_THROW still sees an int thrown.
            store->GetOpenTimeout(bad);
          } catch (int code) {
            EXPECT_EQ(ZELE_INVALID_CONNECTION_TYPE, code);
            throw;
          }
        },
        int);
    EXPECT_THROW(store->GetSendReceiveTimeout(bad), int);
  }
}

// Symbolic values go through the key's callback like numbers do.
TEST_F(ConfigTest, SymbolicValuesReachTheKeysOwner) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  // The starting mode logs nothing, not even FATAL, so the change below shows only if the symbols
  // reached the logger.
  ASSERT_FALSE(logger->WouldLog(ZEL_FATAL));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "ZEL_DEBUG_LOG_MODE_ON_ERROR"));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "ZEL_FATAL"));
  EXPECT_TRUE(logger->WouldLog(ZEL_FATAL));
  EXPECT_FALSE(logger->WouldLog(ZEL_ERROR));
  // Restored through the same text writes, since these writes act on the logger through its
  // callback.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "NEVER"));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "default"));

  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_INTERVAL_CLOCK_TYPE, "SYSTEM"));
  // SYSTEM and the STEADY symbol select clock types 2 and 1.
  EXPECT_EQ(2, IntervalManager::GetIntervalClockType());
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_INTERVAL_CLOCK_TYPE, "ZEL_INTERVAL_CLOCK_TYPE_STEADY"));
  EXPECT_EQ(1, IntervalManager::GetIntervalClockType());
  // Refused by the clock: the value stays stored, the clock keeps its type.
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_WriteLibraryConfigS(ZEL_INTERVAL_CLOCK_TYPE, 3));
  EXPECT_EQ(3, Read(ZEL_INTERVAL_CLOCK_TYPE));
  EXPECT_EQ(1, IntervalManager::GetIntervalClockType());
  // Puts the clock back to its default through the callback path.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_INTERVAL_CLOCK_TYPE, "default"));
}

TEST_F(ConfigTest, ReadsOfSpecialKeysAndTheVersion) {
  EXPECT_DOUBLE_EQ(1.2308, Read(ZEL_LIBRARY_VERSION));
  // The key name matches case-insensitively on reads too.
  EXPECT_DOUBLE_EQ(1.2308, Read("zel_library_version"));
  double untouched = 77;
  EXPECT_EQ(ZELE_INVALID_CONFIG_VALUE, ZEL_ReadLibraryConfigS(ZEL_DEBUG_LOG_FILE, &untouched));
  EXPECT_EQ(ZELE_INVALID_CONFIG_VALUE, ZEL_ReadLibraryConfigS("ZEL_NO_SUCH_KEY", &untouched));
  // A failed read leaves its output alone, so 77 stays.
  EXPECT_EQ(77, untouched);
  EXPECT_EQ(1.0, Read(ZEL_AUTO_IPS));
  EXPECT_EQ(0.0, Read(ZEL_STREAM_CONVERT_AIN14));

  // text starts as "unchanged" so the test can show the refused text reads write nothing into it.
  char text[ZEL_MAX_TEXT_SIZE] = "unchanged";
  EXPECT_EQ(ZELE_INVALID_CONFIG_VALUE, ZEL_ReadLibraryConfigStringS(ZEL_CONSTANTS_FILE, text));
  EXPECT_EQ(ZELE_INVALID_CONFIG_VALUE, ZEL_ReadLibraryConfigStringS(ZEL_DEEP_SEARCH_FILE, text));
  EXPECT_EQ(ZELE_INVALID_CONFIG_VALUE, ZEL_ReadLibraryConfigStringS(ZEL_STREAM_PORT, text));
  EXPECT_STREQ("unchanged", text);
  EXPECT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_AUTO_IPS_FILE, text));
  EXPECT_STREQ("/usr/local/share/Zelmark/ZEL/zel_auto_ips.json", text);
  // Only success is checked here, not the status text's content.
  EXPECT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_SPECIAL_ADDRESSES_STATUS, text));
}

// Every pointer argument of these C functions is checked, and each null gives ZELE_NULL_POINTER.
TEST_F(ConfigTest, NullPointersGive1272) {
  double value = 0;
  char text[ZEL_MAX_TEXT_SIZE];
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_WriteLibraryConfigS(nullptr, 1));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_ReadLibraryConfigS(nullptr, &value));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_ReadLibraryConfigS(ZEL_STREAM_PORT, nullptr));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_WriteLibraryConfigStringS(nullptr, "1"));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_WriteLibraryConfigStringS(ZEL_STREAM_PORT, nullptr));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_ReadLibraryConfigStringS(nullptr, text));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_ReadLibraryConfigStringS(ZEL_AUTO_IPS_FILE, nullptr));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_LoadConfigurationFile(nullptr));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_Log(ZEL_ERROR, nullptr));
}

TEST_F(ConfigTest, LongFileNamesAreReadBackCutTo255Characters) {
  std::string seen;
  // The callback records the full name it receives. It captures seen by reference, so it is
  // cleared at the end of the test.
  LibraryConfigurations::GetInstance()->SetTextCallback(ZEL_AUTO_IPS_FILE,
                                                        [&seen](const std::string& name) { seen = name; });
  // 5 + 300 + 5 = 310 characters, more than a read can return.
  std::string longName = "/tmp/" + std::string(300, 'n') + ".json";
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, longName.c_str()));
  EXPECT_EQ(longName, seen);
  char text[ZEL_MAX_TEXT_SIZE + 8];
  // The X fill shows how far the read wrote: 255 characters, the terminator at index 255, and
  // index 256 still X.
  memset(text, 'X', sizeof(text));
  ASSERT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_AUTO_IPS_FILE, text));
  EXPECT_EQ(255u, strlen(text));
  EXPECT_EQ(longName.substr(0, 255), std::string(text));
  EXPECT_EQ('X', text[256]);
  LibraryConfigurations::GetInstance()->SetTextCallback(ZEL_AUTO_IPS_FILE, nullptr);
}

TEST_F(ConfigTest, ConstantsFileKeysGoThroughTheRegisterMapHooks) {
  // ZEL_TEST_SOURCE_DIR is a build macro pointing at the test sources; this names a data file
  // there.
  std::string errorsFile = std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json";
  // Without a register map the store cannot reload it.
  ModbusMapHooks::SetReloadRegisterMap(nullptr);
  ModbusMapHooks::SetRegisterMapFileName(nullptr);
  char text[ZEL_MAX_TEXT_SIZE];
  // With neither hook set, both writing and reading the map constants file give
  // ZELE_UNSUPPORTED_CASE.
  EXPECT_EQ(ZELE_UNSUPPORTED_CASE, ZEL_WriteLibraryConfigStringS(ZEL_MODBUS_MAP_CONSTANTS_FILE, "x.json"));
  EXPECT_EQ(ZELE_UNSUPPORTED_CASE, ZEL_ReadLibraryConfigStringS(ZEL_MODBUS_MAP_CONSTANTS_FILE, text));

  std::vector<std::string> reloaded;
  int reloadResult = 0;
  // Records each file it is asked to load and throws reloadResult when that is nonzero, so the
  // test can make a load fail on demand.
  ModbusMapHooks::SetReloadRegisterMap([&](const std::string& file) {
    reloaded.push_back(file);
    if (reloadResult != 0) {
      throw reloadResult;
    }
  });
  ModbusMapHooks::SetRegisterMapFileName([]() { return std::string("/map/file.json"); });
  // ZEL_CONSTANTS_FILE sets both: the map is reloaded from the file, and the error constants file
  // takes the file's name.
  EXPECT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_CONSTANTS_FILE, errorsFile.c_str()));
  // The map key, given here in lowercase, reloads only the map; the error constants file keeps
  // errorsFile.
  EXPECT_EQ(0, ZEL_WriteLibraryConfigStringS("zel_modbus_map_constants_file", "/other.json"));
  ASSERT_EQ(2u, reloaded.size());
  EXPECT_EQ(errorsFile, reloaded[0]);
  EXPECT_EQ("/other.json", reloaded[1]);
  // The map's file name comes from the file-name hook, not from the last write.
  EXPECT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_MODBUS_MAP_CONSTANTS_FILE, text));
  EXPECT_STREQ("/map/file.json", text);
  EXPECT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_ERROR_CONSTANTS_FILE, text));
  EXPECT_EQ(errorsFile, text);

  // A failing map load is the result, and the error texts are reloaded all the same.
  reloadResult = ZELE_CONSTANTS_FILE_NOT_FOUND;
  std::string missing = "/nonexistent/zel_constants.json";
  // The thrown load code becomes the write's result.
  EXPECT_EQ(ZELE_CONSTANTS_FILE_NOT_FOUND, ZEL_WriteLibraryConfigStringS(ZEL_CONSTANTS_FILE, missing.c_str()));
  EXPECT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_ERROR_CONSTANTS_FILE, text));
  EXPECT_EQ(missing, text);
  // Reinstalls the library's own hooks; TearDown then restores the ones saved in SetUp.
  ModbusInterpreter::InstallHooks();
}

TEST_F(ConfigTest, TransactionIDsStartInRangeAndWrap) {
  boost::shared_ptr<LibraryConfigurations> store = LibraryConfigurations::GetInstance();
  int first = store->GenerateTransactionID(1);
  EXPECT_GE(first, 0);  // 0 only after a wrap (the seed can be 65534 + 1 = 65535, then 0)
  EXPECT_LE(first, 65535);
  // A count of 0 returns 0 and does not advance the counter, since the loop below still expects
  // first + 1 next.
  EXPECT_EQ(0, store->GenerateTransactionID(0));
  int current = first;
  int steps = 0;
  // 70000 steps is more than one full cycle of 65536, so the loop reaches 65535 unless the
  // sequence breaks.
  while (current != 65535 && steps < 70000) {
    int following = store->GenerateTransactionID(1);
    ASSERT_EQ((current + 1) % 65536, following);
    current = following;
    ++steps;
  }
  ASSERT_EQ(65535, current);
  // After 65535 the counter wraps to 0, and the next call, with 2, returns 1.
  EXPECT_EQ(0, store->GenerateTransactionID(1));
  EXPECT_EQ(1, store->GenerateTransactionID(2));
}

TEST(ConfigFirstTransaction, FirstIDOfTheProcessIsBetween1And65535) {
  // Separate process per test under ctest: this is the first ID generated here.
  int first = LibraryConfigurations::GetInstance()->GenerateTransactionID(1);
  // The lower bound is 1 here, against 0 in the fixture test, where earlier calls may already have
  // wrapped the counter.
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 65535);
}

TEST_F(ConfigTest, DictionaryTypesAndInternalGetters) {
  boost::shared_ptr<LibraryConfigurations> store = LibraryConfigurations::GetInstance();
  // HasKey checks one dictionary per type and matches the key case-insensitively.
  EXPECT_TRUE(store->HasKey(LibraryConfigurations::DICT_INT, "zel_stream_port"));
  EXPECT_FALSE(store->HasKey(LibraryConfigurations::DICT_BOOL, ZEL_STREAM_PORT));
  EXPECT_TRUE(store->HasKey(LibraryConfigurations::DICT_FLOAT, ZEL_STREAM_SLEEP_FACTOR));
  EXPECT_FALSE(store->HasKey(LibraryConfigurations::DICT_TEXT, ZEL_STREAM_PORT));
  // A dictionary type index of 4 is refused with a thrown int.
  EXPECT_THROW(store->HasKey(4, ZEL_STREAM_PORT), int);
  // Internal getters read 0 / false / 0.0 for a key of another type.
  EXPECT_EQ(0, store->GetInt(ZEL_STREAM_SLEEP_FACTOR));
  EXPECT_FALSE(store->GetBool(ZEL_STREAM_PORT));
  EXPECT_EQ(0.0, store->GetFloat(ZEL_STREAM_PORT));
  // Defaults seen through the internal getters: address condensing allowed and 25 transfers per
  // second.
  EXPECT_TRUE(store->GetAllowsAutoCondenseAddresses());
  EXPECT_EQ(25, store->GetStreamTransfersPerSecond());
}

}  // namespace

// Commands read these settings without the store lock, from copies the store
// refreshes on each write: every kind of write must reach the copies.
TEST_F(ConfigTest, SettingsReadWithoutTheLockFollowEveryKindOfWrite) {
  boost::shared_ptr<LibraryConfigurations> store = LibraryConfigurations::GetInstance();
  // For each setting, compares the store's table value with the copy read without the lock,
  // labelled by the write that preceded it.
  auto expectCopiesMatchTables = [&store](const char* after) {
    EXPECT_EQ(store->GetBool("ZEL_RETRY_ON_TRANSACTION_ID_MISMATCH"),
              LibraryConfigurations::GetRetryOnTransactionIDMismatch())
        << after;
    EXPECT_EQ(store->GetBool("ZEL_OLD_FIRMWARE_CHECK"), LibraryConfigurations::GetShouldCheckForOldFirmware())
        << after;
    EXPECT_EQ(store->GetBool("ZEL_ALLOWS_AUTO_CONDENSE_ADDRESSES"),
              LibraryConfigurations::GetAllowsAutoCondenseAddresses())
        << after;
    EXPECT_EQ(store->GetInt("ZEL_ZERO_LENGTH_ARRAY_MODE"), LibraryConfigurations::GetZeroLengthArrayMode())
        << after;
    EXPECT_EQ(store->GetInt(ZEL_USB_SEND_RECEIVE_TIMEOUT_MS), LibraryConfigurations::GetSendReceiveTimeout(1))
        << after;
    EXPECT_EQ(store->GetInt(ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS), LibraryConfigurations::GetSendReceiveTimeout(3))
        << after;
    EXPECT_EQ(store->GetInt(ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS), LibraryConfigurations::GetSendReceiveTimeout(4))
        << after;
  };
  expectCopiesMatchTables("defaults");
  // The writes cover a lowercase key, the three bool settings, each connection's timeout, and the
  // general alias that fans out to all three.
  const struct {
    const char* key;
    double value;
  } numbers[] = {
      {"zel_retry_on_transaction_id_mismatch", 0}, {"ZEL_OLD_FIRMWARE_CHECK", 0},
      {"ZEL_ALLOWS_AUTO_CONDENSE_ADDRESSES", 0},   {ZEL_USB_SEND_RECEIVE_TIMEOUT_MS, 111},
      {ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, 222}, {ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS, 333},
      {ZEL_SEND_RECEIVE_TIMEOUT_MS, 444},
  };
  for (const auto& write : numbers) {
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(write.key, write.value)) << write.key;
    expectCopiesMatchTables(write.key);
  }
  // The general alias wrote last, so USB (type 1) now reads 444.
  EXPECT_EQ(444, LibraryConfigurations::GetSendReceiveTimeout(1));
  ASSERT_EQ(0,
            ZEL_WriteLibraryConfigStringS("ZEL_ZERO_LENGTH_ARRAY_MODE", "ZEL_ZERO_LENGTH_ARRAY_IGNORE_OPERATION"));
  expectCopiesMatchTables("symbolic value");
  EXPECT_EQ(2, LibraryConfigurations::GetZeroLengthArrayMode());
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS("ZEL_OLD_FIRMWARE_CHECK", "default"));
  expectCopiesMatchTables("default text");
  // Update writes into the store directly rather than through the C write functions, and the
  // copies must follow it too.
  ASSERT_TRUE(store->Update("ZEL_RETRY_ON_TRANSACTION_ID_MISMATCH", true));
  ASSERT_TRUE(store->Update(ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS, 555));
  expectCopiesMatchTables("startup-file store");
  // Type 0 follows the wifi value, as with open timeouts above.
  EXPECT_EQ(555, LibraryConfigurations::GetSendReceiveTimeout(0));
  store->SetAllToDefault();
  expectCopiesMatchTables("all to default");
  // After SetAllToDefault the USB copy is back at its default.
  EXPECT_EQ(LibraryConfigurations::DEFAULT_USB_SEND_RECEIVE_TIMEOUT_MS,
            LibraryConfigurations::GetSendReceiveTimeout(1));
}
