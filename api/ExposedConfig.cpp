// Exported functions of the library configuration store.
#include <cstring>

#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"

extern "C" {

// A null Parameter is refused before the store is touched; Update returning false becomes
// ZELE_INVALID_CONFIG_VALUE.
ZEL_API int ZEL_WriteLibraryConfigS(const char* Parameter, double Value) {
  ZEL_EXPOSED_FRAME({
    if (!Parameter) {
      return ZELE_NULL_POINTER;
    }
    if (!LibraryConfigurations::GetInstance()->Update(std::string(Parameter), Value)) {
      return ZELE_INVALID_CONFIG_VALUE;
    }
    return 0;
  });
}

// The library-version name is matched without regard to case and answered from
// LibraryConfigurations::LIBRARY_VERSION without asking the store; for any other name, whatever
// GetAndConvertToDouble throws becomes the return code.
ZEL_API int ZEL_ReadLibraryConfigS(const char* Parameter, double* Value) {
  ZEL_EXPOSED_FRAME({
    if (!Parameter || !Value) {
      return ZELE_NULL_POINTER;
    }
    if (strcasecmp(Parameter, ZEL_LIBRARY_VERSION) == 0) {
      *Value = LibraryConfigurations::LIBRARY_VERSION;
      return 0;
    }
    *Value = LibraryConfigurations::GetInstance()->GetAndConvertToDouble(Parameter);
    return 0;
  });
}

ZEL_API int ZEL_WriteLibraryConfigStringS(const char* Parameter, const char* String) {
  ZEL_EXPOSED_FRAME({
    if (!Parameter || !String) {
      return ZELE_NULL_POINTER;
    }
    LibraryConfigurations::GetInstance()->WriteString(Parameter, String);
    return 0;
  });
}

// Copies at most ZEL_MAX_TEXT_SIZE - 1 bytes and always terminates the text, so String needs room
// for ZEL_MAX_TEXT_SIZE chars; a longer value keeps only its first ZEL_MAX_TEXT_SIZE - 1
// characters.
ZEL_API int ZEL_ReadLibraryConfigStringS(const char* Parameter, char* String) {
  ZEL_EXPOSED_FRAME({
    if (!Parameter || !String) {
      return ZELE_NULL_POINTER;
    }
    std::string text = LibraryConfigurations::GetInstance()->ReadString(Parameter);
    size_t length = text.size() < ZEL_MAX_TEXT_SIZE - 1 ? text.size() : ZEL_MAX_TEXT_SIZE - 1;
    memcpy(String, text.data(), length);
    String[length] = '\0';
    return 0;
  });
}

// Only the null check is made here; any code LoadFile throws is returned.
ZEL_API int ZEL_LoadConfigurationFile(const char* FileName) {
  ZEL_EXPOSED_FRAME({
    if (!FileName) {
      return ZELE_NULL_POINTER;
    }
    LibraryConfigurations::GetInstance()->LoadFile(FileName);
    return 0;
  });
}

}  // extern "C"
