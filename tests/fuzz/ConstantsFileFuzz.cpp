// The constants file: register map and error texts parsed from JSON text,
// then used for the lookups that read what was loaded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "include/ZelmarkDaq.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSourceTreeFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (ZEL_LoadConstantsFromString(text.c_str()) != 0) {
    return 0;
  }
  const char* names[] = {"AIN0", "SERIAL_NUMBER", "DIO#(0:22)_EF_INDEX", "FIO3", ""};
  for (const char* name : names) {
    int address = 0;
    int type = 0;
    ZEL_NameToAddress(name, &address, &type);
    ZEL_AddressToType(address, &type);
  }
  char errorText[ZEL_MAX_TEXT_SIZE];
  for (int code : {0, 201, 1224, 1255, 2940, -1}) {
    ZEL_ErrorToString(code, errorText);
  }
  double value = 0;
  ZEL_LookupConstantValue("STREAM_RESOLUTION", "DEFAULT", &value);
  char constantName[ZEL_MAX_TEXT_SIZE];
  ZEL_LookupConstantName("STREAM_RESOLUTION", 0, constantName);
  return 0;
}
