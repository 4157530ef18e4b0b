// Open and listing requests: device type, connection type and identifier
// texts (and numbers) as an application passes them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "os_indep/device/OpenAdapter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSourceTreeFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> texts = fuzz::SplitTexts(data, size, 3);
  try {
    OpenAdapter request(texts[0].c_str(), texts[1].c_str(), texts[2].c_str());
    (void)request.GetIdentifierWithNoPort();
  } catch (int) {
  }
  // The numeric form takes the codes from the first bytes.
  fuzz::Reader reader(data, size);
  int deviceType = static_cast<int16_t>(reader.Word());
  int connectionType = static_cast<int8_t>(reader.Byte());
  try {
    OpenAdapter request(deviceType, connectionType, texts[2].c_str());
    (void)request.GetPort();
  } catch (int) {
  }
  try {
    OpenAdapter::ParseDeviceType(texts[0]);
  } catch (int) {
  }
  try {
    OpenAdapter::ParseAPIConnectionType(texts[1].c_str());
  } catch (int) {
  }
  return 0;
}
