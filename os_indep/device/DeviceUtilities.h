#ifndef ZEL_OS_INDEP_DEVICE_DEVICEUTILITIES_H
#define ZEL_OS_INDEP_DEVICE_DEVICEUTILITIES_H

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "os_indep/device/DeviceTypes.h"

// Classification and printing of device types, connection types and
// protocols, shared by device management and the transports.
class DeviceUtilities {
 public:
  static bool IsResolvedDeviceType(ZEL_DeviceType type);
  static bool IsDeviceTypeResolved(ZEL_DeviceType type) { return IsResolvedDeviceType(type); }
  static bool IsValidDeviceType(ZEL_DeviceType type);
  static void ThrowIfNullDeviceType(ZEL_DeviceType type);
  static int GetDeviceFamilyForType(ZEL_DeviceType type);
  static bool IsUSBOnlyDeviceType(ZEL_DeviceType type);
  static bool IsTCPAndUSBDeviceType(ZEL_DeviceType type);
  static bool DeviceTypeHasTCPAndUSB(ZEL_DeviceType type) { return IsTCPAndUSBDeviceType(type); }
  static bool DeviceTypeHasTCP(ZEL_DeviceType type);
  static bool DeviceTypeHasUSB(ZEL_DeviceType type);
  static bool IsTCPOnlyDeviceType(ZEL_DeviceType type);
  static void ThrowIfInvalidUSBDeviceType(ZEL_DeviceType type);
  static void ThrowIfInvalidTCPDeviceType(ZEL_DeviceType type);
  static bool DeviceTypeMatch(ZEL_DeviceType requested, ZEL_DeviceType actual);

  static bool ConnectionTypeMatch(ZEL_ConnectionType requested, ZEL_ConnectionType actual);
  static bool ConnectionTypeIsNetwork(ZEL_ConnectionType type);
  static ZEL_ConnectionType ResolveConnectionTypeOrThrow(APIConnectionType apiType);
  static void TryResolveConnectionType(const Json::Value& value, bool* ok, ZEL_ConnectionType* out);
  // The caller-facing code of a live connection's medium and protocol.
  static APIConnectionType GetAPIConnectionType(ZEL_ConnectionType type, ZEL_Protocol protocol);

  static bool ProtocolIncludesTCP(ZEL_Protocol protocol);
  static bool ProtocolIncludesUDP(ZEL_Protocol protocol);
  static int GetDefaultNetworkPort(ZEL_Protocol protocol, ZEL_ConnectionType type);
  static int GetDefaultNumMaxPacketBytes() { return 62; }
  static bool DeviceExpectedToHaveName(ZEL_DeviceType type, double firmware);
  static bool DeviceSupportsExtendedErrors(ZEL_DeviceType type);

  // Addresses are held in network byte order (first octet lowest in memory).
  static std::string ConvertIPToPresentation(uint32_t ip);
  static uint32_t ConvertPresentationToIP(const std::string& text);
  static bool IsValidIP(const std::string& text);

  static bool IsErrorBitSet(const unsigned char* bytes, int index);
  static void ThrowIfErrorBitSet(const unsigned char* bytes, int index);
  static int GetUDPSocket();
  // Size of the discovery packet: a feedback read of the product ID.
  static constexpr int PRODUCT_ID_COMMAND_BYTES = 12;
  // Writes the discovery packet (read register 65000, a fresh transaction
  // id) into bytes and returns its size.
  static int GetProductIDCommand(unsigned char* bytes);

  static std::string GetHumanString(ZEL_DeviceType type);
  static std::string GetHumanString(ZEL_ConnectionType type);
  static std::string GetHumanString(ZEL_Protocol protocol);

  static bool AddressIsAIN(int address);
  static bool AddressIsAINOnly(int address);
  static bool AddressCanNeverReturnFFFF(int address);
  static bool AddressIsStreamIn(int address);
  static int GetNumStreamInChannels(int numAddresses, const int* addresses);
};

#endif
