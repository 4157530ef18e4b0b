#ifndef ZEL_OS_INDEP_DEVICE_DEVICETYPES_H
#define ZEL_OS_INDEP_DEVICE_DEVICETYPES_H

#include "include/ZelmarkDaq.h"

// Device type codes: the public ZEL_dt... codes (also the USB product IDs)
// plus the internal states of a device whose type is not known yet.
typedef int ZEL_DeviceType;
constexpr ZEL_DeviceType ZEL_NULL_DEV_TYPE = -1;
// Type not known yet; packets go out unpadded.
constexpr ZEL_DeviceType ZEL_UNPADDED_DEV_TYPE = -2;
// Type not known yet; packets go out with two leading zero bytes.
constexpr ZEL_DeviceType ZEL_ZERO_PADDED_DEV_TYPE = -3;
constexpr ZEL_DeviceType ZEL_DEMO_DEV_TYPE = ZEL_dtDEMO;

// The medium once resolved (the caller-facing ZEL_ct... codes map onto a
// medium plus a protocol).
enum ZEL_ConnectionType : int {
  ZEL_CONNECTION_TYPE_NULL = -1,
  ZEL_CONNECTION_TYPE_ANY = 0,
  ZEL_CONNECTION_TYPE_USB = 1,
  ZEL_CONNECTION_TYPE_NETWORK = 2,  // Ethernet or WiFi, not known yet
  ZEL_CONNECTION_TYPE_ETHERNET = 3,
  ZEL_CONNECTION_TYPE_WIFI = 4,
};

enum ZEL_Protocol : int {
  ZEL_PROTOCOL_NULL = -1,
  ZEL_PROTOCOL_USB = 1,
  ZEL_PROTOCOL_TCP = 2,
  ZEL_PROTOCOL_UDP = 3,
  ZEL_PROTOCOL_ANY = 4,  // TCP or UDP
  ZEL_PROTOCOL_USB_OR_TCP = 5,
  ZEL_PROTOCOL_USB_OR_UDP = 6,
};

// Caller-facing connection type: the ZEL_ct... codes 0-11 of ZelmarkDaq.h.
typedef int APIConnectionType;

// Device families: what protocol dialect and packet limits a model uses.
enum ZEL_DeviceFamily : int {
  ZEL_FAMILY_AVIAN = 0,
  ZEL_FAMILY_LEGACY = 1,
  ZEL_FAMILY_BRIDGE = 2,
  ZEL_FAMILY_FINCH_AUK = 3,
};

// How an OpenAdapter's identifier was classified.
enum ZEL_IdentifierKind : int {
  ZEL_IDENTIFIER_DEMO = -1,
  ZEL_IDENTIFIER_ANY = 0,
  ZEL_IDENTIFIER_IP = 1,
  ZEL_IDENTIFIER_SERIAL = 2,
  ZEL_IDENTIFIER_NAME = 3,
};

#endif
