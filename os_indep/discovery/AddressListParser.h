#ifndef ZEL_OS_INDEP_DISCOVERY_ADDRESSLISTPARSER_H
#define ZEL_OS_INDEP_DISCOVERY_ADDRESSLISTPARSER_H

#include <functional>
#include <string>
#include <vector>

// What the two address-list files (specific IPs, deep search) share: one
// entry per line, blanks removed, short lines and "//" comments skipped, and
// a compact JSON status text of the last load.
class AddressListParser {
 public:
  // Adds the addresses a cleaned line yields to `ips`, or the line or the
  // addresses it could not use to `invalid`.
  using LineParser = std::function<void(const std::string& line, std::vector<std::string>* ips,
                                        std::vector<std::string>* invalid)>;

  static const char* const MESSAGE_SUCCESS;       // "Success"
  static const char* const MESSAGE_OPEN_FAILED;   // "Failed to open file"
  static const char* const MESSAGE_SOME_INVALID;  // "Success, but there were invalid addresses"

  // The line with every whitespace character removed, or an empty text when
  // the line is to be ignored (shorter than 3 characters, or a comment).
  static std::string CleanLine(const std::string& line);

  // Every line of `text` through `parseLine`; 0, or 1290 when anything was invalid.
  static int ParseText(const std::string& text, const LineParser& parseLine, std::vector<std::string>* ips,
                       std::vector<std::string>* invalid);

  // Resolves `path` ("default", any case, or empty: `defaultPath`), reads and
  // parses the file and builds the status text. Returns the status's code:
  // 0, 1290 (some lines invalid, the list is still usable) or 1289 (not
  // opened: the list is empty, and a missing default file is created empty).
  static int ParseFile(const std::string& path, const std::string& defaultPath, const LineParser& parseLine,
                       std::string* pathUsed, std::vector<std::string>* ips, std::string* status);

  static std::string StatusText(int code, const std::vector<std::string>& ips,
                                const std::vector<std::string>& invalid, const std::string& filePath,
                                const std::string& message);
};

#endif
