/*
 * Loads library configuration from a JSON file or string into the owning LibraryConfigurations.
 * The text is parsed into key/value entries under the top-level configs key. Each entry is
 * skipped, applied as a file-path key (interpreters, the store's IP loaders, or a deferred log
 * file), or converted to a number and written to the store. Per-key failures are collected rather
 * than stopping the load, and afterwards become one message that is registered, queued and thrown.
 * Logging and the log-file change wait in Deferred until Deferred::Apply runs.
 */
#include "os_indep/config/ConfigurationsLoader.h"

#include <errno.h>
#include <json/reader.h>
#include <json/writer.h>
#include <string.h>
#include <strings.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/TypeConverter.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/config/ModbusInterpreter.h"
#include "os_indep/log/Logger.h"
#include "posix/NixPlatform.h"

const char* const ConfigurationsLoader::CONFIGS_KEY = "ZEL_CONFIG_VALUES";
const char* const ConfigurationsLoader::IGNORE_KEY = "description";
const char* const ConfigurationsLoader::STARTUP_FILE_NAME = "zel_startup_configs.json";

namespace {

const char* const kUnrecognizedKey = "Unrecognized key";
const char* const kNoDefault = "Key does not have default";
const char* const kCouldNotUpdate = "Could not update key";

// Every key comparison in the loader is case-insensitive through this helper.
bool Is(const std::string& key, const char* name) {
  return strcasecmp(key.c_str(), name) == 0;
}

bool IsDefaultText(const Json::Value& value) {
  return value.isString() && strcasecmp(value.asCString(), "default") == 0;
}

}  // namespace

// The log file is switched before the queued entries are written, so they go to the new file.
void ConfigurationsLoader::Deferred::Apply() const {
  if (Empty()) {
    return;
  }
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  if (hasLogFile) {
    logger->SetFileOut(logFile);
  }
  for (const auto& entry : logEntries) {
    logger->Log(entry.first, entry.second);
  }
}

ConfigurationsLoader::ConfigurationsLoader(LibraryConfigurations& owner) : store(owner) {}

namespace {

// Both objects are allocated once and never destroyed, so calls during program shutdown still find
// them.
std::mutex& DefaultFileLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::string& DefaultFileOverride() {
  static std::string* path = new std::string();
  return *path;
}

}  // namespace

void ConfigurationsLoader::SetDefaultFileName(const std::string& path) {
  std::lock_guard<std::mutex> guard(DefaultFileLock());
  DefaultFileOverride() = path;
}

// "default" in any case resolves to the override if one is set, and otherwise to ZEL_DIR_PATH plus
// STARTUP_FILE_NAME. Any other path is returned unchanged.
std::string ConfigurationsLoader::ResolvePath(const std::string& path) {
  if (strcasecmp(path.c_str(), "default") != 0) {
    return path;
  }
  std::lock_guard<std::mutex> guard(DefaultFileLock());
  return DefaultFileOverride().empty() ? std::string(NixPlatform::ZEL_DIR_PATH) + STARTUP_FILE_NAME
                                       : DefaultFileOverride();
}

// Trailing newlines are stripped so the value sits cleanly inside the quotes of an error message.
std::string ConfigurationsLoader::StyledValue(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["commentStyle"] = "None";
  std::string text = Json::writeString(builder, value);
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

int ConfigurationsLoader::ParseConfigText(const std::string& text, std::vector<Entry>* entries,
                                          std::string* messages, bool* missingConfigs) {
  // All outputs are reset first, so a failed parse leaves no entries from an earlier call.
  entries->clear();
  messages->clear();
  *missingConfigs = false;
  Json::CharReaderBuilder builder;
  // Comments are welcome in a hand-edited file; trailing text is not.
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  Json::Value root;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, messages)) {
      return ZELE_CONFIG_PARSING_ERROR;
    }
  } catch (const Json::Exception& failure) {
    // The parser's nesting limit throws instead of reporting.
    *messages = failure.what();
    return ZELE_CONFIG_PARSING_ERROR;
  }
  bool present = false;
  if (root.isObject()) {
    for (const std::string& name : root.getMemberNames()) {
      if (strcasecmp(name.c_str(), CONFIGS_KEY) == 0) {
        present = true;
        break;
      }
    }
  }
  if (!present) {
    *missingConfigs = true;
    return ZELE_CONFIG_PARSING_ERROR;
  }
  // Presence ignores case, but the values are read under the exact name: a
  // member spelled otherwise yields no entries.
  const Json::Value& values = root[CONFIGS_KEY];
  // A null value yields no entries and still counts as success.
  if (values.isNull()) {
    return 0;
  }
  // A non-array value becomes one entry with an empty key, which ParseJsonEntry reports as not
  // being a one-key object.
  if (!values.isArray()) {
    entries->emplace_back(std::string(), values);
    return 0;
  }
  for (const Json::Value& entry : values) {
    if (!entry.isObject() || entry.empty()) {
      entries->emplace_back(std::string(), entry);
      continue;
    }
    // Member names come sorted; only the first counts.
    std::string key = entry.getMemberNames().front();
    entries->emplace_back(key, entry[key]);
  }
  return 0;
}

void ConfigurationsLoader::LoadFile(const std::string& path, Deferred& deferred) {
  std::string resolved = ResolvePath(path);
  std::ifstream file(resolved, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    // Which file was tried is what a user needs when the library was built
    // for another install prefix than the one holding their files.
    int openError = errno;
    deferred.logEntries.emplace_back(strcasecmp(path.c_str(), "default") == 0 ? ZEL_WARNING : ZEL_ERROR,
                                     "Could not open config file '" + resolved + "': " + strerror(openError));
    throw static_cast<int>(ZELE_FILE_OPEN_FAILED);
  }
  // The whole file is read into memory before parsing.
  std::stringstream content;
  content << file.rdbuf();
  Load(content.str(), "Error parsing config file: ", deferred);
}

void ConfigurationsLoader::LoadJsonString(const std::string& text, Deferred& deferred) {
  Load(text, "Error parsing config string: ", deferred);
}

void ConfigurationsLoader::Load(const std::string& text, const char* parseErrorPrefix, Deferred& deferred) {
  std::vector<Entry> entries;
  std::string messages;
  bool missingConfigs = false;
  int parsed = ParseConfigText(text, &entries, &messages, &missingConfigs);
  // Errors are cleared after parsing, so each load reports only its own problems. A missing
  // configs key is logged but, unlike a syntax error, not registered with ErrorInterpreter.
  errors.clear();
  if (parsed != 0) {
    if (missingConfigs) {
      deferred.logEntries.emplace_back(
          ZEL_ERROR, std::string("Invalid constants .json - expected top level key \"") + CONFIGS_KEY + "\"");
    } else {
      deferred.logEntries.emplace_back(ZEL_ERROR, parseErrorPrefix + messages);
      ErrorInterpreter::RegisterErrorMessage(ErrorInterpreter::ONCE, ZELE_CONFIG_PARSING_ERROR, messages);
    }
    throw static_cast<int>(ZELE_CONFIG_PARSING_ERROR);
  }
  // Entries are applied in order. A bad entry does not stop later ones, and entries already
  // applied stay applied when the load then throws.
  for (const Entry& entry : entries) {
    ParseJsonEntry(entry.first, entry.second, deferred);
  }
  if (!errors.empty()) {
    std::string message = BuildErrorMessage(errors);
    ErrorInterpreter::RegisterErrorMessage(ErrorInterpreter::ONCE, ZELE_CONFIG_PARSING_ERROR, message);
    deferred.logEntries.emplace_back(ZEL_ERROR, message);
    throw static_cast<int>(ZELE_CONFIG_PARSING_ERROR);
  }
}

// Each problem adds a line naming the key and its styled value, followed by either the numeric
// code or the description.
std::string ConfigurationsLoader::BuildErrorMessage(const std::vector<ErrorInfo>& problems) {
  std::string message = "Errors loading config file";
  message += ": ";
  for (const ErrorInfo& problem : problems) {
    message += "\n  - problem parsing key: '" + problem.key + "' with value: '" + problem.value + "'. ";
    if (problem.kind == KIND_CODE) {
      message += " Error: " + std::to_string(problem.code);
    } else {
      message += problem.description + ".";
    }
  }
  return message;
}

void ConfigurationsLoader::AddCode(const std::string& key, const Json::Value& value, int code) {
  errors.push_back(ErrorInfo{code, std::string(), KIND_CODE, key, StyledValue(value)});
}

void ConfigurationsLoader::AddDescription(const std::string& key, const Json::Value& value,
                                          const std::string& description) {
  errors.push_back(ErrorInfo{0, description, KIND_DESCRIPTION, key, StyledValue(value)});
}

// An empty key marks an entry that ParseConfigText could not split. An int thrown by either
// applier is recorded with its code.
void ConfigurationsLoader::ParseJsonEntry(const std::string& key, const Json::Value& value, Deferred& deferred) {
  if (key.empty()) {
    AddDescription(key, value, "Expected an object with one key");
    return;
  }
  if (Is(key, IGNORE_KEY)) {
    return;
  }
  try {
    if (ApplyFileKey(key, value, deferred)) {
      return;
    }
    ApplyStoreKey(key, value);
  } catch (int code) {
    AddCode(key, value, code);
  }
}

// Returns false for keys that are not file keys so that ApplyStoreKey handles them. A file key
// with a non-string value is recorded and still counts as handled.
bool ConfigurationsLoader::ApplyFileKey(const std::string& key, const Json::Value& value, Deferred& deferred) {
  const bool modbusFile = Is(key, ZEL_MODBUS_MAP_CONSTANTS_FILE);
  const bool errorFile = Is(key, ZEL_ERROR_CONSTANTS_FILE);
  const bool constantsFile = Is(key, ZEL_CONSTANTS_FILE);
  const bool logFile = Is(key, ZEL_DEBUG_LOG_FILE);
  const bool specificIPs = Is(key, ZEL_SPECIFIC_IPS_FILE) || Is(key, ZEL_SPECIAL_ADDRESSES_FILE);
  const bool deepSearch = Is(key, ZEL_DEEP_SEARCH_FILE);
  const bool autoIPs = Is(key, ZEL_AUTO_IPS_FILE);
  if (!(modbusFile || errorFile || constantsFile || logFile || specificIPs || deepSearch || autoIPs)) {
    return false;
  }
  if (!value.isString()) {
    AddDescription(key, value, kCouldNotUpdate);
    return true;
  }
  const std::string path = value.asString();
  // ZEL_CONSTANTS_FILE sets both the Modbus map file and the error file.
  if (modbusFile || constantsFile) {
    ModbusInterpreter::SecretInitialSetModbusFile(path);
  }
  if (errorFile || constantsFile) {
    ErrorInterpreter::SecretInitialSetErrorFile(path);
  }
  if (logFile) {
    deferred.hasLogFile = true;
    deferred.logFile = path;
  }
  if (specificIPs || deepSearch) {
    // The store's mutex is held while an IP list loads, and the lock is passed to the loader.
    std::unique_lock<std::mutex> lock(store.GetMutex());
    if (specificIPs) {
      store.LoadSpecificIPs(path, lock);
    } else {
      store.LoadDeepSearchIPs(path, lock);
    }
  }
  if (autoIPs) {
    store.SetAutoIPsFile(path);
  }
  return true;
}

void ConfigurationsLoader::ApplyStoreKey(const std::string& key, const Json::Value& value) {
  const bool known = store.HasKey(LibraryConfigurations::DICT_INT, key) ||
                     store.HasKey(LibraryConfigurations::DICT_FLOAT, key) ||
                     store.HasKey(LibraryConfigurations::DICT_BOOL, key);
  if (!known) {
    AddDescription(key, value, kUnrecognizedKey);
    return;
  }
  double converted = 0;
  // When the key has no default, kNoDefault is recorded and the symbolic and plain conversions are
  // still tried.
  if (IsDefaultText(value)) {
    // The defaults are kept under the exact upper-case spelling.
    if (store.LookupDefault(key, converted)) {
      WriteValue(key, value, converted);
      return;
    }
    AddDescription(key, value, kNoDefault);
  }
  // Symbolic values are looked up as key, "=", then the text; key "A" with value "B" looks up
  // "A=B".
  if (value.isString() && store.LookupSymbolicValue(key + "=" + value.asString(), converted)) {
    WriteValue(key, value, converted);
    return;
  }
  if (!ConvertForKey(key, value, &converted)) {
    AddDescription(key, value, kCouldNotUpdate);
    return;
  }
  WriteValue(key, value, converted);
}

// Null becomes 0, and a boolean becomes 1 or 0, for any key. Float keys accept only numbers.
// Integer keys truncate toward zero and must fit an int: 3.9 gives 3, -3.9 gives -3, and 3e10 or
// NaN is refused. Boolean keys map any nonzero value to 1.
bool ConfigurationsLoader::ConvertForKey(const std::string& key, const Json::Value& value, double* converted) {
  if (value.isNull()) {
    *converted = 0;
    return true;
  }
  if (value.isBool()) {
    *converted = value.asBool() ? 1 : 0;
    return true;
  }
  if (store.HasKey(LibraryConfigurations::DICT_FLOAT, key)) {
    // Floating keys take numbers only.
    if (!value.isNumeric()) {
      return false;
    }
    *converted = value.asDouble();
    return true;
  }
  const bool isBool = store.HasKey(LibraryConfigurations::DICT_BOOL, key);
  if (value.isNumeric()) {
    double number = value.asDouble();
    if (isBool) {
      *converted = number != 0 ? 1 : 0;
      return true;
    }
    double truncated = std::trunc(number);
    if (!(truncated >= INT_MIN && truncated <= INT_MAX)) {
      return false;
    }
    *converted = truncated;
    return true;
  }
  if (!value.isString()) {
    return false;
  }
  const std::string text = value.asString();
  // For boolean keys, "true" or "false" in any case is accepted before integer text is tried.
  if (isBool && strcasecmp(text.c_str(), "true") == 0) {
    *converted = 1;
    return true;
  }
  if (isBool && strcasecmp(text.c_str(), "false") == 0) {
    *converted = 0;
    return true;
  }
  int number = 0;
  if (!TypeConverter::StringToInt(text.c_str(), &number)) {
    return false;
  }
  *converted = isBool ? (number != 0 ? 1 : 0) : number;
  return true;
}

void ConfigurationsLoader::WriteValue(const std::string& key, const Json::Value& value, double converted) {
  // The application's own numeric write: the validator may refuse the value
  // (the key keeps its previous one), and the owner's callback hears of it.
  try {
    // A false return means the store refused the value, and it is recorded as kCouldNotUpdate.
    if (!store.Update(key, converted)) {
      AddDescription(key, value, kCouldNotUpdate);
    }
  } catch (int code) {
    AddCode(key, value, code);
  }
}
