#include "os_indep/discovery/SpecificIPsParser.h"

#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/discovery/AddressListParser.h"
#include "posix/NixPlatform.h"

void SpecificIPsParser::ParseLine(const std::string& line, std::vector<std::string>* ips,
                                  std::vector<std::string>* invalid) {
  (DeviceUtilities::IsValidIP(line) ? ips : invalid)->push_back(line);
}

int SpecificIPsParser::ParseText(const std::string& text, std::vector<std::string>* ips,
                                 std::vector<std::string>* invalid) {
  return AddressListParser::ParseText(text, &SpecificIPsParser::ParseLine, ips, invalid);
}

int SpecificIPsParser::ParseFile(const std::string& path, std::string* pathUsed, std::vector<std::string>* ips,
                                 std::string* status) {
  return AddressListParser::ParseFile(path, NixPlatform::SPECIFIC_IPS_FILE_NAME, &SpecificIPsParser::ParseLine,
                                      pathUsed, ips, status);
}
