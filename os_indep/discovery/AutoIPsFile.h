#ifndef ZEL_OS_INDEP_DISCOVERY_AUTOIPSFILE_H
#define ZEL_OS_INDEP_DISCOVERY_AUTOIPSFILE_H

#include <json/value.h>

#include <string>
#include <vector>

#include "os_indep/discovery/NetworkResponse.h"

class RequestResults;

// The remembered-addresses file: {"autoIPs": [{"ip", "port", "deviceType",
// "errorDaysSinceSuccess": [dates], "lastKnownDevice": {...}}]}, written
// indented with a tab per level.
class AutoIPsFile {
 public:
  // A failure that carries a text for the results.
  struct Failure {
    int code;
    std::string message;
  };

  // An entry left out while parsing, with the error it is recorded as.
  struct SkippedEntry {
    int code;
    std::string message;
  };

  // What identifies one version of the file on disk.
  struct Stamp {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modifiedNs = 0;
    bool operator==(const Stamp& other) const {
      return device == other.device && inode == other.inode && size == other.size &&
             modifiedNs == other.modifiedNs;
    }
  };

  static const char* const ROOT_KEY;              // "autoIPs"
  static const char* const OPEN_FAILURE_MESSAGE;  // "File open failure"

  // Reads and parses a file. A file that does not exist or holds only
  // blanks gives *missing = true and a null root (no failure: nothing is
  // remembered yet; the first save creates it). Throws
  // Failure 1316 when it exists but cannot be read, 1317 when it is not JSON.
  static Json::Value ReadFile(const std::string& path, bool* missing);
  // Parses a text; Failure 1317 with the parser's messages.
  static Json::Value ParseText(const std::string& text);

  // The entries of a parsed file (ParseJsonAutoIPs). A missing "autoIPs"
  // throws Failure 1317; an entry lacking "ip", "port" or "deviceType", or
  // with a port other than 502 or 52362, is skipped with a 1317 entry in
  // `results` (may be null); an invalid device type throws 1222 and an
  // invalid address 1277 (plain codes: the whole read fails).
  static std::vector<NetworkResponse> ParseState(const Json::Value& root, RequestResults* results);
  // The same, giving the skipped entries instead of recording them.
  static std::vector<NetworkResponse> ParseEntries(const Json::Value& root, std::vector<SkippedEntry>* skipped);

  // The stamp of an existing file; false when it cannot be looked at.
  static bool GetStamp(const std::string& path, Stamp* stamp);
  // The entries as reading them back from the file gives them: not
  // answered, and only the remembered members of the last known device.
  static std::vector<NetworkResponse> AsWritten(const std::vector<NetworkResponse>& entries);
  // Whether two lists, as AsWritten gives them, write the same file.
  static bool SameContent(const std::vector<NetworkResponse>& first, const std::vector<NetworkResponse>& second);

  static Json::Value JsonifyState(const std::vector<NetworkResponse>& entries);
  // The text written to the file.
  static std::string ToText(const std::vector<NetworkResponse>& entries);
  // Truncates and writes; Failure 1316 when the file cannot be written.
  static void OutputToFile(const std::string& path, const std::vector<NetworkResponse>& entries);

  // Only these members of a device description are remembered.
  static Json::Value LastKnownDevice(const Json::Value& description);
};

#endif
