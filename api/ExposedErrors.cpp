// Exported function of the error texts.
#include <cstring>

#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/log/Logger.h"

extern "C" {

ZEL_API void ZEL_ErrorToString(int ErrorCode, char* ErrorString) {
  // The frame's code has nowhere to go: failures are swallowed.
  ::zel::api::Framed(::zel::api::kExposedSource, __LINE__, [&]() -> int {
    if (!ErrorString) {
      Logger::GetLogger()->Log(ZEL_ERROR, "ZEL_ErrorToString has received a null ErrorString. ErrorCode is " +
                                              std::to_string(ErrorCode) + ".");
      return ZELE_NULL_POINTER;
    }
    std::string text = ErrorInterpreter::ErrorToString(ErrorCode);
    size_t length = text.size() < ZEL_MAX_TEXT_SIZE - 1 ? text.size() : ZEL_MAX_TEXT_SIZE - 1;
    memcpy(ErrorString, text.data(), length);
    ErrorString[length] = '\0';
    return 0;
  });
}

}  // extern "C"
