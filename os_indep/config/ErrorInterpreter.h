#ifndef ZEL_OS_INDEP_CONFIG_ERRORINTERPRETER_H
#define ZEL_OS_INDEP_CONFIG_ERRORINTERPRETER_H

#include <boost/shared_ptr.hpp>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os_indep/config/Interpreter.h"

namespace Json {
class Value;
}

// Turns error codes into texts. The texts come from the "errors" array of the
// constants file; on top of them the interpreter appends the context other
// code leaves here just before it throws (the unknown address, the unmatched
// names, what was wrong with the constants file, the calibration reason, a
// one-shot message registered for a code).
//
// Every member function takes the error lock for its whole duration, so the
// context setters may be called from any thread. None of them calls into the
// logger while holding it except to log load problems (the logger never calls
// back here).
class ErrorInterpreter : public Interpreter {
 public:
  enum ErrorMessageDuration { ONCE = 0 };

  struct ErrorMessage {
    int duration;
    int code;
    std::string text;
  };

  static const char* const ANY_ERROR_FILE;          // "any"
  static const char* const USE_DEFAUlT_ERROR_FILE;  // "default"
  static const char* const ERRORS_ARRAY_NAME;       // "errors"

  // The process-wide interpreter, created on first use. Loads first when
  // needed (always with LOAD_NOW); a failed load is not reported here: it
  // shows in the texts (not-loaded text, text of 1293).
  // `file`: null, "default", "any" or a path.
  static boost::shared_ptr<ErrorInterpreter> GetInterpreter(LoadOption option, const char* file);

  // The text of `code` for ZEL_ErrorToString (at most 255 characters): loads
  // with "any" if needed and never throws. Returned as a copy so that another
  // thread asking for the same code cannot change it under the caller.
  static std::string ErrorToString(int code);

  // The full text of `code`, cut to maxLength - 1 characters (the cut copy is
  // kept as the code's override text, which the returned pointer refers to).
  const char* ErrorCodeToString(int code, int maxLength);
  // The same text as a copy taken under the error lock.
  std::string ErrorCodeToStringCopy(int code, int maxLength);

  // Context setters.
  void SetInvalidAddress(int address);                           // appended once to 1202 / 1250
  void AddInvalidName(const std::string& name);                  // listed in the text of 1294
  void ClearInvalidNames();                                      // before each name lookup
  void SetInvalidConstantsFileMessage(const std::string& text);  // text of 1293 + ": " + text
  void SetUsingDefaultCalibrationError(int reason);              // appended once to 203

  // Replaces the one-shot message of `code`; it is appended to the code's text
  // the next time that text is asked for. Only duration ONCE is supported.
  static void RegisterErrorMessage(int duration, int code, const std::string& text);

  // Loads the texts from a JSON text holding an "errors" array; returns the
  // number of entries added (0: the array is missing or empty and nothing
  // changed). Throws 1293 when the text is not valid JSON or an entry is bad.
  int LoadStringIfHasErrorConstants(const std::string& json);

  // Name of the file the texts were loaded from (value of ZEL_ERROR_CONSTANTS_FILE).
  std::string GetFileName();

  // The startup file's choice of file for "any".
  static void SecretInitialSetErrorFile(const std::string& path);

  bool IsLoaded();

  ~ErrorInterpreter() override = default;

 private:
  ErrorInterpreter();

  bool ShouldLoadFile(const char* file, LoadOption option);
  void LoadIfNeeded(const char* file, LoadOption option);
  void LoadConstants(const char* file);
  int LoadArray(const Json::Value& errors);
  void AddRequiredCodes();
  std::string InternalErrorCodeToString(int code);
  const std::string& KeepOverride(int code, const std::string& text);
  bool IsDefaultFile(const std::string& name) const;
  std::string ResolveAnyFile() const;

  std::mutex errorLock;
  std::string loadedFileName;
  bool recordedFileName;
  bool loaded;
  std::map<int, std::string> errorMap;
  bool reloadWanted;
  std::string notLoadedText;
  std::string notFoundText;
  std::string invalidConstantsFileMessage;
  bool hasInvalidAddress;
  int invalidAddress;
  std::vector<std::string> invalidNames;
  int calibrationReason;
  std::map<int, std::string> overrideTexts;
  std::string defaultFileName;
  // The file the application chose last (ZEL_CONSTANTS_FILE,
  // ZEL_ERROR_CONSTANTS_FILE, ZEL_LoadConstantsFromFile): reloads caused by a
  // missing code or a failed load go back to it, not to the startup file.
  std::string applicationFileName;
};

#endif
