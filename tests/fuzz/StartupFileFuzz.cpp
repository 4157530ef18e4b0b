// Startup configuration files: the parse alone for every input, and the whole
// load through the exported function when no entry names a file key (a
// fuzzer must not point the library's files wherever its input says).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/config/ConfigurationsLoader.h"

namespace {

std::string scratchFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSourceTreeFiles();
  scratchFile = "/tmp/zel_fuzz_startup_" + std::to_string(getpid()) + ".json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<ConfigurationsLoader::Entry> entries;
  std::string messages;
  bool missingConfigs = false;
  int code = ConfigurationsLoader::ParseConfigText(text, &entries, &messages, &missingConfigs);
  if (code != 0 && code != 1290) {
    abort();
  }
  if (code != 0) {
    return 0;
  }
  for (const ConfigurationsLoader::Entry& entry : entries) {
    // An entry that is not a one-member object carries its whole text as
    // value; it may hide a file key too.
    if (fuzz::NamesAFile(entry.first) ||
        (entry.first.empty() && fuzz::NamesAFile(ConfigurationsLoader::StyledValue(entry.second)))) {
      return 0;
    }
  }
  FILE* file = fopen(scratchFile.c_str(), "wb");
  if (file == nullptr) {
    abort();
  }
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
  int loaded = ZEL_LoadConfigurationFile(scratchFile.c_str());
  char message[ZEL_MAX_TEXT_SIZE];
  ZEL_ErrorToString(loaded, message);
  remove(scratchFile.c_str());
  return 0;
}
