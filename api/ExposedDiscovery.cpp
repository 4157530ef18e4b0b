// Exported functions of discovery: listing devices and the address-list status texts.
#include <json/reader.h>
#include <json/value.h>

#include <memory>

#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/InfoHandleManager.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/discovery/AddressListParser.h"
#include "os_indep/discovery/ListAllQuery.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

namespace {

int RegisterStatus(std::string status, int* infoHandle, const char** info) {
  // An empty status is replaced by a generated status text reporting no file loaded. The caller
  // therefore always receives some JSON text.
  if (status.empty()) {
    status = AddressListParser::StatusText(0, {}, {}, "", "No file loaded");
  }
  // The text is registered before it is parsed. Even when parsing fails, the caller gets an info
  // handle and its text.
  boost::shared_ptr<InfoHandleManager> infos = InfoHandleManager::GetInfoHandleManager();
  *infoHandle = infos->RegisterInfo(status);
  *info = infos->GetInfo(*infoHandle);
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // The return value is the JSON field "errorCode". If the text is not valid JSON or that field is
  // not an integer, the result is ZELE_UNKNOWN_ERROR.
  if (!reader->parse(status.data(), status.data() + status.size(), &parsed, &errors) ||
      !parsed["errorCode"].isInt()) {
    return ZELE_UNKNOWN_ERROR;
  }
  return parsed["errorCode"].asInt();
}

int List(const OpenAdapter& adapter, int maxFound, const ListAllQuery* query, int* numFound, int* deviceTypes,
         int* connectionTypes, int* serialNumbers, int* ipAddresses, unsigned char* bytes) {
  // Results come back only through the output arrays. This helper itself always reports
  // ZELE_NOERROR.
  PlatformFactory::GetPlatform()->GetDeviceFactory()->ListMultipleAdapter(
      adapter, maxFound, query, numFound, deviceTypes, connectionTypes, serialNumbers, ipAddresses, bytes);
  return ZELE_NOERROR;
}

}  // namespace

extern "C" {

// Searches with the identifier "ANY", up to DeviceFactory::MAX_OPEN_ALL devices, with no register
// query and no byte output. The result arrays are not checked here.
ZEL_API int ZEL_ListAll(int DeviceType, int ConnectionType, int* NumFound, int* aDeviceTypes,
                        int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses) {
  ZEL_EXPOSED_FRAME({
    if (NumFound == nullptr) {
      return ZELE_NULL_POINTER;
    }
    return List(OpenAdapter(DeviceType, ConnectionType, "ANY"), DeviceFactory::MAX_OPEN_ALL, nullptr, NumFound,
                aDeviceTypes, aConnectionTypes, aSerialNumbers, aIPAddresses, nullptr);
  });
}

ZEL_API int ZEL_ListAllS(const char* DeviceType, const char* ConnectionType, int* NumFound, int* aDeviceTypes,
                         int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses) {
  ZEL_EXPOSED_FRAME({
    // As for ZEL_OpenS: a null connection type means ANY, a null device type is refused.
    if (NumFound == nullptr || DeviceType == nullptr) {
      return ZELE_NULL_POINTER;
    }
    return List(OpenAdapter(DeviceType, ConnectionType, "ANY"), DeviceFactory::MAX_OPEN_ALL, nullptr, NumFound,
                aDeviceTypes, aConnectionTypes, aSerialNumbers, aIPAddresses, nullptr);
  });
}

ZEL_API int ZEL_ListAllExtended(int DeviceType, int ConnectionType, int NumAddresses, const int* aAddresses,
                                const int* aNumRegs, int MaxNumFound, int* NumFound, int* aDeviceTypes,
                                int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses,
                                unsigned char* aBytes) {
  ZEL_EXPOSED_FRAME({
    if (NumFound == nullptr) {
      return ZELE_NULL_POINTER;
    }
    if (MaxNumFound < 0) {
      return ZELE_INVALID_VALUE;
    }
    ListAllQuery query(NumAddresses, aAddresses, aNumRegs);
    return List(OpenAdapter(DeviceType, ConnectionType, "ANY"), MaxNumFound, &query, NumFound, aDeviceTypes,
                aConnectionTypes, aSerialNumbers, aIPAddresses, aBytes);
  });
}

ZEL_API int ZEL_GetSpecificIPsInfo(int* InfoHandle, const char** Info) {
  ZEL_EXPOSED_FRAME({
    if (!InfoHandle || !Info) {
      return ZELE_NULL_POINTER;
    }
    return RegisterStatus(LibraryConfigurations::GetInstance()->GetSpecificIPsStatus(), InfoHandle, Info);
  });
}

ZEL_API int ZEL_GetDeepSearchInfo(int* InfoHandle, const char** Info) {
  ZEL_EXPOSED_FRAME({
    if (!InfoHandle || !Info) {
      return ZELE_NULL_POINTER;
    }
    return RegisterStatus(LibraryConfigurations::GetInstance()->GetDeepSearchIPsStatus(), InfoHandle, Info);
  });
}

}  // extern "C"
