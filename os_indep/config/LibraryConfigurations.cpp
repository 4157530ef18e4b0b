/*
 * Holds the library's settings in typed tables (int, float, bool, text) keyed by name and seeded
 * from a table of defaults, and lets each key have a validator that can refuse a value and a
 * callback that hears of an accepted one. Every numeric, boolean, symbolic or default write here
 * ends in Update(key, double), which checks bounds, runs the validator, stores, then runs the
 * callback; WriteString routes the file keys to their owners instead. GetInstance builds the one
 * store under the singleton's creation lock and applies the startup configuration file there,
 * while log output and change callbacks from that load are queued and run by ApplyStartupEffects
 * once that lock is released. A few values are also copied into atomics so that frequent readers
 * skip the store lock.
 */
#include "os_indep/config/LibraryConfigurations.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/ConfigurationsLoader.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/config/ModbusMapHooks.h"
#include "os_indep/discovery/DeepSearchIPsParser.h"
#include "os_indep/discovery/SpecificIPsParser.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/IntervalManager.h"
#include "os_indep/util/SingletonSlot.h"
#include "posix/NixPlatform.h"

namespace {

// Errors leave the store as thrown int codes, which callers catch with catch (int).
[[noreturn]] void Fail(int code) {
  throw code;
}

// strcasecmp ignores the case of ASCII letters, so "zel_stream_port" matches the key's upper-case
// text.
bool EqualsIgnoringCase(const std::string& left, const char* right) {
  return strcasecmp(left.c_str(), right) == 0;
}

// Whole-text number: optional sign, then nan, nan(...), inf, infinity (any
// case) or a decimal with optional fraction and exponent. Hex, blanks and
// dangling exponents ("1e", "5+") are refused.
bool ParseNumber(const char* text, double& value) {
  // The hand scan runs before strtod because strtod on its own would accept leading blanks and hex
  // such as "0x10" in full; strtod then only converts text already known to be a whole number.
  std::string body(text);
  if (body.empty()) {
    return false;
  }
  char last = body.back();
  // Catches a dangling sign or exponent at the end, e.g. "5+" or "1e", before any scanning.
  if (last == '+' || last == '-' || last == 'e' || last == 'E') {
    return false;
  }
  // At most one leading sign is skipped, so "-inf" is checked as "inf" and "--1" fails the scan.
  size_t pos = (body[0] == '+' || body[0] == '-') ? 1 : 0;
  std::string rest = body.substr(pos);
  std::string lower = rest;
  for (char& c : lower) {
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  bool special = lower == "inf" || lower == "infinity" || lower == "nan" ||
                 (lower.size() > 4 && lower.compare(0, 4, "nan(") == 0 && lower.back() == ')' &&
                  lower.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", 4) == lower.size() - 1);
  if (!special) {
    // Digits are counted across the integer and fraction parts, so ".5" and "5." pass and a lone
    // "." does not.
    size_t i = 0;
    size_t digits = 0;
    while (i < rest.size() && isdigit(static_cast<unsigned char>(rest[i]))) {
      ++i;
      ++digits;
    }
    if (i < rest.size() && rest[i] == '.') {
      ++i;
      while (i < rest.size() && isdigit(static_cast<unsigned char>(rest[i]))) {
        ++i;
        ++digits;
      }
    }
    if (digits == 0) {
      return false;
    }
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
      ++i;
      if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
        ++i;
      }
      // The exponent needs at least one digit after its optional sign: "1e+5" passes, "1ex" is
      // refused here.
      size_t exponentDigits = 0;
      while (i < rest.size() && isdigit(static_cast<unsigned char>(rest[i]))) {
        ++i;
        ++exponentDigits;
      }
      if (exponentDigits == 0) {
        return false;
      }
    }
    // Anything left over, such as a blank, a letter or a second dot, refuses the whole text.
    if (i != rest.size()) {
      return false;
    }
  }
  char* end = nullptr;
  value = strtod(body.c_str(), &end);
  return end && *end == '\0';
}

// Integer and boolean keys take the value truncated toward zero; a value that
// has no int truncation (NaN, infinite, out of range) is refused with 1299.
int TruncateToInt(double value) {
  // The bounds are the open interval around the int range: 2147483647.9 gives 2147483647 and
  // -2147483648.5 gives -2147483648, while 2147483648.0 is refused. The cast truncates toward
  // zero, so -2.7 gives -2.
  if (std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0) {
    Fail(ZELE_INVALID_CONFIG_VALUE);
  }
  return static_cast<int>(value);
}

// Values no setting can mean: negative times, counts and sizes, ports that
// are not ports, and a log ring larger than its memory budget. Refused with
// 1299 and the old value kept, whichever way the value arrives. Keys not
// listed take any int (levels, modes and enumerations have a defined meaning
// for every value).
struct IntBounds {
  const char* key;
  // int64_t, so each bound can hold the whole int range.
  int64_t lowest;
  int64_t highest;
};
constexpr int64_t kIntMax = 2147483647;
// Searched by case-insensitive key, first match wins; e.g. ZEL_RPC_HEARTBEAT_PORT refuses 0 and
// 65536 and takes 1 to 65535.
const IntBounds kIntBounds[] = {
    {ZEL_OPEN_TCP_DEVICE_TIMEOUT_MS, 0, kIntMax},
    {ZEL_SEND_RECEIVE_TIMEOUT_MS, 0, kIntMax},
    {ZEL_AUTO_RECONNECT_WAIT_MS, 0, kIntMax},
    {ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 0, LibraryConfigurations::MAX_LOGGER_BUFFER_CAPACITY},
    {ZEL_DEBUG_LOG_FILE_MAX_SIZE, 0, kIntMax},
    {ZEL_DEBUG_LOG_SLEEP_TIME_MS, 0, kIntMax},
    {ZEL_ETHERNET_OPEN_TIMEOUT_MS, 0, kIntMax},
    {ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, 0, kIntMax},
    {ZEL_LISTALL_NUM_ATTEMPTS_ETHERNET, 0, kIntMax},
    {ZEL_LISTALL_NUM_ATTEMPTS_WIFI, 0, kIntMax},
    {ZEL_LISTALL_TIMEOUT_MS_ETHERNET, 0, kIntMax},
    {ZEL_LISTALL_TIMEOUT_MS_WIFI, 0, kIntMax},
    // Packets are cut to this size; nothing fits in none.
    {ZEL_LIMIT_NUM_BYTES_PER_PACKET, 1, kIntMax},
    {ZEL_RPC_HEARTBEAT_PORT, 1, 65535},
    {ZEL_RPC_TIMEOUT_MS, 0, kIntMax},
    {ZEL_STREAM_BUFFER_MAX_NUM_SECONDS, 0, kIntMax},
    {ZEL_STREAM_OUT_BUFFER_MAX_NUM_SECONDS, 0, kIntMax},
    {ZEL_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES, 0, kIntMax},
    {ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, 0, kIntMax},
    {ZEL_STREAM_BYTES_WAIT_INCREMENT, 0, kIntMax},
    {ZEL_STREAM_MINIMAL_US_PER_READ, 0, kIntMax},
    {ZEL_STREAM_PORT, 1, 65535},
    {ZEL_STREAM_TCP_RECEIVE_BUFFER_SIZE, 0, kIntMax},
    {ZEL_STREAM_RECEIVE_TIMEOUT_MS, 0, kIntMax},
    {ZEL_USB_OPEN_TIMEOUT_MS, 0, kIntMax},
    {ZEL_USB_SEND_RECEIVE_TIMEOUT_MS, 0, kIntMax},
    {ZEL_WIFI_OPEN_TIMEOUT_MS, 0, kIntMax},
    {ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS, 0, kIntMax},
};

// A key not in the table takes any int and returns without a check.
void CheckIntBounds(const std::string& key, int value) {
  for (const IntBounds& bounds : kIntBounds) {
    if (EqualsIgnoringCase(key, bounds.key)) {
      if (value < bounds.lowest || value > bounds.highest) {
        Fail(ZELE_INVALID_CONFIG_VALUE);
      }
      return;
    }
  }
}

// The one floating key scales stream time-outs and pacing: it must be a
// positive finite number.
void CheckFloatBounds(const std::string& key, double value) {
  // Only ZEL_STREAM_SLEEP_FACTOR is checked; NaN, infinities, 0 and negatives are refused.
  if (EqualsIgnoringCase(key, ZEL_STREAM_SLEEP_FACTOR) && !(std::isfinite(value) && value > 0)) {
    Fail(ZELE_INVALID_CONFIG_VALUE);
  }
}

// Keeps at most ZEL_MAX_TEXT_SIZE - 1 characters of every text ReadString returns.
std::string CopyCut(const std::string& text) {
  return text.size() > ZEL_MAX_TEXT_SIZE - 1 ? text.substr(0, ZEL_MAX_TEXT_SIZE - 1) : text;
}

}  // namespace

// Order matters: the tables are built and filled with defaults before the validator and callbacks
// are registered, so the defaults never reach them.
LibraryConfigurations::LibraryConfigurations() : autoIPsFile(NixPlatform::AUTO_IPS_FILE_NAME) {
  BuildTables();
  SetAllToDefault();
  // This key refuses zero and negative values with ZELE_INVALID_SETTING_OR_CONSTANT, not the
  // bounds code.
  SetIntValidate(ZEL_STREAM_TRANSFERS_PER_SECOND, [](long value) {
    // ValidateZEL_STREAM_TRANSFERS_PER_SECOND
    if (value <= 0) {
      Fail(ZELE_INVALID_SETTING_OR_CONSTANT);
    }
  });
  // The alias callbacks run after the store lock is released and take it again.
  SetIntCallback(ZEL_STREAM_RECEIVE_TIMEOUT_MS, [this](long value) { EnsureConsistentTimeoutMode(value); });
  SetIntCallback(ZEL_SEND_RECEIVE_TIMEOUT_MS, [this](long value) { SetAllSendReceiveTimeouts(value); });
  SetIntCallback(ZEL_OPEN_TCP_DEVICE_TIMEOUT_MS, [this](long value) { SetTCPOpenTimeouts(value); });
  // The value stays stored when the interval clock refuses it (1255).
  SetIntCallback(ZEL_INTERVAL_CLOCK_TYPE,
                 [](long value) { IntervalManager::ClockTypeChanged(static_cast<int>(value)); });
  // The first transaction ID is random, in the range 0 to MAX_TRANSACTION_ID - 1.
  srand(static_cast<unsigned>(time(nullptr)));
  transactionID = static_cast<uint16_t>(rand() % MAX_TRANSACTION_ID);
  // Stored last, with release ordering, after every table, validator and callback is in place.
  created.store(true, std::memory_order_release);
}

LibraryConfigurations::~LibraryConfigurations() {}

// defaultsInOrder keeps the listed order for SetAllToDefault; the defaults map serves lookups by
// name in WriteDefault and LookupDefault.
void LibraryConfigurations::BuildTables() {
  const ConfigType I = CONFIG_TYPE_INT;
  const ConfigType B = CONFIG_TYPE_BOOL;
  const ConfigType D = CONFIG_TYPE_DOUBLE;
  defaultsInOrder = {
      {ZEL_OPEN_TCP_DEVICE_TIMEOUT_MS, {I, DEFAULT_OPEN_TCP_DEVICE_TIMEOUT_MS}},
      {ZEL_SEND_RECEIVE_TIMEOUT_MS, {I, DEFAULT_SEND_RECEIVE_TIMEOUT_MS}},
      {ZEL_ALLOWS_AUTO_CONDENSE_ADDRESSES, {B, 1}},
      {ZEL_ALLOWS_AUTO_MULTIPLE_FEEDBACKS, {B, 1}},
      {ZEL_AUTO_IPS, {B, 1}},
      {ZEL_AUTO_RECONNECT_STICKY_CONNECTION, {B, 1}},
      {ZEL_AUTO_RECONNECT_STICKY_SERIAL, {B, 1}},
      {ZEL_AUTO_RECONNECT_WAIT_MS, {I, DEFAULT_AUTO_RECONNECT_WAIT_MS}},
      {ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, {I, DEFAULT_LOGGER_BUFFER_CAPACITY}},
      {ZEL_DEBUG_LOG_FILE_MAX_SIZE, {I, DEFAULT_MAX_LOG_FILE_SIZE}},
      {ZEL_DEBUG_LOG_LEVEL, {I, DEFAULT_LOG_LEVEL}},
      {ZEL_DEBUG_LOG_MODE, {I, DEFAULT_LOG_MODE}},
      {ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS, {B, 1}},
      {ZEL_DEBUG_LOG_SLEEP_TIME_MS, {I, DEFAULT_LOGGER_SLEEP_MS}},
      {ZEL_DEEP_SEARCH_ENABLED, {B, 1}},
      {ZEL_ETHERNET_OPEN_TIMEOUT_MS, {I, DEFAULT_ETHERNET_OPEN_TIMEOUT_MS}},
      {ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, {I, DEFAULT_ETHERNET_SEND_RECEIVE_TIMEOUT_MS}},
      {ZEL_INTERVAL_CLOCK_TYPE, {I, DEFAULT_INTERVAL_CLOCK_TYPE}},
      {ZEL_LISTALL_NUM_ATTEMPTS_ETHERNET, {I, DEFAULT_LISTALL_NUM_ATTEMPTS_ETHERNET}},
      {ZEL_LISTALL_NUM_ATTEMPTS_WIFI, {I, DEFAULT_LISTALL_NUM_ATTEMPTS_WIFI}},
      {ZEL_LISTALL_THREADED_ETHERNET, {B, 1}},
      {ZEL_LISTALL_THREADED_USB, {B, 1}},
      {ZEL_LISTALL_THREADED_WIFI, {B, 1}},
      {ZEL_LISTALL_TIMEOUT_MS_ETHERNET, {I, DEFAULT_LISTALL_TIMEOUT_MS_ETHERNET}},
      {ZEL_LISTALL_TIMEOUT_MS_WIFI, {I, DEFAULT_LISTALL_TIMEOUT_MS_WIFI}},
      {ZEL_LISTALL_UDP_ETHERNET, {B, 1}},
      {ZEL_LISTALL_UDP_WIFI, {B, 1}},
      {ZEL_LIMIT_NUM_BYTES_PER_PACKET, {I, DEFAULT_LIMIT_NUM_BYTES_PER_PACKET}},
      {ZEL_OLD_FIRMWARE_CHECK, {B, 1}},
      {ZEL_RETRY_ON_TRANSACTION_ID_MISMATCH, {B, 1}},
      {ZEL_RPC_HEARTBEAT_PORT, {I, DEFAULT_RPC_HEARTBEAT_PORT}},
      {ZEL_RPC_ENABLE, {B, 1}},
      {ZEL_RPC_TIMEOUT_MS, {I, DEFAULT_RPC_TIMEOUT_MS}},
      {ZEL_SCAN_INADDR_BROADCAST_ENABLED, {B, 1}},
      {ZEL_STREAM_AIN_BINARY, {B, 0}},
      {ZEL_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED, {B, 0}},
      {ZEL_STREAM_AUTO_RECOVERY, {B, 1}},
      {ZEL_STREAM_BUFFER_MAX_NUM_SECONDS, {I, DEFAULT_STREAM_BUFFER_MAX_NUM_SECONDS}},
      {ZEL_STREAM_OUT_BUFFER_MAX_NUM_SECONDS, {I, DEFAULT_STREAM_OUT_BUFFER_MAX_NUM_SECONDS}},
      {ZEL_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES, {I, DEFAULT_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES}},
      {ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS, {I, DEFAULT_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS}},
      {ZEL_STREAM_CONVERT_AIN14, {B, 0}},
      {ZEL_STREAM_BYTES_WAIT_INCREMENT, {I, DEFAULT_STREAM_BYTES_WAIT_INCREMENT}},
      {ZEL_STREAM_MINIMAL_US_PER_READ, {I, DEFAULT_STREAM_MINIMAL_US_PER_READ}},
      {ZEL_STREAM_PORT, {I, DEFAULT_STREAM_PORT}},
      {ZEL_STREAM_TCP_RECEIVE_BUFFER_SIZE, {I, DEFAULT_STREAM_TCP_RECEIVE_BUFFER_SIZE}},
      {ZEL_STREAM_RECEIVE_TIMEOUT_MODE, {I, DEFAULT_STREAM_RECEIVE_TIMEOUT_MODE}},
      {ZEL_STREAM_RECEIVE_TIMEOUT_MS, {I, DEFAULT_STREAM_RECEIVE_TIMEOUT_MS}},
      {ZEL_STREAM_SCANS_RETURN, {I, DEFAULT_STREAM_SCANS_RETURN}},
      {ZEL_STREAM_SLEEP_FACTOR, {D, DEFAULT_STREAM_SLEEP_FACTOR}},
      {ZEL_STREAM_TRANSFERS_PER_SECOND, {I, DEFAULT_STREAM_TRANSFERS_PER_SECOND}},
      {ZEL_STREAM_THREADS_PRIORITY_MODE, {I, DEFAULT_STREAM_THREADS_PRIORITY_MODE}},
      {ZEL_STREAM_PROCESS_PRIORITY_MODE, {I, DEFAULT_STREAM_PROCESS_PRIORITY_MODE}},
      {ZEL_USE_TCP_INIT_FOR_HERON_WIFI_TCP, {B, 1}},
      {ZEL_USB_OPEN_TIMEOUT_MS, {I, DEFAULT_USB_OPEN_TIMEOUT_MS}},
      {ZEL_USB_SEND_RECEIVE_TIMEOUT_MS, {I, DEFAULT_USB_SEND_RECEIVE_TIMEOUT_MS}},
      {ZEL_WIFI_OPEN_TIMEOUT_MS, {I, DEFAULT_WIFI_OPEN_TIMEOUT_MS}},
      {ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS, {I, DEFAULT_WIFI_SEND_RECEIVE_TIMEOUT_MS}},
      {ZEL_ZERO_LENGTH_ARRAY_MODE, {I, DEFAULT_ZERO_LENGTH_ARRAY_MODE}},
  };
  for (const auto& keyAndDefault : defaultsInOrder) {
    // insert keeps the first entry when a key is listed twice.
    defaults.insert(keyAndDefault);
  }

  struct Symbol {
    const char* key;
    const char* name;
    double value;
  };
  // Each symbol is a name a text write may use for a number, with and without its prefix; e.g.
  // writing "TRACE" to ZEL_DEBUG_LOG_LEVEL stores 2.
  const Symbol symbols[] = {
      {ZEL_DEBUG_LOG_LEVEL, "ZEL_STREAM_PACKET", 1},
      {ZEL_DEBUG_LOG_LEVEL, "STREAM_PACKET", 1},
      {ZEL_DEBUG_LOG_LEVEL, "ZEL_TRACE", 2},
      {ZEL_DEBUG_LOG_LEVEL, "TRACE", 2},
      {ZEL_DEBUG_LOG_LEVEL, "ZEL_DEBUG", 4},
      {ZEL_DEBUG_LOG_LEVEL, "DEBUG", 4},
      {ZEL_DEBUG_LOG_LEVEL, "ZEL_INFO", 6},
      {ZEL_DEBUG_LOG_LEVEL, "INFO", 6},
      {ZEL_DEBUG_LOG_LEVEL, "ZEL_PACKET", 7},
      {ZEL_DEBUG_LOG_LEVEL, "PACKET", 7},
      {ZEL_DEBUG_LOG_LEVEL, "ZEL_WARNING", 8},
      {ZEL_DEBUG_LOG_LEVEL, "WARNING", 8},
      {ZEL_DEBUG_LOG_LEVEL, "ZEL_USER", 9},
      {ZEL_DEBUG_LOG_LEVEL, "USER", 9},
      {ZEL_DEBUG_LOG_LEVEL, "ZEL_ERROR", 10},
      {ZEL_DEBUG_LOG_LEVEL, "ERROR", 10},
      {ZEL_DEBUG_LOG_LEVEL, "ZEL_FATAL", 12},
      {ZEL_DEBUG_LOG_LEVEL, "FATAL", 12},
      {ZEL_DEBUG_LOG_MODE, "ZEL_DEBUG_LOG_MODE_NEVER", 1},
      {ZEL_DEBUG_LOG_MODE, "NEVER", 1},
      {ZEL_DEBUG_LOG_MODE, "ZEL_DEBUG_LOG_MODE_CONTINUOUS", 2},
      {ZEL_DEBUG_LOG_MODE, "CONTINUOUS", 2},
      {ZEL_DEBUG_LOG_MODE, "ZEL_DEBUG_LOG_MODE_ON_ERROR", 3},
      {ZEL_DEBUG_LOG_MODE, "ON_ERROR", 3},
      {ZEL_INTERVAL_CLOCK_TYPE, "ZEL_INTERVAL_CLOCK_TYPE_STEADY", 1},
      {ZEL_INTERVAL_CLOCK_TYPE, "STEADY", 1},
      {ZEL_INTERVAL_CLOCK_TYPE, "ZEL_INTERVAL_CLOCK_TYPE_SYSTEM", 2},
      {ZEL_INTERVAL_CLOCK_TYPE, "SYSTEM", 2},
      {ZEL_STREAM_RECEIVE_TIMEOUT_MODE, "ZEL_STREAM_RECEIVE_TIMEOUT_MODE_CALCULATED", 1},
      {ZEL_STREAM_RECEIVE_TIMEOUT_MODE, "CALCULATED", 1},
      {ZEL_STREAM_RECEIVE_TIMEOUT_MODE, "ZEL_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL", 2},
      {ZEL_STREAM_RECEIVE_TIMEOUT_MODE, "MANUAL", 2},
      {ZEL_STREAM_SCANS_RETURN, "ZEL_STREAM_SCANS_RETURN_ALL", 1},
      {ZEL_STREAM_SCANS_RETURN, "ALL", 1},
      {ZEL_STREAM_SCANS_RETURN, "ZEL_STREAM_SCANS_RETURN_ALL_OR_NONE", 2},
      {ZEL_STREAM_SCANS_RETURN, "ALL_OR_NONE", 2},
      {ZEL_STREAM_THREADS_PRIORITY_MODE, "ZEL_STREAM_THREADS_PRIORITY_AUTO_ELEVATED", 1},
      {ZEL_STREAM_THREADS_PRIORITY_MODE, "STREAM_THREADS_PRIORITY_AUTO_ELEVATED", 1},
      {ZEL_STREAM_PROCESS_PRIORITY_MODE, "ZEL_STREAM_PROCESS_PRIORITY_ELEVATED", 1},
      {ZEL_STREAM_PROCESS_PRIORITY_MODE, "STREAM_PROCESS_PRIORITY_ELEVATED", 1},
      {ZEL_USE_TCP_INIT_FOR_HERON_WIFI_TCP, "TCP", 1},
      {ZEL_USE_TCP_INIT_FOR_HERON_WIFI_TCP, "UDP", 0},
      {ZEL_ZERO_LENGTH_ARRAY_MODE, "ZEL_ZERO_LENGTH_ARRAY_ERROR", 1},
      {ZEL_ZERO_LENGTH_ARRAY_MODE, "ZEL_ZERO_LENGTH_ARRAY_IGNORE_OPERATION", 2},
  };
  for (const Symbol& symbol : symbols) {
    // The lookup key is the key's text, "=", then the name, so a name is only meaningful for its
    // own key.
    symbolicValues[std::string(symbol.key) + "=" + symbol.name] = symbol.value;
  }
}

// Writes straight into the tables: no bounds, validator or callback runs. Int defaults are cast
// from their double value.
void LibraryConfigurations::CopyDefault(const std::string& key, const Default& value) {
  switch (value.type) {
    case CONFIG_TYPE_INT:
      intTable[key] = static_cast<int64_t>(value.value);
      break;
    case CONFIG_TYPE_DOUBLE:
      floatTable[key] = value.value;
      break;
    case CONFIG_TYPE_BOOL:
      boolTable[key] = value.value != 0;
      break;
    default:
      printf("ConfigTypeString not implemented\n");
      Fail(ZELE_UNSUPPORTED_CASE);
  }
}

void LibraryConfigurations::SetAllToDefault() {
  WriteLock lock(*this);
  for (const auto& keyAndDefault : defaultsInOrder) {
    CopyDefault(keyAndDefault.first, keyAndDefault.second);
  }
}

// The factory runs once, and LoadStartupFiles runs inside it under the creation lock. Each call
// then checks for pending startup effects and applies them with no creation lock held; a thread
// arriving while another applies them waits in ApplyStartupEffects.
boost::shared_ptr<LibraryConfigurations> LibraryConfigurations::GetInstance() {
  boost::shared_ptr<LibraryConfigurations> store = SingletonSlot<LibraryConfigurations>::Instance().Get([]() {
    boost::shared_ptr<LibraryConfigurations> created(new LibraryConfigurations());
    created->LoadStartupFiles();
    return created;
  });
  if (store->startupEffectsPending.load(std::memory_order_acquire)) {
    store->ApplyStartupEffects();
  }
  return store;
}

// The caller holds storeLock; an absent key reads as 0 and the stored int64_t is cast to int.
int LibraryConfigurations::LockedInt(std::string_view key) const {
  auto found = intTable.find(key);
  return found == intTable.end() ? 0 : static_cast<int>(found->second);
}

// Copies a few values into atomics that GetSendReceiveTimeout and similar readers load without the
// store lock; an absent flag publishes false and an absent int 0. The caller holds the store lock,
// since the tables are read directly.
void LibraryConfigurations::PublishHotValues() {
  auto flag = [this](const char* key) {
    auto found = boolTable.find(std::string_view(key));
    return found != boolTable.end() && found->second;
  };
  hotRetryOnTransactionIDMismatch.store(flag("ZEL_RETRY_ON_TRANSACTION_ID_MISMATCH"), std::memory_order_release);
  hotOldFirmwareCheck.store(flag("ZEL_OLD_FIRMWARE_CHECK"), std::memory_order_release);
  hotAutoCondense.store(flag("ZEL_ALLOWS_AUTO_CONDENSE_ADDRESSES"), std::memory_order_release);
  hotUSBSendReceiveTimeout.store(LockedInt(ZEL_USB_SEND_RECEIVE_TIMEOUT_MS), std::memory_order_release);
  hotEthernetSendReceiveTimeout.store(LockedInt(ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS), std::memory_order_release);
  hotWiFiSendReceiveTimeout.store(LockedInt(ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS), std::memory_order_release);
  hotZeroLengthArrayMode.store(LockedInt("ZEL_ZERO_LENGTH_ARRAY_MODE"), std::memory_order_release);
}

// Absent keys read as 0, false or 0.0 here, never as an error.
int LibraryConfigurations::GetInt(std::string_view key) {
  std::lock_guard<std::mutex> lock(storeLock);
  return LockedInt(key);
}

bool LibraryConfigurations::GetBool(std::string_view key) {
  std::lock_guard<std::mutex> lock(storeLock);
  auto found = boolTable.find(key);
  return found != boolTable.end() && found->second;
}

double LibraryConfigurations::GetFloat(const std::string& key) {
  std::lock_guard<std::mutex> lock(storeLock);
  auto found = floatTable.find(key);
  return found == floatTable.end() ? 0.0 : found->second;
}

// An unknown type code throws ZELE_UNKNOWN_DATA_TYPE; a key is only looked up in the table of the
// given type.
bool LibraryConfigurations::HasKey(int type, const std::string& key) {
  std::lock_guard<std::mutex> lock(storeLock);
  switch (type) {
    case DICT_INT:
      return intTable.count(key) != 0;
    case DICT_FLOAT:
      return floatTable.count(key) != 0;
    case DICT_TEXT:
      return textTable.count(key) != 0;
    case DICT_BOOL:
      return boolTable.count(key) != 0;
    default:
      Fail(ZELE_UNKNOWN_DATA_TYPE);
  }
}

// The library version is answered without the store. Otherwise the first table holding the key
// wins, in the order int, float, bool; a bool reads as 1.0 or 0.0, and an absent key throws
// ZELE_INVALID_CONFIG_VALUE.
double LibraryConfigurations::GetAndConvertToDouble(const std::string& key) {
  if (EqualsIgnoringCase(key, ZEL_LIBRARY_VERSION)) {
    return LIBRARY_VERSION;
  }
  std::lock_guard<std::mutex> lock(storeLock);
  auto intFound = intTable.find(key);
  if (intFound != intTable.end()) {
    return static_cast<double>(intFound->second);
  }
  auto floatFound = floatTable.find(key);
  if (floatFound != floatTable.end()) {
    return floatFound->second;
  }
  auto boolFound = boolTable.find(key);
  if (boolFound != boolTable.end()) {
    return boolFound->second ? 1.0 : 0.0;
  }
  Fail(ZELE_INVALID_CONFIG_VALUE);
}

// Reads the published atomics, not the tables: type 1 gives the USB value, 3 the Ethernet value,
// 0, 2 and 4 the WiFi value; any other type throws ZELE_INVALID_CONNECTION_TYPE.
int LibraryConfigurations::GetSendReceiveTimeout(int connectionType) {
  switch (connectionType) {
    case 1:
      return hotUSBSendReceiveTimeout.load(std::memory_order_acquire);
    case 3:
      return hotEthernetSendReceiveTimeout.load(std::memory_order_acquire);
    case 0:
    case 2:
    case 4:
      return hotWiFiSendReceiveTimeout.load(std::memory_order_acquire);
    default:
      Fail(ZELE_INVALID_CONNECTION_TYPE);
  }
}

// Same type mapping as GetSendReceiveTimeout, but read from the table under the store lock.
int LibraryConfigurations::GetOpenTimeout(int connectionType) {
  switch (connectionType) {
    case 1:
      return GetInt(ZEL_USB_OPEN_TIMEOUT_MS);
    case 3:
      return GetInt(ZEL_ETHERNET_OPEN_TIMEOUT_MS);
    case 0:
    case 2:
    case 4:
      return GetInt(ZEL_WIFI_OPEN_TIMEOUT_MS);
    default:
      Fail(ZELE_INVALID_CONNECTION_TYPE);
  }
}

// Every check runs before the value is stored, so a refused value leaves the old one. Example:
// ZEL_STREAM_PORT with 70000.0 truncates to 70000, fails its 1 to 65535 bounds and throws
// ZELE_INVALID_CONFIG_VALUE with the port unchanged. Returns false only when no numeric or bool
// table holds the key.
bool LibraryConfigurations::Update(const std::string& key, double value) {
  IntCallback intCallback;
  int truncated = 0;
  {
    WriteLock lock(*this);
    // Float keys are tried first and keep the raw value, e.g. 1.5 stays 1.5.
    auto floatFound = floatTable.find(key);
    if (floatFound != floatTable.end()) {
      CheckFloatBounds(key, value);
      auto validator = floatValidators.find(key);
      if (validator != floatValidators.end() && validator->second) {
        validator->second(value);
      }
      floatFound->second = value;
      auto callback = floatCallbacks.find(key);
      // Float and bool callbacks run while the lock is still held, unlike int callbacks, unless
      // startup defers them.
      if (callback != floatCallbacks.end() && callback->second && !DeferCallback(callback->second, value)) {
        callback->second(value);
      }
      return true;
    }
    auto intFound = intTable.find(key);
    auto boolFound = boolTable.find(key);
    // Text keys are not looked at here, so a text-only key returns false.
    if (intFound == intTable.end() && boolFound == boolTable.end()) {
      return false;
    }
    // Truncated before the bounds check, so 0.9 for ZEL_STREAM_PORT becomes 0 and is refused.
    truncated = TruncateToInt(value);
    if (intFound != intTable.end()) {
      CheckIntBounds(key, truncated);
      auto validator = intValidators.find(key);
      if (validator != intValidators.end() && validator->second) {
        validator->second(truncated);
      }
      intFound->second = truncated;
      auto callback = intCallbacks.find(key);
      if (callback != intCallbacks.end()) {
        intCallback = callback->second;
      }
    } else {
      // Any value that truncates to nonzero is true: 0.5 gives false, -1 gives true.
      bool flag = truncated != 0;
      auto validator = boolValidators.find(key);
      if (validator != boolValidators.end() && validator->second) {
        validator->second(flag);
      }
      boolFound->second = flag;
      auto callback = boolCallbacks.find(key);
      if (callback != boolCallbacks.end() && callback->second && !DeferCallback(callback->second, flag)) {
        callback->second(flag);
      }
      return true;
    }
  }
  // Integer callbacks run outside the store lock: the aliases write through
  // the store again and the owners take their own locks.
  if (intCallback && !DeferCallback(intCallback, static_cast<long>(truncated))) {
    intCallback(truncated);
  }
  return true;
}

bool LibraryConfigurations::Update(const std::string& key, int value) {
  // The double carries every int exactly, so the truncation in Update gives back the same int.
  return Update(key, static_cast<double>(value));
}

bool LibraryConfigurations::Update(const std::string& key, bool value) {
  return Update(key, value ? 1.0 : 0.0);
}

// The default is copied out under storeLock and the lock released before Update, which takes its
// own write lock. The default then passes through bounds, validator and callback like any other
// write.
bool LibraryConfigurations::WriteDefault(const std::string& key) {
  Default value;
  {
    std::lock_guard<std::mutex> lock(storeLock);
    auto found = defaults.find(key);
    if (found == defaults.end()) {
      return false;
    }
    value = found->second;
  }
  switch (value.type) {
    case CONFIG_TYPE_INT:
    case CONFIG_TYPE_DOUBLE:
    case CONFIG_TYPE_BOOL:
      return Update(key, value.value);
    default:
      printf("ConfigTypeString not implemented\n");
      Fail(ZELE_UNSUPPORTED_CASE);
  }
}

// Order: a text key takes the text as it is; then a symbolic name, "default" in any case, or a
// number. Null throws ZELE_NULL_POINTER, and text that is none of these returns false.
bool LibraryConfigurations::Update(const std::string& key, const char* text) {
  if (!text) {
    Fail(ZELE_NULL_POINTER);
  }
  {
    std::lock_guard<std::mutex> lock(storeLock);
    auto textFound = textTable.find(key);
    if (textFound != textTable.end()) {
      textFound->second = text;
      return true;
    }
  }
  double value = 0;
  // A symbolic value is the same write as its number: validator and callback
  // run, so the owner of the key (logger, interval clock) hears of it.
  if (LookupSymbolicValue(key + "=" + text, value)) {
    return Update(key, value);
  }
  if (strcasecmp(text, "default") == 0) {
    return WriteDefault(key);
  }
  // Example: "1e3" stores 1000; "0x10" or " 5" returns false.
  if (!ParseNumber(text, value)) {
    return false;
  }
  return Update(key, value);
}

bool LibraryConfigurations::LookupSymbolicValue(const std::string& keyEqualsName, double& value) {
  std::lock_guard<std::mutex> lock(storeLock);
  auto found = symbolicValues.find(keyEqualsName);
  if (found == symbolicValues.end()) {
    return false;
  }
  value = found->second;
  return true;
}

bool LibraryConfigurations::LookupDefault(const std::string& key, double& value) {
  std::lock_guard<std::mutex> lock(storeLock);
  auto found = defaults.find(key);
  if (found == defaults.end()) {
    return false;
  }
  value = found->second.value;
  return true;
}

// File keys go to their owners and never reach the tables; every other key must be accepted by
// Update(text), or ZELE_INVALID_CONFIG_VALUE is thrown.
void LibraryConfigurations::WriteString(const std::string& key, const char* text) {
  if (!text) {
    Fail(ZELE_NULL_POINTER);
  }
  if (EqualsIgnoringCase(key, ZEL_CONSTANTS_FILE)) {
    // Register map first, then the error texts; the first failure is the result.
    int firstError = 0;
    ModbusMapHooks::ReloadFunction reload = ModbusMapHooks::GetReloadRegisterMap();
    if (!reload) {
      firstError = ZELE_UNSUPPORTED_CASE;
    } else {
      try {
        reload(text);
      } catch (int code) {
        firstError = code;
      }
    }
    ErrorInterpreter::GetInterpreter(Interpreter::LOAD_NOW, text);
    if (firstError != 0) {
      Fail(firstError);
    }
    return;
  }
  if (EqualsIgnoringCase(key, ZEL_MODBUS_MAP_CONSTANTS_FILE)) {
    ModbusMapHooks::ReloadFunction reload = ModbusMapHooks::GetReloadRegisterMap();
    if (!reload) {
      Fail(ZELE_UNSUPPORTED_CASE);
    }
    // Here a reload failure leaves through the thrown code directly.
    reload(text);
    return;
  }
  if (EqualsIgnoringCase(key, ZEL_ERROR_CONSTANTS_FILE)) {
    ErrorInterpreter::GetInterpreter(Interpreter::LOAD_NOW, text);
    return;
  }
  if (EqualsIgnoringCase(key, ZEL_DEBUG_LOG_FILE)) {
    Logger::GetLogger()->SetFileOut(text);
    return;
  }
  if (EqualsIgnoringCase(key, ZEL_SPECIFIC_IPS_FILE) || EqualsIgnoringCase(key, ZEL_SPECIAL_ADDRESSES_FILE)) {
    // LoadSpecificIPs writes the list members and takes this held lock as proof the store is
    // locked.
    std::unique_lock<std::mutex> lock(storeLock);
    LoadSpecificIPs(text, lock);
    return;
  }
  if (EqualsIgnoringCase(key, ZEL_AUTO_IPS_FILE)) {
    SetAutoIPsFile(text);
    return;
  }
  if (!Update(key, text)) {
    Fail(ZELE_INVALID_CONFIG_VALUE);
  }
}

// Only file names and the special-address status can be read as text; every other key throws
// ZELE_INVALID_CONFIG_VALUE, and every result is cut by CopyCut.
std::string LibraryConfigurations::ReadString(const std::string& key) {
  if (EqualsIgnoringCase(key, ZEL_MODBUS_MAP_CONSTANTS_FILE)) {
    ModbusMapHooks::FileNameFunction fileName = ModbusMapHooks::GetRegisterMapFileName();
    if (!fileName) {
      Fail(ZELE_UNSUPPORTED_CASE);
    }
    return CopyCut(fileName());
  }
  if (EqualsIgnoringCase(key, ZEL_ERROR_CONSTANTS_FILE)) {
    // With "any" and LOAD_IF_NEEDED, reading the name first loads the error texts if nothing is
    // loaded, so the name reflects a real load attempt.
    return CopyCut(ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ErrorInterpreter::ANY_ERROR_FILE)
                       ->GetFileName());
  }
  if (EqualsIgnoringCase(key, ZEL_DEBUG_LOG_FILE)) {
    return CopyCut(Logger::GetLogger()->GetFileName());
  }
  if (EqualsIgnoringCase(key, ZEL_SPECIAL_ADDRESSES_FILE) || EqualsIgnoringCase(key, ZEL_SPECIFIC_IPS_FILE)) {
    return CopyCut(GetSpecificIPsFile());
  }
  if (EqualsIgnoringCase(key, ZEL_SPECIAL_ADDRESSES_STATUS)) {
    return CopyCut(GetSpecificIPsStatus());
  }
  if (EqualsIgnoringCase(key, ZEL_AUTO_IPS_FILE)) {
    return CopyCut(GetAutoIPsFile());
  }
  Fail(ZELE_INVALID_CONFIG_VALUE);
}

// Each setter replaces any earlier validator or callback for the same key.
void LibraryConfigurations::SetIntValidate(const std::string& key, IntValidator validator) {
  std::lock_guard<std::mutex> lock(storeLock);
  intValidators[key] = std::move(validator);
}
void LibraryConfigurations::SetFloatValidate(const std::string& key, FloatValidator validator) {
  std::lock_guard<std::mutex> lock(storeLock);
  floatValidators[key] = std::move(validator);
}
void LibraryConfigurations::SetBoolValidate(const std::string& key, BoolValidator validator) {
  std::lock_guard<std::mutex> lock(storeLock);
  boolValidators[key] = std::move(validator);
}
void LibraryConfigurations::SetIntCallback(const std::string& key, IntCallback callback) {
  std::lock_guard<std::mutex> lock(storeLock);
  intCallbacks[key] = std::move(callback);
}
void LibraryConfigurations::SetFloatCallback(const std::string& key, FloatCallback callback) {
  std::lock_guard<std::mutex> lock(storeLock);
  floatCallbacks[key] = std::move(callback);
}
void LibraryConfigurations::SetBoolCallback(const std::string& key, BoolCallback callback) {
  std::lock_guard<std::mutex> lock(storeLock);
  boolCallbacks[key] = std::move(callback);
}
void LibraryConfigurations::SetTextCallback(const std::string& key, TextCallback callback) {
  std::lock_guard<std::mutex> lock(storeLock);
  textCallbacks[key] = std::move(callback);
}

// Writes the three tables directly, so their bounds, validators and callbacks do not run. The
// value has already passed the same 0 to 2147483647 bounds as ZEL_SEND_RECEIVE_TIMEOUT_MS.
void LibraryConfigurations::SetAllSendReceiveTimeouts(long value) {
  WriteLock lock(*this);
  intTable[ZEL_USB_SEND_RECEIVE_TIMEOUT_MS] = value;
  intTable[ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS] = value;
  intTable[ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS] = value;
}

// As with the send and receive timeouts, the value has already passed the same bounds that the
// Ethernet and WiFi open timeouts have.
void LibraryConfigurations::SetTCPOpenTimeouts(long value) {
  WriteLock lock(*this);
  intTable[ZEL_ETHERNET_OPEN_TIMEOUT_MS] = value;
  intTable[ZEL_WIFI_OPEN_TIMEOUT_MS] = value;
}

// Any accepted write to the receive timeout switches the mode to manual; the value itself is not
// used.
void LibraryConfigurations::EnsureConsistentTimeoutMode(long) {
  WriteLock lock(*this);
  intTable[ZEL_STREAM_RECEIVE_TIMEOUT_MODE] = ZEL_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL;
}


// Each getter returns a copy taken under the store lock, so callers can keep it after other
// threads write.
std::vector<std::string> LibraryConfigurations::GetSpecificIPs() {
  std::lock_guard<std::mutex> lock(storeLock);
  return specificIPs;
}
std::vector<std::string> LibraryConfigurations::GetDeepSearchIPs() {
  std::lock_guard<std::mutex> lock(storeLock);
  return deepSearchIPs;
}
std::string LibraryConfigurations::GetSpecificIPsFile() {
  std::lock_guard<std::mutex> lock(storeLock);
  return specificIPsFile;
}
std::string LibraryConfigurations::GetSpecificIPsStatus() {
  std::lock_guard<std::mutex> lock(storeLock);
  return specificIPsStatus;
}
std::string LibraryConfigurations::GetDeepSearchIPsStatus() {
  std::lock_guard<std::mutex> lock(storeLock);
  return deepSearchIPsStatus;
}

// The text callback runs while storeLock is still held.
void LibraryConfigurations::SetAutoIPsFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(storeLock);
  autoIPsFile = path;
  auto callback = textCallbacks.find(ZEL_AUTO_IPS_FILE);
  if (callback != textCallbacks.end() && callback->second) {
    callback->second(path);
  }
}

std::string LibraryConfigurations::GetAutoIPsFile() {
  std::lock_guard<std::mutex> lock(storeLock);
  return autoIPsFile;
}

// ---- Startup file and address lists ----

void LibraryConfigurations::LoadStartupFiles() {
  // Runs under the creation lock, where nothing may ask for the store: the
  // loader's log entries and log file, and the change callbacks of the values
  // it writes (owners such as the interval clock log, and the logger reads the
  // store when created), wait in startupEffects until GetInstance has
  // released the lock.
  ConfigurationsLoader::Deferred effects;
  // From here on, change callbacks from writes are queued by DeferCallback instead of being run.
  deferringCallbacks.store(true);
  try {
    ConfigurationsLoader loader(*this);
    loader.LoadFile("default", effects);
    // The address lists are loaded from their defaults only when the startup file did not already
    // set them.
    std::unique_lock<std::mutex> lock(storeLock);
    if (specificIPsFile.empty()) {
      LoadSpecificIPs("default", lock);
    }
    if (deepSearchIPsFile.empty()) {
      LoadDeepSearchIPs("default", lock);
    }
    if (autoIPsFile.empty()) {
      autoIPsFile = NixPlatform::AUTO_IPS_FILE_NAME;
    }
  } catch (int code) {
    effects.logEntries.emplace_back(ZEL_WARNING, "Warning: " + std::to_string(code) +
                                                     " - LibraryConfigurations could not load the default config "
                                                     "file.");
  }
  // Cleared on both paths, so later writes run their callbacks at once.
  deferringCallbacks.store(false);
  std::lock_guard<std::mutex> lock(startupEffectsLock);
  startupEffects.reset(new ConfigurationsLoader::Deferred(effects));
  // Published with release ordering after the effects are stored, so a thread that sees the flag
  // finds them.
  startupEffectsPending.store(true, std::memory_order_release);
}

// Runs the queued callbacks first, then the loader's log entries and log file. A callback's
// failure only adds an error entry, and the value it refused stays stored.
void LibraryConfigurations::ApplyStartupEffects() {
  // The applying thread may come back here through the logger or a callback:
  // it goes on. Other threads wait until the effects are applied, so no
  // caller sees the store before its startup file has fully taken effect.
  if (startupEffectsApplier.load() == std::this_thread::get_id()) {
    return;
  }
  std::lock_guard<std::mutex> lock(startupEffectsApplyLock);
  // Checked again under the lock: a thread that waited here finds the effects already applied and
  // returns.
  if (!startupEffectsPending.load(std::memory_order_acquire)) {
    return;
  }
  startupEffectsApplier.store(std::this_thread::get_id());
  std::unique_ptr<ConfigurationsLoader::Deferred> effects;
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard<std::mutex> guard(startupEffectsLock);
    // Taken out under startupEffectsLock, the lock DeferCallback also uses.
    effects.swap(startupEffects);
    callbacks.swap(deferredCallbacks);
  }
  for (const auto& callback : callbacks) {
    try {
      callback();
    } catch (int code) {
      // The value stays stored, as after a numeric write whose callback fails.
      if (effects) {
        effects->logEntries.emplace_back(
            ZEL_ERROR,
            "A setting of the startup configuration file was refused by its owner: " + std::to_string(code));
      }
    }
  }
  if (effects) {
    effects->Apply();
  }
  startupEffectsApplier.store(std::thread::id());
  // Cleared only after Apply, so no thread skips the wait before the effects are done.
  startupEffectsPending.store(false, std::memory_order_release);
}

template <class Callback, class Value>
bool LibraryConfigurations::DeferCallback(const Callback& callback, Value value) {
  if (!deferringCallbacks.load(std::memory_order_relaxed)) {
    return false;
  }
  std::lock_guard<std::mutex> guard(startupEffectsLock);
  deferredCallbacks.push_back([callback, value]() { callback(value); });
  return true;
}

// No creation lock is held here, so the effects are applied at once, on failure as on success,
// before the code is thrown again.
void LibraryConfigurations::LoadFile(const std::string& path) {
  ConfigurationsLoader::Deferred effects;
  try {
    ConfigurationsLoader loader(*this);
    loader.LoadFile(path, effects);
  } catch (int) {
    effects.Apply();
    throw;
  }
  effects.Apply();
}

// Only a file that cannot be opened is thrown; every other result of the parser is left in the
// members it writes.
void LibraryConfigurations::LoadSpecificIPs(const std::string& path, std::unique_lock<std::mutex>&) {
  int code = SpecificIPsParser::ParseFile(path, &specificIPsFile, &specificIPs, &specificIPsStatus);
  if (code == ZELE_FILE_OPEN_FAILED) {
    Fail(code);
  }
}

void LibraryConfigurations::LoadDeepSearchIPs(const std::string& path, std::unique_lock<std::mutex>&) {
  int code = DeepSearchIPsParser::ParseFile(path, &deepSearchIPsFile, &deepSearchIPs, &deepSearchIPsStatus);
  if (code == ZELE_FILE_OPEN_FAILED) {
    Fail(code);
  }
}
