// Exported functions that open, close and describe devices.
#include <boost/shared_ptr.hpp>

#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/InfoHandleManager.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

namespace {

boost::shared_ptr<DeviceFactory> GetFactory() {
  // The factory is fetched again from the platform on every call rather than kept.
  return PlatformFactory::GetPlatform()->GetDeviceFactory();
}

// The platform and factory references are gone once the device is held.
boost::shared_ptr<ZELDev> GetDevice(int handle) {
  return DeviceFactory::LookUp(handle);
}

int OpenWith(const OpenAdapter& adapter, int* handle) {
  // *handle is written only after OpenDevice has returned a device.
  boost::shared_ptr<ZELDev> device = GetFactory()->OpenDevice(&adapter);
  *handle = device->GetUserHandle();
  return ZELE_NOERROR;
}

}  // namespace

extern "C" {

// Only Handle is checked here. Identifier goes to OpenAdapter as given.
ZEL_API int ZEL_Open(int DeviceType, int ConnectionType, const char* Identifier, int* Handle) {
  ZEL_EXPOSED_FRAME({
    if (Handle == nullptr) {
      return ZELE_NULL_POINTER;
    }
    return OpenWith(OpenAdapter(DeviceType, ConnectionType, Identifier), Handle);
  });
}

ZEL_API int ZEL_OpenS(const char* DeviceType, const char* ConnectionType, const char* Identifier, int* Handle) {
  ZEL_EXPOSED_FRAME({
    // A null or empty connection type means ANY, as callers have long relied on.
    if (Handle == nullptr || DeviceType == nullptr) {
      return ZELE_NULL_POINTER;
    }
    return OpenWith(OpenAdapter(DeviceType, ConnectionType, Identifier), Handle);
  });
}

// Always closes with CLOSE_NORMAL and reports success once the factory's Close returns.
ZEL_API int ZEL_Close(int Handle) {
  ZEL_EXPOSED_FRAME({
    GetFactory()->Close(Handle, CLOSE_NORMAL);
    return ZELE_NOERROR;
  });
}

// The callback pointer is passed to the factory unchecked, so a null callback is not refused here.
ZEL_API int ZEL_RegisterDeviceReconnectCallback(int Handle, void (*Callback)(int)) {
  ZEL_EXPOSED_FRAME({
    GetFactory()->RegisterReconnectCallback(Handle, Callback);
    return ZELE_NOERROR;
  });
}

ZEL_API int ZEL_CloseAll(void) {
  ZEL_EXPOSED_FRAME({
    GetFactory()->CloseAll();
    return ZELE_NOERROR;
  });
}

ZEL_API int ZEL_GetHandleInfo(int Handle, int* DeviceType, int* ConnectionType, int* SerialNumber, int* IPAddress,
                              int* Port, int* MaxBytesPerMB) {
  // Every output pointer is optional and null ones are skipped. The handle is resolved through the
  // device's connection whichever outputs are asked for.
  ZEL_EXPOSED_FRAME({
    boost::shared_ptr<Connection> connection = GetDevice(Handle)->GetConnection();
    const DevAttributes& attributes = connection->GetDevAttributes();
    if (DeviceType != nullptr) {
      *DeviceType = attributes.GetDeviceType();
    }
    if (ConnectionType != nullptr) {
      *ConnectionType = connection->GetAPIConnectionType();
    }
    if (SerialNumber != nullptr) {
      *SerialNumber = attributes.GetSerialNumber();
    }
    if (IPAddress != nullptr) {
      *IPAddress = static_cast<int>(connection->GetNativeEndianIPAddress());
    }
    if (Port != nullptr) {
      *Port = connection->GetPort();
    }
    if (MaxBytesPerMB != nullptr) {
      *MaxBytesPerMB = attributes.GetUserMaxNumBytes();
    }
    return ZELE_NOERROR;
  });
}

ZEL_API int ZEL_CleanInfo(int InfoHandle) {
  ZEL_EXPOSED_FRAME({
    InfoHandleManager::GetInfoHandleManager()->CleanInfo(InfoHandle);
    return ZELE_NOERROR;
  });
}

ZEL_API int Internal_ZEL_OpenAll(int DeviceType, int ConnectionType, int* NumOpened, int* Handles, int* NumErrors,
                                 int* InfoHandle, const char** Info) {
  ZEL_EXPOSED_FRAME({
    if (NumOpened == nullptr || Handles == nullptr) {
      // Only NumOpened and Handles are required. NumErrors, InfoHandle and Info reach OpenAll
      // unchecked.
      return ZELE_NULL_POINTER;
    }
    OpenAdapter adapter(DeviceType, ConnectionType, OpenAdapter::ANY_IDENTIFIER);
    GetFactory()->OpenAll(&adapter, NumOpened, Handles, NumErrors, InfoHandle, Info);
    return ZELE_NOERROR;
  });
}

ZEL_API int Internal_ZEL_GetHandles(int* InfoHandle, const char** Info) {
  ZEL_EXPOSED_FRAME({
    if (InfoHandle == nullptr || Info == nullptr) {
      return ZELE_NULL_POINTER;
    }
    GetFactory()->GetOpenHandles(InfoHandle, Info);
    return ZELE_NOERROR;
  });
}

ZEL_API int Internal_ZEL_SetOpenMode(int Handle, int Mode) {
  ZEL_EXPOSED_FRAME({
    if (Mode != ZEL_MODE_NORMAL && Mode != ZEL_MODE_AUTO_YIELD) {
      return ZELE_INVALID_VALUE;
    }
    GetDevice(Handle)->SetMode(Mode);
    return ZELE_NOERROR;
  });
}

}  // extern "C"
