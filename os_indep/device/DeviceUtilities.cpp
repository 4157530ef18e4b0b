/*
 * Static helpers for the device layer. Some classify and match device-type, medium and protocol
 * codes, and some convert between the internal medium and protocol pair and the caller-facing
 * ZEL_ct codes. Others handle IPv4 text, open a UDP socket, build the product-ID request, give
 * readable names and classify register addresses. Failures surface as thrown int ZELE_ codes, and
 * several helpers first validate through ThrowIfNullDeviceType. Wildcards (ZEL_dtANY, ZEL_dtAVIAN)
 * and the placeholder types are valid but not resolved, which decides which helpers accept them.
 */
#include "os_indep/device/DeviceUtilities.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/log/Logger.h"

// Resolved means one concrete model; the wildcards, placeholder states and demo type return false.
bool DeviceUtilities::IsResolvedDeviceType(ZEL_DeviceType type) {
  switch (type) {
    case ZEL_dtPIPIT:
    case ZEL_dtROBIN:
    case ZEL_dtWREN:
    case ZEL_dtPLOVER:
    case ZEL_dtHERON:
    case ZEL_dtOSPREY:
    case ZEL_dtEGRET:
    case ZEL_dtLARK:
    case ZEL_dtFINCH:
    case ZEL_dtAUK:
    case ZEL_dtGULL_BRIDGE:
      return true;
    default:
      return false;
  }
}

// Accepts the resolved models plus the wildcards, the two padding placeholders and the demo type;
// ZEL_NULL_DEV_TYPE (-1) and unknown codes are rejected.
bool DeviceUtilities::IsValidDeviceType(ZEL_DeviceType type) {
  if (IsResolvedDeviceType(type)) {
    return true;
  }
  switch (type) {
    case ZEL_dtANY:
    case ZEL_dtAVIAN:
    case ZEL_UNPADDED_DEV_TYPE:
    case ZEL_ZERO_PADDED_DEV_TYPE:
    case ZEL_DEMO_DEV_TYPE:
      return true;
    default:
      return false;
  }
}

void DeviceUtilities::ThrowIfNullDeviceType(ZEL_DeviceType type) {
  if (!IsValidDeviceType(type)) {
    throw static_cast<int>(ZELE_INVALID_DEVICE_TYPE);
  }
}

// A wildcard passes validation but reaches the default case; ZEL_dtANY, for example, throws
// ZELE_INVALID_DEVICE_TYPE. The demo type counts as avian.
int DeviceUtilities::GetDeviceFamilyForType(ZEL_DeviceType type) {
  ThrowIfNullDeviceType(type);
  switch (type) {
    case ZEL_dtPIPIT:
    case ZEL_dtWREN:
    case ZEL_dtHERON:
    case ZEL_dtOSPREY:
    case ZEL_dtLARK:
    case ZEL_DEMO_DEV_TYPE:
      return ZEL_FAMILY_AVIAN;
    case ZEL_dtROBIN:
    case ZEL_dtPLOVER:
    case ZEL_dtEGRET:
      return ZEL_FAMILY_LEGACY;
    case ZEL_dtGULL_BRIDGE:
      return ZEL_FAMILY_BRIDGE;
    case ZEL_dtFINCH:
    case ZEL_dtAUK:
      return ZEL_FAMILY_FINCH_AUK;
    default:
      throw static_cast<int>(ZELE_INVALID_DEVICE_TYPE);
  }
}

// Invalid codes throw; valid non-model codes such as wildcards return false.
bool DeviceUtilities::IsUSBOnlyDeviceType(ZEL_DeviceType type) {
  ThrowIfNullDeviceType(type);
  return type == ZEL_dtPIPIT || type == ZEL_dtROBIN || type == ZEL_dtPLOVER || type == ZEL_dtFINCH ||
         type == ZEL_dtAUK;
}

// Same set as DeviceTypeHasTCP, but an invalid code throws instead of returning false.
bool DeviceUtilities::IsTCPAndUSBDeviceType(ZEL_DeviceType type) {
  ThrowIfNullDeviceType(type);
  return DeviceTypeHasTCP(type);
}

bool DeviceUtilities::DeviceTypeHasTCP(ZEL_DeviceType type) {
  return type == ZEL_dtWREN || type == ZEL_dtHERON || type == ZEL_dtOSPREY || type == ZEL_dtEGRET ||
         type == ZEL_dtLARK;
}

// Every TCP-capable type is also USB-capable.
bool DeviceUtilities::DeviceTypeHasUSB(ZEL_DeviceType type) {
  return type == ZEL_dtPIPIT || type == ZEL_dtROBIN || type == ZEL_dtPLOVER || type == ZEL_dtFINCH ||
         type == ZEL_dtAUK || DeviceTypeHasTCP(type);
}

// No valid type is TCP-only; the call serves only to throw on invalid codes.
bool DeviceUtilities::IsTCPOnlyDeviceType(ZEL_DeviceType type) {
  ThrowIfNullDeviceType(type);
  return false;
}

// Wildcards pass; placeholder states, demo and unknown codes throw.
void DeviceUtilities::ThrowIfInvalidUSBDeviceType(ZEL_DeviceType type) {
  if (!(DeviceTypeHasUSB(type) || type == ZEL_dtANY || type == ZEL_dtAVIAN)) {
    throw static_cast<int>(ZELE_INVALID_DEVICE_TYPE);
  }
}

void DeviceUtilities::ThrowIfInvalidTCPDeviceType(ZEL_DeviceType type) {
  if (!(DeviceTypeHasTCP(type) || type == ZEL_dtANY || type == ZEL_dtAVIAN)) {
    throw static_cast<int>(ZELE_INVALID_DEVICE_TYPE);
  }
}

// ZEL_dtAVIAN as the request matches the five avian models or ZEL_dtAVIAN itself; any other
// request must equal the actual type.
bool DeviceUtilities::DeviceTypeMatch(ZEL_DeviceType requested, ZEL_DeviceType actual) {
  if (requested == ZEL_dtANY) {
    return true;
  }
  if (requested == ZEL_dtAVIAN) {
    return actual == ZEL_dtPIPIT || actual == ZEL_dtWREN || actual == ZEL_dtHERON || actual == ZEL_dtOSPREY ||
           actual == ZEL_dtLARK || actual == ZEL_dtAVIAN;
  }
  return requested == actual;
}

// NETWORK as the request matches Ethernet, WiFi or NETWORK; ANY matches every actual value, NULL
// included.
bool DeviceUtilities::ConnectionTypeMatch(ZEL_ConnectionType requested, ZEL_ConnectionType actual) {
  if (requested == ZEL_CONNECTION_TYPE_ANY) {
    return true;
  }
  if (requested == ZEL_CONNECTION_TYPE_NETWORK) {
    return actual != ZEL_CONNECTION_TYPE_USB && actual != ZEL_CONNECTION_TYPE_ANY &&
           actual != ZEL_CONNECTION_TYPE_NULL;
  }
  return requested == actual;
}

// NULL and unknown values throw rather than returning false.
bool DeviceUtilities::ConnectionTypeIsNetwork(ZEL_ConnectionType type) {
  switch (type) {
    case ZEL_CONNECTION_TYPE_ANY:
    case ZEL_CONNECTION_TYPE_NETWORK:
    case ZEL_CONNECTION_TYPE_ETHERNET:
    case ZEL_CONNECTION_TYPE_WIFI:
      return true;
    case ZEL_CONNECTION_TYPE_USB:
      return false;
    default:
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
}

// Only codes that name one medium resolve; any other code, ZEL_ctANY included, throws
// ZELE_INVALID_CONNECTION_TYPE.
ZEL_ConnectionType DeviceUtilities::ResolveConnectionTypeOrThrow(APIConnectionType apiType) {
  switch (apiType) {
    case ZEL_ctUSB:
      return ZEL_CONNECTION_TYPE_USB;
    case ZEL_ctETHERNET_TCP:
    case ZEL_ctETHERNET_UDP:
    case ZEL_ctETHERNET_ANY:
      return ZEL_CONNECTION_TYPE_ETHERNET;
    case ZEL_ctWIFI_TCP:
    case ZEL_ctWIFI_UDP:
    case ZEL_ctWIFI_ANY:
      return ZEL_CONNECTION_TYPE_WIFI;
    default:
      throw static_cast<int>(ZELE_INVALID_CONNECTION_TYPE);
  }
}

// On any failure out is left untouched and ok is false; a non-integer JSON value never reaches the
// resolver.
void DeviceUtilities::TryResolveConnectionType(const Json::Value& value, bool* ok, ZEL_ConnectionType* out) {
  *ok = false;
  if (!value.isInt()) {
    return;
  }
  try {
    *out = ResolveConnectionTypeOrThrow(value.asInt());
    *ok = true;
  } catch (int) {
    *ok = false;
  }
}

// USB and ANY return before the protocol is looked at. For network media the offset relies on each
// protocol's codes running NETWORK, ETHERNET, WIFI consecutively; WiFi with UDP gives
// ZEL_ctNETWORK_UDP + 2.
APIConnectionType DeviceUtilities::GetAPIConnectionType(ZEL_ConnectionType type, ZEL_Protocol protocol) {
  int base;
  switch (type) {
    case ZEL_CONNECTION_TYPE_USB:
      return ZEL_ctUSB;
    case ZEL_CONNECTION_TYPE_ANY:
      return ZEL_ctANY;
    case ZEL_CONNECTION_TYPE_NETWORK:
      base = 0;
      break;
    case ZEL_CONNECTION_TYPE_ETHERNET:
      base = 1;
      break;
    case ZEL_CONNECTION_TYPE_WIFI:
      base = 2;
      break;
    default:
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  switch (protocol) {
    case ZEL_PROTOCOL_TCP:
    case ZEL_PROTOCOL_USB_OR_TCP:
      return ZEL_ctNETWORK_TCP + base;
    case ZEL_PROTOCOL_UDP:
    case ZEL_PROTOCOL_USB_OR_UDP:
      return ZEL_ctNETWORK_UDP + base;
    case ZEL_PROTOCOL_ANY:
      return ZEL_ctNETWORK_ANY + base;
    default:
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
}

// The USB_OR_TCP variant counts, so this holds for three protocol values.
bool DeviceUtilities::ProtocolIncludesTCP(ZEL_Protocol protocol) {
  return protocol == ZEL_PROTOCOL_TCP || protocol == ZEL_PROTOCOL_ANY || protocol == ZEL_PROTOCOL_USB_OR_TCP;
}

bool DeviceUtilities::ProtocolIncludesUDP(ZEL_Protocol protocol) {
  return protocol == ZEL_PROTOCOL_UDP || protocol == ZEL_PROTOCOL_ANY || protocol == ZEL_PROTOCOL_USB_OR_UDP;
}

// TCP uses 502 on any medium, while UDP depends on it. Every other pair throws, such as
// ZEL_PROTOCOL_ANY, or UDP over NETWORK.
int DeviceUtilities::GetDefaultNetworkPort(ZEL_Protocol protocol, ZEL_ConnectionType type) {
  if (protocol == ZEL_PROTOCOL_TCP) {
    return 502;
  }
  if (protocol == ZEL_PROTOCOL_UDP) {
    if (type == ZEL_CONNECTION_TYPE_ETHERNET) {
      return 52362;
    }
    if (type == ZEL_CONNECTION_TYPE_WIFI) {
      return 502;
    }
  }
  throw static_cast<int>(ZELE_UNKNOWN_ERROR);
}

bool DeviceUtilities::DeviceExpectedToHaveName(ZEL_DeviceType type, double firmware) {
  // Early Finch firmware has no name register.
  return !(type == ZEL_dtFINCH && firmware < 1.16);
}

bool DeviceUtilities::DeviceSupportsExtendedErrors(ZEL_DeviceType type) {
  return type == ZEL_dtPIPIT || type == ZEL_dtWREN || type == ZEL_dtHERON || type == ZEL_dtOSPREY ||
         type == ZEL_dtLARK;
}

// ip is taken as s_addr, so in network byte order; the result is dotted-quad text.
std::string DeviceUtilities::ConvertIPToPresentation(uint32_t ip) {
  char text[INET_ADDRSTRLEN] = {0};
  struct in_addr address;
  address.s_addr = ip;
  if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) {
    throw static_cast<int>(ZELE_INVALID_IP);
  }
  return text;
}

uint32_t DeviceUtilities::ConvertPresentationToIP(const std::string& text) {
  struct in_addr address;
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
    throw static_cast<int>(ZELE_INVALID_IDENTIFIER);
  }
  return address.s_addr;
}

bool DeviceUtilities::IsValidIP(const std::string& text) {
  struct in_addr address;
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Tests the top bit of the byte; index must lie inside the caller's buffer.
bool DeviceUtilities::IsErrorBitSet(const unsigned char* bytes, int index) {
  return (bytes[index] & 0x80) != 0;
}

void DeviceUtilities::ThrowIfErrorBitSet(const unsigned char* bytes, int index) {
  if (IsErrorBitSet(bytes, index)) {
    throw static_cast<int>(ZELE_ERROR_BIT_SET);
  }
}

int DeviceUtilities::GetUDPSocket() {
  // Close-on-exec: a child the application starts must not inherit it.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int error = errno;
    char buffer[256] = {0};
    // The GNU form of strerror_r may return a pointer other than buffer, so its return value is
    // printed.
    const char* text = strerror_r(error, buffer, sizeof(buffer));
    Logger::GetLogger()->Log(
        ZEL_ERROR, "UDP socket failed with errno: " + std::to_string(error) + " (" + std::string(text) + ")");
    throw static_cast<int>(ZELE_SOCKET_ERROR);
  }
  return fd;
}

// bytes must hold PRODUCT_ID_COMMAND_BYTES. Only the first two template bytes change, to the
// transaction ID high byte first; ID 0x1234 gives 0x12, 0x34.
int DeviceUtilities::GetProductIDCommand(unsigned char* bytes) {
  static const unsigned char kCommand[PRODUCT_ID_COMMAND_BYTES] = {0, 0, 0, 0, 0, 6, 1, 76, 0, 0xFD, 0xE8, 1};
  std::memcpy(bytes, kCommand, sizeof(kCommand));
  int transactionID = LibraryConfigurations::GetInstance()->GenerateTransactionID(1);
  bytes[0] = static_cast<unsigned char>(transactionID >> 8);
  bytes[1] = static_cast<unsigned char>(transactionID);
  return PRODUCT_ID_COMMAND_BYTES;
}

std::string DeviceUtilities::GetHumanString(ZEL_DeviceType type) {
  // Unlisted codes give fixed text instead of throwing, so this is usable in log lines for any
  // value.
  switch (type) {
    case ZEL_dtANY:
      return "ZEL_dtANY";
    case ZEL_dtPIPIT:
      return "ZEL_dtPIPIT";
    case ZEL_dtROBIN:
      return "ZEL_dtROBIN";
    case ZEL_dtWREN:
      return "ZEL_dtWREN";
    case ZEL_dtPLOVER:
      return "ZEL_dtPLOVER";
    case ZEL_dtHERON:
      return "ZEL_dtHERON";
    case ZEL_dtOSPREY:
      return "ZEL_dtOSPREY";
    case ZEL_dtEGRET:
      return "ZEL_dtEGRET";
    case ZEL_dtLARK:
      return "ZEL_dtLARK";
    case ZEL_dtAVIAN:
      return "ZEL_dtAVIAN";
    case ZEL_dtFINCH:
      return "ZEL_dtFINCH";
    case ZEL_dtAUK:
      return "ZEL_dtAUK";
    case ZEL_dtGULL_BRIDGE:
      return "ZEL_dtGULL_BRIDGE";
    case ZEL_NULL_DEV_TYPE:
      return "ZEL_NULL_DEV_TYPE";
    case ZEL_UNPADDED_DEV_TYPE:
      return "ZEL_UNPADDED_DEV_TYPE";
    case ZEL_ZERO_PADDED_DEV_TYPE:
      return "ZEL_ZERO_PADDED_DEV_TYPE";
    default:
      return "Unknown device type";
  }
}

std::string DeviceUtilities::GetHumanString(ZEL_ConnectionType type) {
  switch (type) {
    case ZEL_CONNECTION_TYPE_ANY:
      return "ANY";
    case ZEL_CONNECTION_TYPE_USB:
      return "USB";
    case ZEL_CONNECTION_TYPE_NETWORK:
      return "NETWORK";
    case ZEL_CONNECTION_TYPE_ETHERNET:
      return "ETHERNET";
    case ZEL_CONNECTION_TYPE_WIFI:
      return "WIFI";
    case ZEL_CONNECTION_TYPE_NULL:
      return "NULL";
    default:
      return "Unknown connection type";
  }
}

std::string DeviceUtilities::GetHumanString(ZEL_Protocol protocol) {
  switch (protocol) {
    case ZEL_PROTOCOL_USB:
      return "USB";
    case ZEL_PROTOCOL_TCP:
      return "TCP";
    case ZEL_PROTOCOL_UDP:
      return "UDP";
    case ZEL_PROTOCOL_ANY:
      return "ANY";
    case ZEL_PROTOCOL_USB_OR_TCP:
      return "USB_OR_TCP";
    default:
      return "Unknown protocol";
  }
}

bool DeviceUtilities::AddressIsAIN(int address) {
  // Every address below 1000 counts, so 999 is AIN and 1000 is not.
  return address < 1000;
}

bool DeviceUtilities::AddressIsAINOnly(int address) {
  // Below 600, or 650 to 665 inclusive; 640 is neither.
  return address < 600 || (address >= 650 && address <= 665);
}

bool DeviceUtilities::AddressCanNeverReturnFFFF(int address) {
  return address < 1000 || (address >= 2000 && address <= 2022) || (address >= 2500 && address <= 2503) ||
         address == 2581 || address == 2582;
}

bool DeviceUtilities::AddressIsStreamIn(int address) {
  // Only the 4800 to 4898 band is excluded, except 4895, 4897 and 4898; 4850 returns false and
  // 4895 true.
  return address < 4800 || address > 4898 || address == 4895 || address == 4897 || address == 4898;
}

int DeviceUtilities::GetNumStreamInChannels(int numAddresses, const int* addresses) {
  // addresses must hold numAddresses entries; a zero or negative count returns 0.
  int count = 0;
  for (int i = 0; i < numAddresses; ++i) {
    if (AddressIsStreamIn(addresses[i])) {
      ++count;
    }
  }
  return count;
}
