// Thermocouple conversion.
#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/util/ThermocoupleConverterManager.h"

extern "C" {

ZEL_API int ZEL_TCVoltsToTemp(int TCType, double TCVolts, double CJTempK, double* pTCTempK) {
  ZEL_EXPOSED_FRAME({
    if (pTCTempK == nullptr) {
      return ZELE_NULL_POINTER;
    }
    // Written only on success: a failed conversion leaves the caller's value.
    *pTCTempK = ThermocoupleConverterManager::GetInstance()->TCVoltsToTemp(TCType, TCVolts, CJTempK);
    return 0;
  });
}

}  // extern "C"
