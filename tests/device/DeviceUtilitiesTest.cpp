/*
 * Table-driven checks of the DeviceUtilities helpers. Each device-type row goes through naming,
 * family lookup, medium classification and the USB and TCP validators. Later tests cover type and
 * connection matching, API connection codes in both directions, protocol names and default ports,
 * and the small address and IP classifiers. Failures surface as thrown int codes. Thrown captures
 * them through zel::test::ThrownCode so a row can compare the code as a value, with 0 expected
 * whenever the call is meant to succeed.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <vector>

#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/OpenAdapter.h"
#include "support/ThrownCode.h"

namespace {

// Takes a plain function pointer, not a std::function, so only free functions and captureless
// lambdas can be passed, as in the family check below.
int Thrown(void (*call)(ZEL_DeviceType), ZEL_DeviceType type) {
  return zel::test::ThrownCode([&]() { call(type); });
}

TEST(DeviceUtilitiesTest, DeviceTypeTable) {
  struct Row {
    ZEL_DeviceType type;
    const char* text;
    int family;  // -1: fails with 1222
    bool usb;
    bool tcp;
    // True when IsResolvedDeviceType accepts the type; the wildcard 0, the group type 84 and the
    // negative markers are not resolved.
    bool resolved;
  };
  // The tcp column also drives IsTCPAndUSBDeviceType, because every TCP row here also has USB.
  // IsUSBOnlyDeviceType is expected to equal usb && !tcp. The -4 row has no name, so it gets the
  // fallback text, yet its family is 0 rather than a failure.
  const Row rows[] = {
      {0, "ZEL_dtANY", -1, false, false, false},
      {2, "ZEL_dtPIPIT", 0, true, false, true},
      {3, "ZEL_dtROBIN", 1, true, false, true},
      {4, "ZEL_dtWREN", 0, true, true, true},
      {6, "ZEL_dtPLOVER", 1, true, false, true},
      {7, "ZEL_dtHERON", 0, true, true, true},
      {8, "ZEL_dtOSPREY", 0, true, true, true},
      {9, "ZEL_dtEGRET", 1, true, true, true},
      {13, "ZEL_dtLARK", 0, true, true, true},
      {84, "ZEL_dtAVIAN", -1, false, false, false},
      {200, "ZEL_dtFINCH", 3, true, false, true},
      {204, "ZEL_dtAUK", 3, true, false, true},
      {1000, "ZEL_dtGULL_BRIDGE", 2, false, false, true},
      {-2, "ZEL_UNPADDED_DEV_TYPE", -1, false, false, false},
      {-3, "ZEL_ZERO_PADDED_DEV_TYPE", -1, false, false, false},
      {-4, "Unknown device type", 0, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(row.text, DeviceUtilities::GetHumanString(row.type));
    // ThrowIfNullDeviceType accepts every listed type, including the wildcard 0 and the negative
    // markers; only the unlisted values checked at the end are refused.
    EXPECT_EQ(0, Thrown(DeviceUtilities::ThrowIfNullDeviceType, row.type));
    if (row.family < 0) {
      // GetDeviceFamilyForType returns a value, so it is wrapped in a captureless lambda that
      // discards the result to fit Thrown's function-pointer parameter.
      EXPECT_EQ(1222, Thrown([](ZEL_DeviceType t) { DeviceUtilities::GetDeviceFamilyForType(t); }, row.type));
    } else {
      EXPECT_EQ(row.family, DeviceUtilities::GetDeviceFamilyForType(row.type));
    }
    EXPECT_EQ(row.usb, DeviceUtilities::DeviceTypeHasUSB(row.type));
    EXPECT_EQ(row.tcp, DeviceUtilities::DeviceTypeHasTCP(row.type));
    EXPECT_EQ(row.tcp, DeviceUtilities::IsTCPAndUSBDeviceType(row.type));
    EXPECT_EQ(row.usb && !row.tcp, DeviceUtilities::IsUSBOnlyDeviceType(row.type));
    // No device type is TCP-only: every row with tcp set also has usb set.
    EXPECT_FALSE(DeviceUtilities::IsTCPOnlyDeviceType(row.type));
    EXPECT_EQ(row.resolved, DeviceUtilities::IsResolvedDeviceType(row.type));
    // The wildcard 0 and the group type 84 pass both medium validators although neither is marked
    // usb or tcp. For example, row 84 expects 0 from both calls, while row 1000, with neither
    // medium, expects 1222 from both.
    bool anyOrAvian = row.type == 0 || row.type == 84;
    EXPECT_EQ(row.usb || anyOrAvian ? 0 : 1222, Thrown(DeviceUtilities::ThrowIfInvalidUSBDeviceType, row.type));
    EXPECT_EQ(row.tcp || anyOrAvian ? 0 : 1222, Thrown(DeviceUtilities::ThrowIfInvalidTCPDeviceType, row.type));
  }
  EXPECT_EQ("ZEL_NULL_DEV_TYPE", DeviceUtilities::GetHumanString(ZEL_NULL_DEV_TYPE));
  // Type 5 falls between named types and gets the same fallback text as -4.
  EXPECT_EQ("Unknown device type", DeviceUtilities::GetHumanString(5));
  // Values just outside or between the listed types are refused with 1222: 1 lies between 0 and 2,
  // 5 between 4 and 6, 85 after 84, 1001 after 1000, and -1 before the markers.
  for (ZEL_DeviceType invalid : {-1, 1, 5, 85, 1001}) {
    EXPECT_EQ(1222, Thrown(DeviceUtilities::ThrowIfNullDeviceType, invalid)) << invalid;
  }
}

// 0 matches any candidate. 84 matches the group 2, 4, 7, 8, 13 and itself but not 3, 200, 1000 or
// 0. Other types match only themselves. Matching is not symmetric: 7 does not match 84.
TEST(DeviceUtilitiesTest, MatchingOfTypesAndMedia) {
  EXPECT_TRUE(DeviceUtilities::DeviceTypeMatch(0, 1000));
  for (ZEL_DeviceType avian : {2, 4, 7, 8, 13, 84}) {
    EXPECT_TRUE(DeviceUtilities::DeviceTypeMatch(84, avian)) << avian;
  }
  for (ZEL_DeviceType other : {0, 3, 200, 1000}) {
    EXPECT_FALSE(DeviceUtilities::DeviceTypeMatch(84, other)) << other;
  }
  EXPECT_TRUE(DeviceUtilities::DeviceTypeMatch(7, 7));
  EXPECT_FALSE(DeviceUtilities::DeviceTypeMatch(7, 84));

  // ANY matches even NULL. NETWORK matches WiFi and itself but not USB, ANY or NULL, while
  // ETHERNET does not match WiFi.
  EXPECT_TRUE(DeviceUtilities::ConnectionTypeMatch(ZEL_CONNECTION_TYPE_ANY, ZEL_CONNECTION_TYPE_NULL));
  EXPECT_TRUE(DeviceUtilities::ConnectionTypeMatch(ZEL_CONNECTION_TYPE_NETWORK, ZEL_CONNECTION_TYPE_WIFI));
  EXPECT_TRUE(DeviceUtilities::ConnectionTypeMatch(ZEL_CONNECTION_TYPE_NETWORK, ZEL_CONNECTION_TYPE_NETWORK));
  for (ZEL_ConnectionType excluded :
       {ZEL_CONNECTION_TYPE_USB, ZEL_CONNECTION_TYPE_ANY, ZEL_CONNECTION_TYPE_NULL}) {
    EXPECT_FALSE(DeviceUtilities::ConnectionTypeMatch(ZEL_CONNECTION_TYPE_NETWORK, excluded));
  }
  EXPECT_FALSE(DeviceUtilities::ConnectionTypeMatch(ZEL_CONNECTION_TYPE_ETHERNET, ZEL_CONNECTION_TYPE_WIFI));

  EXPECT_TRUE(DeviceUtilities::ConnectionTypeIsNetwork(ZEL_CONNECTION_TYPE_ANY));
  EXPECT_FALSE(DeviceUtilities::ConnectionTypeIsNetwork(ZEL_CONNECTION_TYPE_USB));
  // ANY counts as a network medium, but asking about NULL throws instead of answering false.
  EXPECT_THROW(DeviceUtilities::ConnectionTypeIsNetwork(ZEL_CONNECTION_TYPE_NULL), int);
}

TEST(DeviceUtilitiesTest, ConnectionTypeMappingsBothWays) {
  // Expected medium for each API code 0 to 11, indexed by the code. A NULL entry, for example
  // codes 2 and 5, marks a code that TryResolveConnectionType must refuse.
  const ZEL_ConnectionType resolved[12] = {
      ZEL_CONNECTION_TYPE_NULL,     ZEL_CONNECTION_TYPE_USB,  ZEL_CONNECTION_TYPE_NULL,
      ZEL_CONNECTION_TYPE_ETHERNET, ZEL_CONNECTION_TYPE_WIFI, ZEL_CONNECTION_TYPE_NULL,
      ZEL_CONNECTION_TYPE_ETHERNET, ZEL_CONNECTION_TYPE_WIFI, ZEL_CONNECTION_TYPE_NULL,
      ZEL_CONNECTION_TYPE_ETHERNET, ZEL_CONNECTION_TYPE_WIFI, ZEL_CONNECTION_TYPE_NULL};
  // Runs from -1 to 12, one step past each end, so out-of-range codes are also required to be
  // refused.
  for (int api = -1; api <= 12; ++api) {
    bool expectOk = api >= 0 && api < 12 && resolved[api] != ZEL_CONNECTION_TYPE_NULL;
    // ok starts true, so a refusal has to clear it actively.
    bool ok = true;
    ZEL_ConnectionType out = ZEL_CONNECTION_TYPE_NULL;
    DeviceUtilities::TryResolveConnectionType(Json::Value(api), &ok, &out);
    EXPECT_EQ(expectOk, ok) << api;
    if (expectOk) {
      EXPECT_EQ(resolved[api], DeviceUtilities::ResolveConnectionTypeOrThrow(api));
      EXPECT_EQ(resolved[api], out);
    } else {
      EXPECT_THROW(DeviceUtilities::ResolveConnectionTypeOrThrow(api), int);
    }
  }
  bool ok = true;
  ZEL_ConnectionType out;
  // A JSON string holding an otherwise valid code is refused; the code must be a JSON number.
  DeviceUtilities::TryResolveConnectionType(Json::Value("3"), &ok, &out);
  EXPECT_FALSE(ok);

  // Every API code round-trips through medium and protocol, except that the
  // ANY medium reports 0 whatever its protocol.
  for (int api = 0; api <= 11; ++api) {
    ZEL_ConnectionType medium = OpenAdapter::ConnectionTypeFromAPI(api);
    ZEL_Protocol protocol = OpenAdapter::ProtocolFromAPI(api);
    EXPECT_EQ(api == 11 ? 0 : api, DeviceUtilities::GetAPIConnectionType(medium, protocol)) << api;
  }
  // A NULL medium, and a WiFi medium paired with the USB or NULL protocol, have no API code and
  // throw.
  EXPECT_THROW(DeviceUtilities::GetAPIConnectionType(ZEL_CONNECTION_TYPE_NULL, ZEL_PROTOCOL_TCP), int);
  EXPECT_THROW(DeviceUtilities::GetAPIConnectionType(ZEL_CONNECTION_TYPE_WIFI, ZEL_PROTOCOL_USB), int);
  EXPECT_THROW(DeviceUtilities::GetAPIConnectionType(ZEL_CONNECTION_TYPE_WIFI, ZEL_PROTOCOL_NULL), int);
}

TEST(DeviceUtilitiesTest, ProtocolsAndDefaultPorts) {
  struct Row {
    ZEL_Protocol protocol;
    const char* text;
    bool tcp;
    bool udp;
  };
  // ANY includes both TCP and UDP. USB_OR_TCP includes only TCP. USB_OR_UDP includes only UDP and
  // has no name of its own, so it shares the fallback text with NULL.
  const Row rows[] = {{ZEL_PROTOCOL_USB, "USB", false, false},
                      {ZEL_PROTOCOL_TCP, "TCP", true, false},
                      {ZEL_PROTOCOL_UDP, "UDP", false, true},
                      {ZEL_PROTOCOL_ANY, "ANY", true, true},
                      {ZEL_PROTOCOL_USB_OR_TCP, "USB_OR_TCP", true, false},
                      {ZEL_PROTOCOL_USB_OR_UDP, "Unknown protocol", false, true},
                      {ZEL_PROTOCOL_NULL, "Unknown protocol", false, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(row.text, DeviceUtilities::GetHumanString(row.protocol));
    EXPECT_EQ(row.tcp, DeviceUtilities::ProtocolIncludesTCP(row.protocol)) << row.text;
    EXPECT_EQ(row.udp, DeviceUtilities::ProtocolIncludesUDP(row.protocol)) << row.text;
  }
  EXPECT_EQ("NETWORK", DeviceUtilities::GetHumanString(ZEL_CONNECTION_TYPE_NETWORK));
  EXPECT_EQ("NULL", DeviceUtilities::GetHumanString(ZEL_CONNECTION_TYPE_NULL));
  // A connection-type value with no name gets the fallback text rather than throwing.
  EXPECT_EQ("Unknown connection type", DeviceUtilities::GetHumanString(static_cast<ZEL_ConnectionType>(9)));

  // The default port is 502 except for UDP over Ethernet, which gets 52362. A NETWORK medium or
  // the ANY protocol does not pick a single port and throws.
  EXPECT_EQ(502, DeviceUtilities::GetDefaultNetworkPort(ZEL_PROTOCOL_TCP, ZEL_CONNECTION_TYPE_ETHERNET));
  EXPECT_EQ(502, DeviceUtilities::GetDefaultNetworkPort(ZEL_PROTOCOL_TCP, ZEL_CONNECTION_TYPE_WIFI));
  EXPECT_EQ(52362, DeviceUtilities::GetDefaultNetworkPort(ZEL_PROTOCOL_UDP, ZEL_CONNECTION_TYPE_ETHERNET));
  EXPECT_EQ(502, DeviceUtilities::GetDefaultNetworkPort(ZEL_PROTOCOL_UDP, ZEL_CONNECTION_TYPE_WIFI));
  EXPECT_THROW(DeviceUtilities::GetDefaultNetworkPort(ZEL_PROTOCOL_UDP, ZEL_CONNECTION_TYPE_NETWORK), int);
  EXPECT_THROW(DeviceUtilities::GetDefaultNetworkPort(ZEL_PROTOCOL_ANY, ZEL_CONNECTION_TYPE_ETHERNET), int);
  EXPECT_EQ(62, DeviceUtilities::GetDefaultNumMaxPacketBytes());
}

TEST(DeviceUtilitiesTest, SmallClassifiers) {
  // For type 200 the answer flips between a second argument of 1.15 and 1.16, while type 7 is
  // expected to have a name even at 0.5.
  EXPECT_FALSE(DeviceUtilities::DeviceExpectedToHaveName(200, 1.15));
  EXPECT_TRUE(DeviceUtilities::DeviceExpectedToHaveName(200, 1.16));
  EXPECT_TRUE(DeviceUtilities::DeviceExpectedToHaveName(7, 0.5));
  EXPECT_TRUE(DeviceUtilities::DeviceSupportsExtendedErrors(13));
  EXPECT_FALSE(DeviceUtilities::DeviceSupportsExtendedErrors(200));

  // IsErrorBitSet is expected to report false at position 0 and true at position 1 of this buffer.
  // ThrowIfErrorBitSet mirrors it, throwing 1270 only for position 1.
  const unsigned char bytes[] = {0x4C, 0xCC};
  EXPECT_FALSE(DeviceUtilities::IsErrorBitSet(bytes, 0));
  EXPECT_TRUE(DeviceUtilities::IsErrorBitSet(bytes, 1));
  EXPECT_NO_THROW(DeviceUtilities::ThrowIfErrorBitSet(bytes, 0));
  // try/catch is used instead of EXPECT_THROW so the thrown code itself can be checked;
  // ADD_FAILURE records the case where nothing is thrown.
  try {
    DeviceUtilities::ThrowIfErrorBitSet(bytes, 1);
    ADD_FAILURE();
  } catch (int code) {
    EXPECT_EQ(1270, code);
  }

  // Only a full dotted quad is valid, converting text to a value and back must return the same
  // text, and an octet above 255 throws 1277.
  EXPECT_TRUE(DeviceUtilities::IsValidIP("127.0.0.2"));
  EXPECT_FALSE(DeviceUtilities::IsValidIP("127.0.0"));
  EXPECT_EQ("127.0.0.2",
            DeviceUtilities::ConvertIPToPresentation(DeviceUtilities::ConvertPresentationToIP("127.0.0.2")));
  try {
    DeviceUtilities::ConvertPresentationToIP("256.0.0.1");
    ADD_FAILURE();
  } catch (int code) {
    EXPECT_EQ(1277, code);
  }

  struct AddressRow {
    int address;
    bool ain;
    bool ainOnly;
    bool neverFFFF;
    bool streamIn;
  };
  // Rows sit on both sides of range edges. AIN holds for every row up to 666 and for none from
  // 1000, while AIN-only drops out at 600 and 666. Stream-in is refused only at 4800, 4894 and
  // 4896, while 4895 and 4898 still pass.
  const AddressRow addresses[] = {
      {0, true, true, true, true},       {599, true, true, true, true},      {600, true, false, true, true},
      {650, true, true, true, true},     {665, true, true, true, true},      {666, true, false, true, true},
      {1000, false, false, false, true}, {2022, false, false, true, true},   {2023, false, false, false, true},
      {2500, false, false, true, true},  {2581, false, false, true, true},   {2583, false, false, false, true},
      {4799, false, false, false, true}, {4800, false, false, false, false}, {4894, false, false, false, false},
      {4895, false, false, false, true}, {4896, false, false, false, false}, {4898, false, false, false, true},
      {4899, false, false, false, true},
  };
  // The addresses and the stream-in count are gathered so GetNumStreamInChannels can be checked
  // over the whole list at once; with this table it must return 16 of the 19 addresses.
  std::vector<int> list;
  int streamIn = 0;
  for (const AddressRow& row : addresses) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(row.ain, DeviceUtilities::AddressIsAIN(row.address));
    EXPECT_EQ(row.ainOnly, DeviceUtilities::AddressIsAINOnly(row.address));
    EXPECT_EQ(row.neverFFFF, DeviceUtilities::AddressCanNeverReturnFFFF(row.address));
    EXPECT_EQ(row.streamIn, DeviceUtilities::AddressIsStreamIn(row.address));
    list.push_back(row.address);
    streamIn += row.streamIn ? 1 : 0;
  }
  EXPECT_EQ(streamIn, DeviceUtilities::GetNumStreamInChannels(static_cast<int>(list.size()), list.data()));
}

}  // namespace
