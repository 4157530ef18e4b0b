#ifndef ZEL_OS_INDEP_CONFIG_CONFIGURATIONSLOADER_H
#define ZEL_OS_INDEP_CONFIG_CONFIGURATIONSLOADER_H

#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

class LibraryConfigurations;

// Reads a startup configuration file (a JSON object whose member
// ZEL_CONFIG_VALUES is an array of one-member objects) into the store. Each
// entry is applied on its own; problems are collected and reported together
// as 1290 with a text attached to that code.
//
// Store keys are written through the store's typed write, so their validators
// and change callbacks run exactly as for a numeric write from the
// application. Whatever reaches the logger (log entries, the log file) is not
// done here but handed back in Deferred: the store may be under construction,
// and the logger reads the store when it is created.
class ConfigurationsLoader {
 public:
  static const char* const CONFIGS_KEY;        // "ZEL_CONFIG_VALUES"
  static const char* const IGNORE_KEY;         // "description"
  static const char* const STARTUP_FILE_NAME;  // "zel_startup_configs.json"

  enum ErrorKind { KIND_CODE = 0, KIND_DESCRIPTION = 1 };

  struct ErrorInfo {
    int code;
    std::string description;
    int kind;
    std::string key;
    std::string value;
  };

  // What a load leaves to be done once no creation lock is held.
  struct Deferred {
    std::vector<std::pair<int, std::string>> logEntries;
    bool hasLogFile = false;
    std::string logFile;
    bool Empty() const { return logEntries.empty() && !hasLogFile; }
    void Apply() const;
  };

  using Entry = std::pair<std::string, Json::Value>;

  explicit ConfigurationsLoader(LibraryConfigurations& store);

  // Loads a file ("default", any case, names the default startup file).
  // Throws 1289 when it cannot be opened, 1290 when it is not valid or an
  // entry failed (the entries before and after a failing one stay applied).
  void LoadFile(const std::string& path, Deferred& deferred);
  // The same for a JSON text.
  void LoadJsonString(const std::string& text, Deferred& deferred);

  const std::vector<ErrorInfo>& GetErrors() const { return errors; }

  static std::string ResolvePath(const std::string& path);
  // Where "default" points; tests set their own before the store exists
  // (empty restores the platform's file).
  static void SetDefaultFileName(const std::string& path);

  // The parse alone, touching nothing: 0 with the entries in file order
  // (entries that are not a one-member object come back with an empty key and
  // the whole entry as value), or 1290 with the parser's messages in
  // `messages` (`missingConfigs` tells the missing-member case apart).
  static int ParseConfigText(const std::string& text, std::vector<Entry>* entries, std::string* messages,
                             bool* missingConfigs);

  // The collected message of step "any problem": "Errors loading config file: ..."
  static std::string BuildErrorMessage(const std::vector<ErrorInfo>& errors);
  // A value as styled JSON text without its final newline.
  static std::string StyledValue(const Json::Value& value);

 private:
  void Load(const std::string& text, const char* parseErrorPrefix, Deferred& deferred);
  void ParseJsonEntry(const std::string& key, const Json::Value& value, Deferred& deferred);
  bool ApplyFileKey(const std::string& key, const Json::Value& value, Deferred& deferred);
  void ApplyStoreKey(const std::string& key, const Json::Value& value);
  bool ConvertForKey(const std::string& key, const Json::Value& value, double* converted);
  void WriteValue(const std::string& key, const Json::Value& value, double converted);
  void AddCode(const std::string& key, const Json::Value& value, int code);
  void AddDescription(const std::string& key, const Json::Value& value, const std::string& description);

  LibraryConfigurations& store;
  std::vector<ErrorInfo> errors;
};

#endif
