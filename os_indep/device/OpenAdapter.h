#ifndef ZEL_OS_INDEP_DEVICE_OPENADAPTER_H
#define ZEL_OS_INDEP_DEVICE_OPENADAPTER_H

#include <cstdint>
#include <string>

#include "os_indep/device/DeviceTypes.h"

// The parsed form of every open or listing request: which device type, over
// which medium and protocol, and which device (any, serial number, IP
// address, name or the demo device), plus an optional port or USB pipe.
class OpenAdapter {
 public:
  static constexpr const char* ANY_IDENTIFIER = "ZEL_idANY";
  static constexpr const char* DEMO_IDENTIFIER = "ZEL_DEMO_MODE";
  static constexpr int DEFAULT_PORT = 502;
  static constexpr int DEFAULT_ETHERNET_UDP_PORT = 52362;
  static constexpr int DEFAULT_PIPE = 0;
  static constexpr int NOT_SET = -2;

  // ZEL_OpenS / ZEL_ListAllS: a null deviceType fails with 1221.
  OpenAdapter(const char* deviceType, const char* connectionType, const char* identifier);
  // ZEL_Open / ZEL_ListAll: both codes are validated.
  OpenAdapter(int deviceType, int apiConnectionType, const char* identifier);
  // Internal search and reconnection requests: nothing is validated.
  OpenAdapter(ZEL_DeviceType deviceType, ZEL_ConnectionType connectionType, ZEL_Protocol protocol,
              const char* identifier);

  OpenAdapter(const OpenAdapter&) = default;
  OpenAdapter& operator=(const OpenAdapter&) = default;

  const std::string& GetIdentifier() const { return identifier; }
  const std::string& GetIdentifierWithNoPort() const { return identifierWithNoPort; }
  const char* GetName() const { return identifier.c_str(); }
  int GetIdentifierType() const { return identifierKind; }
  bool IsDemoMode() const { return identifierKind == ZEL_IDENTIFIER_DEMO; }
  uint32_t GetIP() const { return ip; }
  int32_t GetSerialNumber() const { return serialNumber; }
  int32_t GetPort() const { return port; }
  int32_t GetPipe() const { return pipe; }
  bool IsPortOrPipeDeferred() const { return portOrPipeDeferred; }
  ZEL_DeviceType GetDeviceType() const { return deviceType; }
  ZEL_ConnectionType GetConnectionType() const { return connectionType; }
  ZEL_Protocol GetProtocol() const { return protocol; }
  // Replaces the identifier text only; the classification stays.
  void SetCharIdentifier(const char* text);

  bool IsProtocolMatch(ZEL_Protocol candidate) const;

  static ZEL_DeviceType ParseDeviceType(int type);
  static ZEL_DeviceType ParseDeviceType(const std::string& text);
  static APIConnectionType ParseAPIConnectionType(int type);
  static APIConnectionType ParseAPIConnectionType(const char* text);
  static ZEL_ConnectionType ConnectionTypeFromAPI(APIConnectionType apiType);
  static ZEL_Protocol ProtocolFromAPI(APIConnectionType apiType);
  static bool MatchString(const std::string& text, const char* word);
  static bool MatchPrefixableString(const std::string& text, const char* prefix, const char* word);
  static void ThrowIfReservedName(const std::string& name);
  // The IP parse of an identifier (hexadecimal or dotted decimal with leading
  // zeros); the result is in network byte order.
  static uint32_t ParseIP(const std::string& identifier);

 private:
  void Parse(const char* identifierText);
  void ActionStep();
  void PortOrPipeStep();
  void IdentifierStep();

  int identifierKind = ZEL_IDENTIFIER_ANY;
  ZEL_DeviceType deviceType = ZEL_dtANY;
  ZEL_ConnectionType connectionType = ZEL_CONNECTION_TYPE_ANY;
  ZEL_Protocol protocol = ZEL_PROTOCOL_USB_OR_TCP;
  uint32_t ip = static_cast<uint32_t>(NOT_SET);
  int32_t serialNumber = NOT_SET;
  int32_t port = DEFAULT_PORT;
  int32_t pipe = DEFAULT_PIPE;
  bool portOrPipeDeferred = true;
  std::string identifier;
  std::string identifierWithNoPort;
};

#endif
