/*
 * Parses the specific-IPs list from a file or from a text by giving ParseLine to the shared
 * AddressListParser, which splits the input into lines and passes each one in. ParseLine puts each
 * line into either the valid or the invalid list.
 */
#include "os_indep/discovery/SpecificIPsParser.h"

#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/discovery/AddressListParser.h"
#include "posix/NixPlatform.h"

void SpecificIPsParser::ParseLine(const std::string& line, std::vector<std::string>* ips,
                                  std::vector<std::string>* invalid) {
  // The address check reads up to a zero byte: a line holding one is not an address.
  bool valid = line.find('\0') == std::string::npos && DeviceUtilities::IsValidIP(line);
  (valid ? ips : invalid)->push_back(line);
}

int SpecificIPsParser::ParseText(const std::string& text, std::vector<std::string>* ips,
                                 std::vector<std::string>* invalid) {
  return AddressListParser::ParseText(text, &SpecificIPsParser::ParseLine, ips, invalid);
}

int SpecificIPsParser::ParseFile(const std::string& path, std::string* pathUsed, std::vector<std::string>* ips,
                                 std::string* status) {
  // The fixed file name is passed along with the path, and AddressListParser decides how the two
  // combine into pathUsed.
  return AddressListParser::ParseFile(path, NixPlatform::SPECIFIC_IPS_FILE_NAME, &SpecificIPsParser::ParseLine,
                                      pathUsed, ips, status);
}
