#ifndef ZEL_OS_INDEP_DEVICE_CONNECTIONREQUEST_H
#define ZEL_OS_INDEP_DEVICE_CONNECTIONREQUEST_H

#include "os_indep/device/DeviceTypes.h"
#include "os_indep/device/OpenAdapter.h"

// What one open, open-all, listing or search request asks of the factory.
struct ConnectionRequest {
  // Which media a request searches, derived from the adapter's medium.
  struct ConnectionTypes {
    bool usb = false;
    bool ethernet = false;
    bool wifi = false;
  };

  // Skip devices this process already has open.
  bool search = false;
  // Register what is found.
  bool registerFound = true;
  // Fulfilled at this many connections.
  int wanted = 1;
  // Never keep more than this many.
  int maximum = 1;
  bool udpPermitted = false;
  OpenAdapter adapter;
  // 0 never, 1 only for serial-number or name identifiers, 2 always.
  int deepSearchLevel = 1;

  explicit ConnectionRequest(const OpenAdapter& openAdapter) : adapter(openAdapter) {}

  // Open-all and listing: every device up to count, those already open
  // included, over UDP too, with the deep-search list always.
  static ConnectionRequest Sweep(const OpenAdapter& openAdapter, int count, bool registerWhatIsFound) {
    ConnectionRequest request(openAdapter);
    request.search = false;
    request.registerFound = registerWhatIsFound;
    request.wanted = count;
    request.maximum = count;
    request.udpPermitted = true;
    request.deepSearchLevel = 2;
    return request;
  }

  ConnectionTypes GetConnectionTypes() const {
    ConnectionTypes types;
    ZEL_ConnectionType medium = adapter.GetConnectionType();
    types.usb = medium == ZEL_CONNECTION_TYPE_ANY || medium == ZEL_CONNECTION_TYPE_USB;
    types.ethernet = medium == ZEL_CONNECTION_TYPE_ANY || medium == ZEL_CONNECTION_TYPE_NETWORK ||
                     medium == ZEL_CONNECTION_TYPE_ETHERNET;
    types.wifi = medium == ZEL_CONNECTION_TYPE_ANY || medium == ZEL_CONNECTION_TYPE_NETWORK ||
                 medium == ZEL_CONNECTION_TYPE_WIFI;
    return types;
  }
};

#endif
