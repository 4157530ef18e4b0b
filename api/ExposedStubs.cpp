// Exported functions whose features have not landed yet: each exists with its
// final signature and reports ZELE_UNSUPPORTED_CASE. Remove a function from
// here when its real definition is added.
#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"

extern "C" {

ZEL_API int ZEL_InitializeAperiodicStreamOut(int, int, int, double) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_WriteAperiodicStreamOut(int, int, int, const double*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_PeriodicStreamOut(int, int, int, double, int, const double*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}

}  // extern "C"
