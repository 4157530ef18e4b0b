#ifndef ZEL_OS_INDEP_DISCOVERY_SPECIFICIPSPARSER_H
#define ZEL_OS_INDEP_DISCOVERY_SPECIFICIPSPARSER_H

#include <string>
#include <vector>

// The specific-IPs file: one dotted IPv4 address per line, tried directly by
// every network search.
class SpecificIPsParser {
 public:
  // 0, 1290 (some lines invalid; the valid ones are kept) or 1289 (not opened).
  static int ParseFile(const std::string& path, std::string* pathUsed, std::vector<std::string>* ips,
                       std::string* status);
  // The same over a text (no file); 0 or 1290.
  static int ParseText(const std::string& text, std::vector<std::string>* ips, std::vector<std::string>* invalid);
  static void ParseLine(const std::string& line, std::vector<std::string>* ips, std::vector<std::string>* invalid);
};

#endif
