/*
 * Turns a caller's device type, connection type and identifier into resolved fields. Text forms
 * are uppercased and matched against tables, accepting either the name or the number, bare or with
 * the ZEL_DT or ZEL_CT prefix; int forms are range-checked. An API connection code is split into a
 * medium and a protocol. Parse then classifies the identifier, takes any port or pipe after a
 * colon, and decodes a serial number or IP. Every failure is thrown as an int error code.
 */
#include "os_indep/device/OpenAdapter.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/log/Logger.h"

namespace {

// Casting to unsigned char keeps toupper defined for bytes above 127.
std::string ToUpper(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

bool HasLetter(const std::string& text) {
  for (char c : text) {
    if (isalpha(static_cast<unsigned char>(c))) {
      return true;
    }
  }
  return false;
}

// Strict base-10 parse of a whole text into a long; false for anything else.
bool ParseDecimal(const std::string& text, long* out) {
  if (text.empty()) {
    return false;
  }
  // errno is cleared so that an ERANGE seen afterwards can only come from this strtol call.
  errno = 0;
  char* end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  // Rejects what strtol would tolerate: leading whitespace (" 5"), trailing characters ("5x"), or
  // no digits at all ("-"). A leading '+' still passes.
  if (errno != 0 || end == text.c_str() || *end != '\0' || isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  *out = value;
  return true;
}

// A row matches either its name or its decimal code, e.g. "ROBIN" or "3".
struct DeviceTypeWord {
  const char* word;
  const char* number;
  ZEL_DeviceType type;
};

// Tried in this order; the first match wins.
const DeviceTypeWord kDeviceTypeWords[] = {
    {"ANY", "0", ZEL_dtANY},
    {"ROBIN", "3", ZEL_dtROBIN},
    {"PLOVER", "6", ZEL_dtPLOVER},
    {"EGRET", "9", ZEL_dtEGRET},
    {"PIPIT", "2", ZEL_dtPIPIT},
    {"LARK", "13", ZEL_dtLARK},
    {"WREN", "4", ZEL_dtWREN},
    {"HERON", "7", ZEL_dtHERON},
    {"OSPREY", "8", ZEL_dtOSPREY},
    {"AVIAN", "84", ZEL_dtAVIAN},
    {"GULL_BRIDGE", "1000", ZEL_dtGULL_BRIDGE},
    {"FINCH", "200", ZEL_dtFINCH},
    {"AUK", "204", ZEL_dtAUK},
};

struct ConnectionTypeWords {
  APIConnectionType apiType;
  std::vector<const char*> words;
};

// Row 11 is tried right after row 4 so that "ANY_UDP" is not mistaken.
const ConnectionTypeWords kConnectionTypeWords[] = {
    {0, {"ANY", "ANY_TCP", "0"}},
    {1, {"USB", "1"}},
    {2, {"TCP", "NETWORK", "NETWORK_TCP", "2"}},
    {3, {"ETHERNET", "ETHERNET_TCP", "ETH", "ETH_TCP", "3"}},
    {4, {"WIFI", "WIFI_TCP", "4"}},
    {11, {"ANY_UDP", "11"}},
    {5, {"UDP", "NETWORK_UDP", "5"}},
    {6, {"ETHERNET_UDP", "ETH_UDP", "6"}},
    {7, {"WIFI_UDP", "7"}},
    {8, {"NETWORK_ANY", "8"}},
    {9, {"ETHERNET_ANY", "ETH_ANY", "9"}},
    {10, {"WIFI_ANY", "10"}},
};

}  // namespace

// A null device type text is an error, while a null connection type text falls back to ANY in
// ParseAPIConnectionType.
OpenAdapter::OpenAdapter(const char* deviceTypeText, const char* connectionTypeText, const char* identifierText) {
  if (deviceTypeText == nullptr) {
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  deviceType = ParseDeviceType(std::string(deviceTypeText));
  APIConnectionType apiType = ParseAPIConnectionType(connectionTypeText);
  connectionType = ConnectionTypeFromAPI(apiType);
  protocol = ProtocolFromAPI(apiType);
  Parse(identifierText);
}

OpenAdapter::OpenAdapter(int deviceTypeCode, int apiConnectionType, const char* identifierText) {
  deviceType = ParseDeviceType(deviceTypeCode);
  APIConnectionType apiType = ParseAPIConnectionType(apiConnectionType);
  connectionType = ConnectionTypeFromAPI(apiType);
  protocol = ProtocolFromAPI(apiType);
  Parse(identifierText);
}

OpenAdapter::OpenAdapter(ZEL_DeviceType resolvedDeviceType, ZEL_ConnectionType resolvedConnectionType,
                         ZEL_Protocol resolvedProtocol, const char* identifierText)
    : deviceType(resolvedDeviceType), connectionType(resolvedConnectionType), protocol(resolvedProtocol) {
  Parse(identifierText);
}

void OpenAdapter::Parse(const char* identifierText) {
  // A null identifier is treated as ANY_IDENTIFIER. identifierWithNoPort is everything before the
  // first colon, or the whole text when there is none.
  identifier = identifierText == nullptr ? ANY_IDENTIFIER : identifierText;
  identifierWithNoPort = identifier.substr(0, identifier.find(':'));
  // The order matters: IdentifierStep switches on the kind set by ActionStep, and PortOrPipeStep
  // reads connectionType and protocol, which each constructor sets before calling Parse.
  ActionStep();
  PortOrPipeStep();
  IdentifierStep();
}

// Only the text is replaced; the kind, port, pipe, serial and IP keep the values from the last
// Parse.
void OpenAdapter::SetCharIdentifier(const char* text) {
  identifier = text == nullptr ? ANY_IDENTIFIER : text;
}

void OpenAdapter::ActionStep() {
  const std::string& bare = identifierWithNoPort;
  if (bare == "-2" || bare == DEMO_IDENTIFIER) {
    identifierKind = ZEL_IDENTIFIER_DEMO;
    return;
  }
  if (bare.empty()) {
    identifierKind = ZEL_IDENTIFIER_ANY;
    return;
  }
  // Case-insensitive: matches "any" or "zel_idany", with the prefix joined straight to the word.
  if (MatchPrefixableString(ToUpper(bare), "ZEL_ID", "ANY")) {
    identifierKind = ZEL_IDENTIFIER_ANY;
    return;
  }
  if (bare.find('.') != std::string::npos) {
    identifierKind = ZEL_IDENTIFIER_IP;
    return;
  }
  if (HasLetter(bare)) {
    // The comparison is case-sensitive, so only the lowercase text "localhost" is refused.
    ThrowIfReservedName(bare);
    identifierKind = ZEL_IDENTIFIER_NAME;
    return;
  }
  if (bare.find_first_not_of("0123456789-") != std::string::npos) {
    throw static_cast<int>(ZELE_INVALID_IDENTIFIER);
  }
  identifierKind = ZEL_IDENTIFIER_SERIAL;
}

void OpenAdapter::PortOrPipeStep() {
  // Defaults are reset on every parse, and portOrPipeDeferred stays true unless a nonzero number
  // follows the colon.
  port = DEFAULT_PORT;
  pipe = DEFAULT_PIPE;
  portOrPipeDeferred = true;
  if ((protocol == ZEL_PROTOCOL_UDP || protocol == ZEL_PROTOCOL_USB_OR_UDP) &&
      connectionType == ZEL_CONNECTION_TYPE_ETHERNET) {
    port = DEFAULT_ETHERNET_UDP_PORT;
  }
  size_t colon = identifier.find(':');
  if (colon == std::string::npos) {
    return;
  }
  long value = 0;
  if (!ParseDecimal(identifier.substr(colon + 1), &value) || value == 0) {
    return;
  }
  // A port or pipe outside 16 bits would be silently truncated further down.
  if (value < 0 || value > 65535) {
    throw static_cast<int>(ZELE_INVALID_IDENTIFIER);
  }
  portOrPipeDeferred = false;
  // Under ANY the number cannot be told apart as a port or a pipe, so it is refused.
  switch (connectionType) {
    case ZEL_CONNECTION_TYPE_ANY:
      Logger::GetLogger()->Log(
          ZEL_ERROR, "ZELE_OVERSPECIFIED_PORT: Cannot specify port / pipe when connection type is ZEL_ctANY");
      throw static_cast<int>(ZELE_OVERSPECIFIED_PORT);
    case ZEL_CONNECTION_TYPE_USB:
      pipe = static_cast<int32_t>(value);
      break;
    case ZEL_CONNECTION_TYPE_NETWORK:
    case ZEL_CONNECTION_TYPE_ETHERNET:
    case ZEL_CONNECTION_TYPE_WIFI:
      port = static_cast<int32_t>(value);
      break;
    default:
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
}

void OpenAdapter::IdentifierStep() {
  switch (identifierKind) {
    case ZEL_IDENTIFIER_SERIAL: {
      long value = 0;
      // "1-2", "-" or a number beyond 32 bits is no serial number.
      if (!ParseDecimal(identifierWithNoPort, &value) || value < INT32_MIN || value > INT32_MAX) {
        throw static_cast<int>(ZELE_INVALID_IDENTIFIER);
      }
      serialNumber = static_cast<int32_t>(value);
      break;
    }
    case ZEL_IDENTIFIER_NAME:
      if (identifierWithNoPort.find('.') != std::string::npos) {
        throw static_cast<int>(ZELE_INVALID_IDENTIFIER);
      }
      break;
    case ZEL_IDENTIFIER_IP:
      ip = ParseIP(identifierWithNoPort);
      break;
    default:
      break;
  }
}

// Splits the text before any colon on dots and requires four parts. A "0x" prefix or any letter
// marks the address as hexadecimal; a three-character part marks it as decimal, and mixing both is
// an invalid IP. Leading zeros are stripped first ("05" becomes "5", "007" becomes "7", "012"
// becomes "12"), so decimal text reaches ConvertPresentationToIP with none.
uint32_t OpenAdapter::ParseIP(const std::string& text) {
  std::string bare = text.substr(0, text.find(':'));
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = bare.find('.', start);
    parts.push_back(bare.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  // Fewer or more than four parts has no meaning as an address.
  if (parts.size() != 4) {
    throw static_cast<int>(ZELE_INVALID_IDENTIFIER);
  }
  bool hexadecimal = false;
  bool decimal = false;
  for (std::string& part : parts) {
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      part.erase(0, 2);
      hexadecimal = true;
    }
    if (HasLetter(part)) {
      hexadecimal = true;
    }
    if (part.size() == 2 && part[0] == '0') {
      part.erase(0, 1);
    } else if (part.size() == 3) {
      if (part.compare(0, 2, "00") == 0) {
        part.erase(0, 2);
      } else if (part[0] == '0') {
        part.erase(0, 1);
      }
      decimal = true;
    }
  }
  if (hexadecimal && decimal) {
    throw static_cast<int>(ZELE_INVALID_IP);
  }
  if (hexadecimal) {
    uint32_t address = 0;
    // Part i goes to bits 8*i, so the first octet lands in the lowest byte. Example:
    // "0xC0.0xA8.0x01.0x05" gives 0x0501A8C0.
    for (int i = 0; i < 4; ++i) {
      const std::string& part = parts[i];
      if (part.empty() || part.size() > 2 ||
          part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw static_cast<int>(ZELE_INVALID_IDENTIFIER);
      }
      address |= static_cast<uint32_t>(strtoul(part.c_str(), nullptr, 16)) << (8 * i);
    }
    return address;
  }
  return DeviceUtilities::ConvertPresentationToIP(parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3]);
}

// ANY accepts every candidate, and the two combined protocols accept either of their halves.
bool OpenAdapter::IsProtocolMatch(ZEL_Protocol candidate) const {
  switch (protocol) {
    case ZEL_PROTOCOL_ANY:
      return true;
    case ZEL_PROTOCOL_USB_OR_TCP:
      return candidate == ZEL_PROTOCOL_USB || candidate == ZEL_PROTOCOL_TCP;
    case ZEL_PROTOCOL_USB_OR_UDP:
      return candidate == ZEL_PROTOCOL_USB || candidate == ZEL_PROTOCOL_UDP;
    default:
      return candidate == protocol;
  }
}

// ANY and AVIAN pass without the resolved-type check; every other code must satisfy
// IsResolvedDeviceType.
ZEL_DeviceType OpenAdapter::ParseDeviceType(int type) {
  switch (type) {
    case ZEL_dtANY:
    case ZEL_dtAVIAN:
      return type;
    default:
      if (DeviceUtilities::IsResolvedDeviceType(type)) {
        return type;
      }
      throw static_cast<int>(ZELE_INVALID_DEVICE_TYPE);
  }
}

// Empty text means ANY. "robin", "3", "zel_dtrobin" and "zel_dt3" all give ROBIN, but a form with
// an underscore after the prefix, such as "ZEL_DT_ROBIN", matches nothing.
ZEL_DeviceType OpenAdapter::ParseDeviceType(const std::string& text) {
  if (text.empty()) {
    return ZEL_dtANY;
  }
  std::string upper = ToUpper(text);
  for (const DeviceTypeWord& entry : kDeviceTypeWords) {
    if (MatchPrefixableString(upper, "ZEL_DT", entry.word) ||
        MatchPrefixableString(upper, "ZEL_DT", entry.number)) {
      return entry.type;
    }
  }
  throw static_cast<int>(ZELE_UNKNOWN_DEVICE_TYPE_STRING);
}

APIConnectionType OpenAdapter::ParseAPIConnectionType(int type) {
  // Any code from ZEL_ctANY up to ZEL_ctANY_UDP is accepted.
  if (type < ZEL_ctANY || type > ZEL_ctANY_UDP) {
    throw static_cast<int>(ZELE_INVALID_CONNECTION_TYPE);
  }
  return type;
}

APIConnectionType OpenAdapter::ParseAPIConnectionType(const char* text) {
  if (text == nullptr || *text == '\0') {
    return ZEL_ctANY;
  }
  std::string upper = ToUpper(text);
  for (const ConnectionTypeWords& row : kConnectionTypeWords) {
    for (const char* word : row.words) {
      if (MatchPrefixableString(upper, "ZEL_CT", word)) {
        return row.apiType;
      }
    }
  }
  throw static_cast<int>(ZELE_UNKNOWN_CONNECTION_TYPE_STRING);
}

// Codes 0 to 10 run through mediums in threes after USB, with 11 as ANY. Example: code 9 gives
// ETHERNET here and ANY from ProtocolFromAPI.
ZEL_ConnectionType OpenAdapter::ConnectionTypeFromAPI(APIConnectionType apiType) {
  switch (apiType) {
    case 0:
    case 11:
      return ZEL_CONNECTION_TYPE_ANY;
    case 1:
      return ZEL_CONNECTION_TYPE_USB;
    case 2:
    case 5:
    case 8:
      return ZEL_CONNECTION_TYPE_NETWORK;
    case 3:
    case 6:
    case 9:
      return ZEL_CONNECTION_TYPE_ETHERNET;
    case 4:
    case 7:
    case 10:
      return ZEL_CONNECTION_TYPE_WIFI;
    default:
      throw static_cast<int>(ZELE_INVALID_CONNECTION_TYPE);
  }
}

// This is the protocol half of the same split. Example: code 0 gives USB or TCP, and code 11 gives
// USB or UDP.
ZEL_Protocol OpenAdapter::ProtocolFromAPI(APIConnectionType apiType) {
  switch (apiType) {
    case 0:
      return ZEL_PROTOCOL_USB_OR_TCP;
    case 1:
      return ZEL_PROTOCOL_USB;
    case 2:
    case 3:
    case 4:
      return ZEL_PROTOCOL_TCP;
    case 5:
    case 6:
    case 7:
      return ZEL_PROTOCOL_UDP;
    case 8:
    case 9:
    case 10:
      return ZEL_PROTOCOL_ANY;
    case 11:
      return ZEL_PROTOCOL_USB_OR_UDP;
    default:
      throw static_cast<int>(ZELE_INVALID_CONNECTION_TYPE);
  }
}

// An exact, case-sensitive comparison.
bool OpenAdapter::MatchString(const std::string& text, const char* word) {
  return text == word;
}

// The prefix is joined to the word with no separator, so "ZEL_CT" with "USB" matches only
// "ZEL_CTUSB" or "USB".
bool OpenAdapter::MatchPrefixableString(const std::string& text, const char* prefix, const char* word) {
  return text == word || text == std::string(prefix) + word;
}

void OpenAdapter::ThrowIfReservedName(const std::string& name) {
  if (name == "localhost") {
    throw static_cast<int>(ZELE_RESERVED_NAME);
  }
}
