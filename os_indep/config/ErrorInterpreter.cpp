/*
 * Maps error codes to texts for the whole process through one interpreter kept in a SingletonSlot,
 * with the texts taken from the "errors" array of a JSON constants file or string. GetInterpreter
 * creates the interpreter on first use and, on each call, lets ShouldLoadFile decide whether to
 * reload. LoadConstants works out which file to read, fills errorMap through LoadArray, and
 * AddRequiredCodes then adds texts for the two constants-file codes whatever the load did.
 * InternalErrorCodeToString looks a code up and adds context left in instance fields by the
 * setters, or a one-shot message from state shared by all instances. Instance fields are guarded
 * by errorLock; the shared state has its own two locks.
 */
#include "os_indep/config/ErrorInterpreter.h"

#include <json/json.h>

#include <boost/format.hpp>
#include <fstream>
#include <list>
#include <sstream>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/OpenedForReading.h"
#include "os_indep/util/SingletonSlot.h"
#include "posix/NixPlatform.h"

// The three names callers pass as `file` or look up in the JSON root; "any" and "default" are
// compared exactly, so case matters.
const char* const ErrorInterpreter::ANY_ERROR_FILE = "any";
const char* const ErrorInterpreter::USE_DEFAUlT_ERROR_FILE = "default";
const char* const ErrorInterpreter::ERRORS_ARRAY_NAME = "errors";

namespace {

// Formats filled with the resolved path; they also serve as notLoadedText, the answer for every
// code while nothing is loaded.
const char* const kCannotOpenFormat = "The error constants file '%1%' could not be opened.";
const char* const kInvalidJsonFormat = "The error constants file '%1%' did not contain valid JSON.";
const char* const kStringLoadedName =
    "A JSON string has been loaded as the error constants via ZEL_LoadConstantsFromString.";
const char* const kInvalidConstantsFileName = "ZELE_INVALID_CONSTANTS_FILE";
const char* const kConstantsFileNotFoundName = "ZELE_CONSTANTS_FILE_NOT_FOUND";
const char* const kLegacySupportLink = "https://zelmark.example/support/legacy-devices";

// State shared by every instance (and alive before the first one): the
// startup file's choice and the one-shot messages, each with its own lock.
struct SharedState {
  std::mutex initialFileLock;
  std::string initialFileName;
  std::mutex messagesLock;
  // At most one message per code: RegisterErrorMessage removes the earlier one before appending.
  std::list<ErrorInterpreter::ErrorMessage> messages;
};

// Allocated once and never deleted, so it stays valid in whatever order statics are destroyed at
// exit.
SharedState& Shared() {
  static SharedState* state = new SharedState();
  return *state;
}

// The whole text of the code is built here; the text the file gives that code is not used. The
// page name is appended after a slash.
std::string UnsupportedModelText(const char* name, const char* model, const char* page) {
  return std::string(name) + " - reason: ZEL does not support " + model +
         " devices. The Zelmark Tern driver supports " + model + " devices: " + kLegacySupportLink + "/" + page;
}

// Member of an entry rendered for the failure message; false when absent.
bool MemberText(const Json::Value& entry, const char* member, std::string& text) {
  // Scalars come out through asString (5 gives "5", true gives "true"); arrays and objects are
  // written as compact JSON because indentation is empty, e.g. [1,2].
  if (!entry.isObject() || !entry.isMember(member)) {
    return false;
  }
  const Json::Value& value = entry[member];
  if (value.isString() || value.isNumeric() || value.isBool()) {
    text = value.asString();
  } else {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    text = Json::writeString(writer, value);
  }
  return true;
}

// Example: {"string":"X","error":7} gives Failed to add errorcode: "string":"X", "error":"7"; a
// non-object entry, or one with neither member, gives the fixed "unknown Json::Value".
std::string FailedEntryMessage(const Json::Value& entry) {
  std::string message = "Failed to add errorcode: ";
  std::string text;
  std::string code;
  bool hasText = MemberText(entry, "string", text);
  bool hasCode = MemberText(entry, "error", code);
  if (!hasText && !hasCode) {
    return message + "unknown Json::Value";
  }
  if (hasText) {
    message += "\"string\":\"" + text + "\"";
  }
  if (hasText && hasCode) {
    message += ", ";
  }
  if (hasCode) {
    message += "\"error\":\"" + code + "\"";
  }
  return message;
}

// Returns false with the parser's text in `errors`, whether the parser reports or throws.
bool ParseJson(std::istream& in, Json::Value& root, std::string& errors) {
  Json::CharReaderBuilder builder;
  try {
    return Json::parseFromStream(builder, in, &root, &errors);
  } catch (const Json::Exception& e) {
    // The parser throws instead of reporting for input nested past its
    // depth limit; that is an invalid file like any other.
    errors = e.what();
    return false;
  }
}

}  // namespace

ErrorInterpreter::ErrorInterpreter()
    : recordedFileName(false),
      loaded(false),
      reloadWanted(false),
      hasInvalidAddress(false),
      invalidAddress(0),
      calibrationReason(0),
      defaultFileName(NixPlatform::CONSTANTS_FILE_NAME) {}

// Peek first, so the store is only touched while no interpreter exists yet. LoadIfNeeded then runs
// on every call, so a missing code or a failed load can trigger a reload on the next request.
boost::shared_ptr<ErrorInterpreter> ErrorInterpreter::GetInterpreter(LoadOption option, const char* file) {
  SingletonSlot<ErrorInterpreter>& slot = SingletonSlot<ErrorInterpreter>::Instance();
  boost::shared_ptr<ErrorInterpreter> interpreter = slot.Peek();
  if (!interpreter) {
    // The store first: creating it applies the startup file, which may name
    // the constants file that "any" stands for.
    LibraryConfigurations::GetInstance();
    interpreter = slot.Get([]() { return boost::shared_ptr<ErrorInterpreter>(new ErrorInterpreter()); });
  }
  interpreter->LoadIfNeeded(file, option);
  return interpreter;
}

// Only int exceptions are caught; one comes from a registered message whose duration is not ONCE.
std::string ErrorInterpreter::ErrorToString(int code) {
  try {
    return GetInterpreter(LOAD_IF_NEEDED, ANY_ERROR_FILE)->ErrorCodeToStringCopy(code, ZEL_MAX_TEXT_SIZE);
  } catch (int) {
    return "An unknown error has occurred in ZEL_ErrorToString";
  }
}

// The literal "default" or the platform's file path both count as the default file.
bool ErrorInterpreter::IsDefaultFile(const std::string& name) const {
  return name == USE_DEFAUlT_ERROR_FILE || name == defaultFileName;
}

// Precedence: the file the application chose, then the startup file's choice, then the platform
// file.
std::string ErrorInterpreter::ResolveAnyFile() const {
  if (!applicationFileName.empty()) {
    return applicationFileName;
  }
  {
    std::lock_guard<std::mutex> lock(Shared().initialFileLock);
    if (!Shared().initialFileName.empty()) {
      return Shared().initialFileName;
    }
  }
  return defaultFileName;
}

// A reload is forced by LOAD_NOW, a missing code seen since the last load, a failed load, or no
// recorded file. Otherwise "any" keeps what is loaded; null or default keeps a loaded default
// file; a null file with a non-default file loaded returns true, so LoadConstants(null) goes back
// to the default path. A different path, e.g. "/b.json" while "/a.json" is loaded, reloads.
bool ErrorInterpreter::ShouldLoadFile(const char* file, LoadOption option) {
  if (option == LOAD_NOW || reloadWanted || !loaded || !recordedFileName) {
    return true;
  }
  if (file && std::string(file) == ANY_ERROR_FILE) {
    return false;
  }
  if ((!file || IsDefaultFile(file)) && IsDefaultFile(loadedFileName)) {
    return false;
  }
  return !file || std::string(file) != loadedFileName;
}

void ErrorInterpreter::LoadIfNeeded(const char* file, LoadOption option) {
  std::lock_guard<std::mutex> lock(errorLock);
  if (ShouldLoadFile(file, option)) {
    LoadConstants(file);
  }
}

void ErrorInterpreter::LoadConstants(const char* file) {
  // Cleared before anything can fail, so a failed load leaves only the codes AddRequiredCodes puts
  // back.
  errorMap.clear();
  std::string path;
  if (!file || IsDefaultFile(file)) {
    path = defaultFileName;
  } else if (std::string(file) == ANY_ERROR_FILE) {
    path = ResolveAnyFile();
  } else {
    path = file;
  }
  // Only an explicit path or "default" becomes the application's choice; null and "any" leave it
  // as it was.
  if (file && std::string(file) != ANY_ERROR_FILE) {
    applicationFileName = path;
  }
  loadedFileName = path;
  recordedFileName = true;

  std::ifstream in(path.c_str());
  if (!OpenedForReading(in)) {
    std::string text = boost::str(boost::format(kCannotOpenFormat) % path);
    // Every text asked for tries the file again while it cannot be opened;
    // the log names the path once, not at each of them.
    if (loaded || text != notLoadedText) {
      Logger::GetLogger()->Log(ZEL_ERROR, text);
    }
    notLoadedText = text;
    loaded = false;
    // The required codes are added even on failure, so the constants-file codes still have a text.
    AddRequiredCodes();
    return;
  }
  loaded = true;
  Json::Value root;
  std::string parseErrors;
  // Valid JSON whose root is not an object (an array, a number) counts as invalid too.
  if (!ParseJson(in, root, parseErrors) || !root.isObject()) {
    Logger::GetLogger()->Log(ZEL_ERROR, "Error message from jsoncpp: " + parseErrors);
    loaded = false;
    // The resolved path, not the argument: after a reload with "any" the
    // argument would name no file at all.
    notLoadedText = boost::str(boost::format(kInvalidJsonFormat) % path);
    invalidConstantsFileMessage = notLoadedText;
    AddRequiredCodes();
    return;
  }
  try {
    // A missing "errors" member reads as an empty array, so the load counts as successful with 0
    // added and reloadWanted stays as it was.
    int added = LoadArray(root.get(ERRORS_ARRAY_NAME, Json::Value(Json::arrayValue)));
    invalidConstantsFileMessage.clear();
    if (added > 0) {
      // A missing-code reload request is dropped only once at least one text was added.
      reloadWanted = false;
    }
  } catch (int) {
    // The entry's problem is in the text of 1293; what was added stays.
  }
  AddRequiredCodes();
}

// Each entry needs "string" and an int "error"; the text is stored upper-cased. On a duplicate
// code the first text is kept and not counted: codes 5, 5 give added == 1. The first bad entry
// throws, and the entries before it stay in errorMap.
int ErrorInterpreter::LoadArray(const Json::Value& errors) {
  if (!errors.isArray()) {
    invalidConstantsFileMessage = FailedEntryMessage(errors);
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  int added = 0;
  for (const Json::Value& entry : errors) {
    int code = 0;
    std::string text;
    bool valid = entry.isObject() && entry.isMember("string") && entry.isMember("error");
    if (valid) {
      try {
        const Json::Value& codeValue = entry["error"];
        valid = codeValue.isIntegral() && codeValue.isInt();
        if (valid) {
          code = codeValue.asInt();
          text = ToUpperCase(entry["string"].asString());
        }
      } catch (const Json::Exception&) {
        valid = false;
      }
    }
    if (!valid) {
      if (added > 0) {
        reloadWanted = false;
      }
      invalidConstantsFileMessage = FailedEntryMessage(entry);
      throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
    }
    if (errorMap.emplace(code, text).second) {
      ++added;
    }
  }
  return added;
}

// emplace leaves a text the file already gave these codes in place; on allocation failure only a
// warning is logged.
void ErrorInterpreter::AddRequiredCodes() {
  const std::pair<int, const char*> required[] = {{ZELE_INVALID_CONSTANTS_FILE, kInvalidConstantsFileName},
                                                  {ZELE_CONSTANTS_FILE_NOT_FOUND, kConstantsFileNotFoundName}};
  for (const auto& codeAndText : required) {
    try {
      errorMap.emplace(codeAndText.first, codeAndText.second);
    } catch (const std::bad_alloc&) {
      Logger::GetLogger()->Log(ZEL_WARNING, std::string("Could not add ") + codeAndText.second + " to errorMap\n");
    }
  }
}

// The file name is replaced by the fixed string-loaded name before parsing, so it changes even
// when the JSON is invalid or has no entries.
int ErrorInterpreter::LoadStringIfHasErrorConstants(const std::string& json) {
  std::lock_guard<std::mutex> lock(errorLock);
  loadedFileName = kStringLoadedName;
  recordedFileName = true;
  Json::Value root;
  std::string parseErrors;
  std::istringstream in(json);
  if (!ParseJson(in, root, parseErrors) || !root.isObject()) {
    Logger::GetLogger()->Log(ZEL_ERROR, "Error message from jsoncpp: " + parseErrors);
    loaded = false;
    notLoadedText = boost::str(boost::format(kInvalidJsonFormat) % kStringLoadedName);
    invalidConstantsFileMessage = notLoadedText;
    AddRequiredCodes();
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  const Json::Value& errors = root[ERRORS_ARRAY_NAME];
  // A missing or empty array returns 0 without clearing errorMap, so the previous texts stay.
  if (!errors.isArray() || errors.empty()) {
    return 0;
  }
  errorMap.clear();
  int added = 0;
  try {
    added = LoadArray(errors);
  } catch (int) {
    AddRequiredCodes();
    throw;
  }
  invalidConstantsFileMessage.clear();
  if (added > 0) {
    reloadWanted = false;
    loaded = true;
    std::lock_guard<std::mutex> messagesLock(Shared().messagesLock);
    // Pending one-shot messages are dropped only when the new texts took effect.
    Shared().messages.clear();
  }
  AddRequiredCodes();
  return added;
}

// The returned reference stays valid until the next override of the same code replaces its text.
const std::string& ErrorInterpreter::KeepOverride(int code, const std::string& text) {
  std::string& kept = overrideTexts[code];
  kept = text;
  return kept;
}

// An unknown code returns notLoadedText while nothing is loaded; once loaded it sets reloadWanted,
// so the next GetInterpreter call reloads the file.
std::string ErrorInterpreter::InternalErrorCodeToString(int code) {
  auto found = errorMap.find(code);
  if (found == errorMap.end()) {
    if (!loaded) {
      return notLoadedText;
    }
    reloadWanted = true;
    notFoundText = boost::str(boost::format("Error code '%d' not found in constants file") % code);
    return notFoundText;
  }
  const std::string& text = found->second;
  switch (code) {
    case ZELE_MODBUS_ILLEGAL_ADDRESS:
    case ZELE_INVALID_ADDRESS:
      // Appended once, then forgotten: with address 1000 the text becomes "<text>: 1000" and the
      // next request gives the plain text.
      if (hasInvalidAddress) {
        hasInvalidAddress = false;
        return text + ": " + std::to_string(invalidAddress);
      }
      break;
    case ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL:
      return UnsupportedModelText("ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL", "Robin", "robin");
    case ZELE_PLOVER_NOT_SUPPORTED_BY_ZEL:
      return UnsupportedModelText("ZELE_PLOVER_NOT_SUPPORTED_BY_ZEL", "Plover", "plover");
    case ZELE_EGRETNOT_SUPPORTED_BY_ZEL:
      return UnsupportedModelText("ZELE_EGRETNOT_SUPPORTED_BY_ZEL", "Egret", "egret");
    case ZELE_DEFAULT_CALIBRATION_USED:
      // A reason of 0 means none was set; a set reason is appended once and then reset.
      if (calibrationReason != 0) {
        int reason = calibrationReason;
        calibrationReason = 0;
        return text + " (reason: " + std::to_string(reason) + ")";
      }
      break;
    case ZELE_INVALID_CONSTANTS_FILE:
      // The stored message replaces the whole text instead of being appended to it.
      if (!invalidConstantsFileMessage.empty()) {
        return invalidConstantsFileMessage;
      }
      break;
    case ZELE_INVALID_NAME:
      // Names are kept after reading; e.g. A and B give "<text>: [A, B]" until ClearInvalidNames.
      if (!invalidNames.empty()) {
        std::string joined;
        for (size_t i = 0; i < invalidNames.size(); ++i) {
          joined += (i ? ", " : "") + invalidNames[i];
        }
        return text + ": [" + joined + "]";
      }
      break;
    default:
      break;
  }
  std::lock_guard<std::mutex> messagesLock(Shared().messagesLock);
  // The first message for the code is consumed: a ONCE message is appended and erased, any other
  // duration throws ZELE_UNSUPPORTED_CASE.
  for (auto message = Shared().messages.begin(); message != Shared().messages.end(); ++message) {
    if (message->code == code) {
      if (message->duration != ONCE) {
        throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
      }
      std::string withMessage = text + ": " + message->text;
      Shared().messages.erase(message);
      return withMessage;
    }
  }
  return text;
}

const char* ErrorInterpreter::ErrorCodeToString(int code, int maxLength) {
  std::lock_guard<std::mutex> lock(errorLock);
  std::string text = InternalErrorCodeToString(code);
  // A maxLength of 0 or less means no cut; 256 keeps at most 255 characters.
  if (maxLength > 0 && text.size() > static_cast<size_t>(maxLength - 1)) {
    text.resize(maxLength - 1);
  }
  return KeepOverride(code, text).c_str();
}

std::string ErrorInterpreter::ErrorCodeToStringCopy(int code, int maxLength) {
  std::lock_guard<std::mutex> lock(errorLock);
  std::string text = InternalErrorCodeToString(code);
  if (maxLength > 0 && text.size() > static_cast<size_t>(maxLength - 1)) {
    text.resize(maxLength - 1);
  }
  return text;
}

void ErrorInterpreter::SetInvalidAddress(int address) {
  std::lock_guard<std::mutex> lock(errorLock);
  hasInvalidAddress = true;
  invalidAddress = address;
}

void ErrorInterpreter::AddInvalidName(const std::string& name) {
  std::lock_guard<std::mutex> lock(errorLock);
  invalidNames.push_back(name);
}

void ErrorInterpreter::ClearInvalidNames() {
  std::lock_guard<std::mutex> lock(errorLock);
  invalidNames.clear();
}

// Prefixed with the code's loaded text, or its constant name when errorMap has no entry for it.
void ErrorInterpreter::SetInvalidConstantsFileMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(errorLock);
  auto found = errorMap.find(ZELE_INVALID_CONSTANTS_FILE);
  std::string codeText = found != errorMap.end() ? found->second : std::string(kInvalidConstantsFileName);
  invalidConstantsFileMessage = codeText + ": " + text;
}

void ErrorInterpreter::SetUsingDefaultCalibrationError(int reason) {
  std::lock_guard<std::mutex> lock(errorLock);
  calibrationReason = reason;
}

// A newer message for the same code replaces the older one and moves to the end of the list.
void ErrorInterpreter::RegisterErrorMessage(int duration, int code, const std::string& text) {
  std::lock_guard<std::mutex> lock(Shared().messagesLock);
  auto& messages = Shared().messages;
  for (auto message = messages.begin(); message != messages.end(); ++message) {
    if (message->code == code) {
      messages.erase(message);
      break;
    }
  }
  messages.push_back(ErrorMessage{duration, code, text});
}

std::string ErrorInterpreter::GetFileName() {
  std::lock_guard<std::mutex> lock(errorLock);
  return loadedFileName;
}

bool ErrorInterpreter::IsLoaded() {
  std::lock_guard<std::mutex> lock(errorLock);
  return loaded;
}

void ErrorInterpreter::SecretInitialSetErrorFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(Shared().initialFileLock);
  Shared().initialFileName = path;
}
