#ifndef ZEL_OS_INDEP_DISCOVERY_DEEPSEARCHIPSPARSER_H
#define ZEL_OS_INDEP_DISCOVERY_DEEPSEARCHIPSPARSER_H

#include <string>
#include <vector>

// The deep-search file: one range per line, "a.b.c.low-high" (a single
// address is "a.b.c.n-n"), with optional "//" comments after it. Every
// address of the range is tried when a search found too little.
class DeepSearchIPsParser {
 public:
  // At most this many out-of-range addresses of one line are listed as
  // invalid, so a line such as 1.2.3.0-2000000000 cannot exhaust memory.
  static constexpr int MAX_INVALID_PER_LINE = 256;

  // 0, 1290 (some lines or addresses invalid) or 1289 (not opened).
  static int ParseFile(const std::string& path, std::string* pathUsed, std::vector<std::string>* ips,
                       std::string* status);
  // The same over a text (no file); 0 or 1290.
  static int ParseText(const std::string& text, std::vector<std::string>* ips, std::vector<std::string>* invalid);
  static void ParseLine(const std::string& line, std::vector<std::string>* ips, std::vector<std::string>* invalid);
};

#endif
