// Exported functions of the debug log.
#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"

extern "C" {

ZEL_API int ZEL_Log(int Level, const char* String) {
  // Logs with 0 as the handle argument and returns the logger's status after logging instead of a
  // fixed success code.
  ZEL_EXPOSED_FRAME({
    if (!String) {
      return ZELE_NULL_POINTER;
    }
    boost::shared_ptr<Logger> logger = Logger::GetLogger();
    logger->Log(Level, String, 0);
    return logger->GetStatus();
  });
}

ZEL_API int ZEL_ResetLog(void) {
  ZEL_EXPOSED_FRAME({ return Logger::GetLogger()->ResetLog(); });
}

}  // extern "C"
