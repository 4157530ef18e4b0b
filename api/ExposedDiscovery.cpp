// Exported functions of discovery: the address-list status texts.
#include <json/reader.h>
#include <json/value.h>

#include <memory>

#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/InfoHandleManager.h"
#include "os_indep/discovery/AddressListParser.h"

namespace {

int RegisterStatus(std::string status, int* infoHandle, const char** info) {
  if (status.empty()) {
    status = AddressListParser::StatusText(0, {}, {}, "", "No file loaded");
  }
  boost::shared_ptr<InfoHandleManager> infos = InfoHandleManager::GetInfoHandleManager();
  *infoHandle = infos->RegisterInfo(status);
  *info = infos->GetInfo(*infoHandle);
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(status.data(), status.data() + status.size(), &parsed, &errors) ||
      !parsed["errorCode"].isInt()) {
    return ZELE_UNKNOWN_ERROR;
  }
  return parsed["errorCode"].asInt();
}

}  // namespace

extern "C" {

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
