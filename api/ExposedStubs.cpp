// Exported functions whose features have not landed yet: each exists with its
// final signature and reports ZELE_UNSUPPORTED_CASE. Remove a function from
// here when its real definition is added.
#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"

extern "C" {

ZEL_API int ZEL_eReadAddress(int, int, int, double*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eReadName(int, const char*, double*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eWriteAddress(int, int, int, double) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eWriteName(int, const char*, double) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eReadAddresses(int, int, const int*, const int*, double*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eReadNames(int, int, const char**, double*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eWriteAddresses(int, int, const int*, const int*, const double*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eWriteNames(int, int, const char**, const double*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eAddresses(int, int, const int*, const int*, const int*, const int*, double*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eNames(int, int, const char**, const int*, const int*, double*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eReadAddressArray(int, int, int, int, double*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eReadNameArray(int, const char*, int, double*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eWriteAddressArray(int, int, int, int, const double*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eWriteNameArray(int, const char*, int, const double*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eReadAddressByteArray(int, int, int, char*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eReadNameByteArray(int, const char*, int, char*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eWriteAddressByteArray(int, int, int, const char*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eWriteNameByteArray(int, const char*, int, const char*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eReadAddressString(int, int, char*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eReadNameString(int, const char*, char*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eWriteAddressString(int, int, const char*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eWriteNameString(int, const char*, const char*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_ReadRaw(int, unsigned char*, int) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_WriteRaw(int, const unsigned char*, int) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_AddressesToMBFB(int, const int*, const int*, const int*, const int*, const double*, int*,
                                unsigned char*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_MBFBComm(int, unsigned char, unsigned char*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_UpdateValues(const unsigned char*, const int*, const int*, const int*, int, double*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_NamesToAddresses(int, const char**, int*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_NameToAddress(const char*, int*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_AddressToType(int, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_AddressesToTypes(int, const int*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_LookupConstantValue(const char*, const char*, double*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_LookupConstantName(const char*, double, char*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API void ZEL_LoadConstants(void) {}
ZEL_API int ZEL_LoadConstantsFromString(const char*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_LoadConstantsFromFile(const char*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_ListAll(int, int, int*, int*, int*, int*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_ListAllS(const char*, const char*, int*, int*, int*, int*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_ListAllExtended(int, int, int, const int*, const int*, int, int*, int*, int*, int*, int*,
                                unsigned char*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_GetSpecificIPsInfo(int*, const char**) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_GetDeepSearchInfo(int*, const char**) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_RegisterDeviceReconnectCallback(int, void (*)(int)) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eStreamStart(int, int, int, const int*, double*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eStreamStop(int) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_StreamBurst(int, unsigned int, const int*, double*, unsigned int, double*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_GetStreamTCPReceiveBufferStatus(int, unsigned int*, unsigned int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eStreamRead(int, double*, int*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_eStreamReadNoWait(int, int, double*, int*, int*, int*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
ZEL_API int ZEL_SetStreamCallback(int, void (*)(void*), void*) {
  ZEL_EXPOSED_FRAME({ return ZELE_UNSUPPORTED_CASE; });
}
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
