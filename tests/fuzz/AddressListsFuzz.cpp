// The specific-IPs and deep-search address lists: every address either
// parser returns must be a dotted IPv4 address the library itself accepts,
// and a deep-search range must not expand without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/discovery/DeepSearchIPsParser.h"
#include "os_indep/discovery/SpecificIPsParser.h"

namespace {

void CheckAddresses(const std::vector<std::string>& ips) {
  for (const std::string& ip : ips) {
    unsigned int number = 0;
    if (ZEL_IPToNumber(ip.c_str(), &number) != 0) {
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t lines = 1;
  for (char c : text) {
    lines += c == '\n';
  }
  std::vector<std::string> ips;
  std::vector<std::string> invalid;
  int code = SpecificIPsParser::ParseText(text, &ips, &invalid);
  if ((code != 0 && code != 1290) || (code == 0) != invalid.empty() || ips.size() > lines) {
    abort();
  }
  CheckAddresses(ips);

  ips.clear();
  invalid.clear();
  code = DeepSearchIPsParser::ParseText(text, &ips, &invalid);
  // One line is one range of a last byte: at most 256 addresses.
  if ((code != 0 && code != 1290) || (code == 0) != invalid.empty() || ips.size() > 256 * lines ||
      invalid.size() > (DeepSearchIPsParser::MAX_INVALID_PER_LINE + 1) * lines) {
    abort();
  }
  CheckAddresses(ips);
  return 0;
}
