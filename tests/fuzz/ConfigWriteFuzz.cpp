// Configuration writes as an application makes them: any key with a text or
// a number. Keys that name files are left out: a fuzzer must not write or
// read files wherever its input points.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "include/ZelmarkDaq.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSourceTreeFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> texts = fuzz::SplitTexts(data, size, 3);
  const std::string& key = texts[0];
  if (fuzz::NamesAFile(key)) {
    return 0;
  }
  ZEL_WriteLibraryConfigStringS(key.c_str(), texts[1].c_str());
  double number = 0;
  if (texts[2].size() >= sizeof(number)) {
    memcpy(&number, texts[2].data(), sizeof(number));
    ZEL_WriteLibraryConfigS(key.c_str(), number);
  }
  double read = 0;
  ZEL_ReadLibraryConfigS(key.c_str(), &read);
  char text[ZEL_MAX_TEXT_SIZE];
  ZEL_ReadLibraryConfigStringS(key.c_str(), text);
  // Whatever was written, the log stays off and its ring small, so runs stay
  // quiet and independent of each other.
  ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, 1);
  ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 4000);
  return 0;
}
