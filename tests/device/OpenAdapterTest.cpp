/*
 * Exercises OpenAdapter, which turns a device-type, connection-type and identifier request into a
 * resolved device type, medium, protocol, identifier kind, serial number or IP, port and pipe.
 * String requests are checked field by field from a table. Further tests cover a missing
 * identifier, IP address spellings, every rejection code, the constructor taking already resolved
 * values and protocol matching, ending with a randomized identifier sweep. Failures come back as
 * thrown int codes captured by zel::test::ThrownCode.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/OpenAdapter.h"
#include "support/ThrownCode.h"

namespace {

// Converts dotted text into the network-byte-order value that GetIP is compared against, failing
// the test if inet_pton rejects the text.
uint32_t Ip(const char* dotted) {
  struct in_addr address;
  EXPECT_EQ(1, inet_pton(AF_INET, dotted, &address)) << dotted;
  return address.s_addr;
}

// Builds an adapter from three strings and returns the code it throws, or 0 when construction
// succeeds.
int ThrownBy(const char* deviceType, const char* connectionType, const char* identifier) {
  return zel::test::ThrownCode([&]() { OpenAdapter adapter(deviceType, connectionType, identifier); });
}

struct StringRequest {
  const char* deviceType;
  const char* connectionType;
  const char* identifier;
  ZEL_DeviceType expectedType;
  ZEL_ConnectionType expectedConnection;
  ZEL_Protocol expectedProtocol;
  // Identifier kind as GetIdentifierType reports it: 0 for ANY, 1 for an IP, 2 for a serial
  // number, 3 for a name and -1 for demo mode, as the checks in the loop below assume.
  int expectedKind;
  int expectedPort;
  int expectedPipe;
  // True when no usable port or pipe was given. A port of 0 or a non-numeric one, as in the ":0"
  // and ":x" rows, also leaves the default in place and the value deferred.
  bool expectedDeferred;
};

TEST(OpenAdapterTest, StringRequestsResolveTypesMediaIdentifiersPortsAndPipes) {
  // The value GetIP is expected to report whenever the identifier is not an IP.
  const uint32_t kUnset = static_cast<uint32_t>(-2);
  // Device and connection text is case-insensitive and may carry its prefix or be a number: "2"
  // resolves to network TCP and "10" to WiFi with the ANY protocol. The demo-mode text is
  // recognised only in upper case, so "zel_demo_mode" becomes a name, and "-2" is also demo mode.
  // A ":n" suffix sets the port for an IP or the pipe for a serial.
  const StringRequest cases[] = {
      {"ANY", "ANY", "ANY", 0, ZEL_CONNECTION_TYPE_ANY, ZEL_PROTOCOL_USB_OR_TCP, 0, 502, 0, true},
      {"", "", nullptr, 0, ZEL_CONNECTION_TYPE_ANY, ZEL_PROTOCOL_USB_OR_TCP, 0, 502, 0, true},
      {"zel_dtheron", "usb", "77", 7, ZEL_CONNECTION_TYPE_USB, ZEL_PROTOCOL_USB, 2, 502, 0, true},
      {"ZEL_DTHERON", "zel_ctUSB", "77:2", 7, ZEL_CONNECTION_TYPE_USB, ZEL_PROTOCOL_USB, 2, 502, 2, false},
      {"Heron", "tcp", "zel_idany", 7, ZEL_CONNECTION_TYPE_NETWORK, ZEL_PROTOCOL_TCP, 0, 502, 0, true},
      {"7", "2", "", 7, ZEL_CONNECTION_TYPE_NETWORK, ZEL_PROTOCOL_TCP, 0, 502, 0, true},
      {"13", "eth", "-2", 13, ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_TCP, -1, 502, 0, true},
      {"3", "ETH_TCP", "ZEL_DEMO_MODE", 3, ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_TCP, -1, 502, 0, true},
      {"avian", "wifi", "zel_demo_mode", 84, ZEL_CONNECTION_TYPE_WIFI, ZEL_PROTOCOL_TCP, 3, 502, 0, true},
      {"ZEL_DTGULL_BRIDGE", "WIFI_TCP", "LOCALHOST", 1000, ZEL_CONNECTION_TYPE_WIFI, ZEL_PROTOCOL_TCP, 3, 502, 0,
       true},
      {"finch", "udp", "my_box", 200, ZEL_CONNECTION_TYPE_NETWORK, ZEL_PROTOCOL_UDP, 3, 502, 0, true},
      {"auk", "eth_udp", "77", 204, ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_UDP, 2, 52362, 0, true},
      {"wren", "WIFI_UDP", "77", 4, ZEL_CONNECTION_TYPE_WIFI, ZEL_PROTOCOL_UDP, 2, 502, 0, true},
      {"osprey", "network_any", "77", 8, ZEL_CONNECTION_TYPE_NETWORK, ZEL_PROTOCOL_ANY, 2, 502, 0, true},
      {"8", "ETH_ANY", "77", 8, ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_ANY, 2, 502, 0, true},
      {"8", "10", "77", 8, ZEL_CONNECTION_TYPE_WIFI, ZEL_PROTOCOL_ANY, 2, 502, 0, true},
      {"8", "any_udp", "77", 8, ZEL_CONNECTION_TYPE_ANY, ZEL_PROTOCOL_USB_OR_UDP, 2, 502, 0, true},
      {"8", "ZEL_CTANY_TCP", "77", 8, ZEL_CONNECTION_TYPE_ANY, ZEL_PROTOCOL_USB_OR_TCP, 2, 502, 0, true},
      {"8", "ETHERNET", "192.168.1.10:5000", 8, ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_TCP, 1, 5000, 0, false},
      {"8", "ETHERNET", "192.168.1.10:0", 8, ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_TCP, 1, 502, 0, true},
      {"8", "ETH_UDP", "192.168.1.10:x", 8, ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_UDP, 1, 52362, 0, true},
      {"8", "ANY", "192.168.1.10:0", 8, ZEL_CONNECTION_TYPE_ANY, ZEL_PROTOCOL_USB_OR_TCP, 1, 502, 0, true},
  };
  for (const StringRequest& c : cases) {
    // The identifier may be null, so the trace prints a placeholder instead of building a string
    // from it.
    SCOPED_TRACE(std::string(c.deviceType) + " / " + c.connectionType + " / " +
                 (c.identifier ? c.identifier : "(null)"));
    OpenAdapter adapter(c.deviceType, c.connectionType, c.identifier);
    EXPECT_EQ(c.expectedType, adapter.GetDeviceType());
    EXPECT_EQ(c.expectedConnection, adapter.GetConnectionType());
    EXPECT_EQ(c.expectedProtocol, adapter.GetProtocol());
    EXPECT_EQ(c.expectedKind, adapter.GetIdentifierType());
    EXPECT_EQ(c.expectedPort, adapter.GetPort());
    EXPECT_EQ(c.expectedPipe, adapter.GetPipe());
    EXPECT_EQ(c.expectedDeferred, adapter.IsPortOrPipeDeferred());
    EXPECT_EQ(c.expectedKind == -1, adapter.IsDemoMode());
    // Only serial-number identifiers report a serial, here always 77; every other kind reports -2.
    if (c.expectedKind == 2) {
      EXPECT_EQ(77, adapter.GetSerialNumber());
    } else {
      EXPECT_EQ(-2, adapter.GetSerialNumber());
    }
    if (c.expectedKind == 1) {
      EXPECT_EQ(Ip("192.168.1.10"), adapter.GetIP());
    } else {
      EXPECT_EQ(kUnset, adapter.GetIP());
    }
  }
}

// A null identifier becomes ANY and its text reads back as ZEL_idANY.
TEST(OpenAdapterTest, MissingIdentifierIsAnyAndKeepsItsText) {
  OpenAdapter numeric(0, 0, nullptr);
  EXPECT_EQ(0, numeric.GetDeviceType());
  EXPECT_EQ(ZEL_CONNECTION_TYPE_ANY, numeric.GetConnectionType());
  EXPECT_EQ(ZEL_PROTOCOL_USB_OR_TCP, numeric.GetProtocol());
  EXPECT_EQ(0, numeric.GetIdentifierType());
  EXPECT_EQ("ZEL_idANY", numeric.GetIdentifier());

  OpenAdapter withPort(7, ZEL_ctETHERNET_TCP, "10.0.0.9:6000");
  // GetIdentifierWithNoPort strips the ":6000" suffix, while GetIdentifier keeps the text as
  // given.
  EXPECT_EQ("10.0.0.9", withPort.GetIdentifierWithNoPort());
  EXPECT_EQ("10.0.0.9:6000", withPort.GetIdentifier());
  // The copy keeps the parsed kind and port; SetCharIdentifier(nullptr) replaces only the stored
  // text.
  OpenAdapter copy = withPort;
  copy.SetCharIdentifier(nullptr);
  EXPECT_EQ("ZEL_idANY", copy.GetIdentifier());
  EXPECT_EQ(1, copy.GetIdentifierType()) << "replacing the text does not reclassify";
  EXPECT_EQ(6000, copy.GetPort());
}

// Parts may be decimal or hex, with or without 0x, and leading zeros are read as decimal, so "010"
// is 10. Mixing a 0x part with decimal parts, or a three-digit hex part above 255, throws 1265. A
// wrong part count, empty parts, non-hex characters, four digits in a part or a value over 255
// throws 1277.
TEST(OpenAdapterTest, IpAddressFormsAndTheirErrors) {
  struct Case {
    const char* identifier;
    int expectedCode;
    const char* expectedIp;
  };
  const Case cases[] = {
      {"192.168.1.10", 0, "192.168.1.10"},
      {"0xC0.0xA8.0x01.0x0A", 0, "192.168.1.10"},
      {"0XC0.0XA8.0X01.0X0A:502", 0, "192.168.1.10"},
      {"c0.a8.1.a", 0, "192.168.1.10"},
      {"192.168.001.010", 0, "192.168.1.10"},
      {"010.001.000.09", 0, "10.1.0.9"},
      {"0xC0.168.1.10", 1265, nullptr},
      {"300.1.1.1", 1277, nullptr},
      {"1.2.3", 1277, nullptr},
      {"1.2", 1277, nullptr},
      {"1.2.3.4.5", 1277, nullptr},
      {"1..3.4", 1277, nullptr},
      {"0x1FF.0x1.0x1.0x1", 1265, nullptr},
      {"0x1FFF.0x1.0x1.0x1", 1277, nullptr},
      {"abcd.1.2.3", 1277, nullptr},
      {"0x.1.2.3", 1277, nullptr},
      {"g1.2.3.4", 1277, nullptr},
      {"1.2.3.0004", 1277, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    int code = 0;
    // Both start at 0: a successful case leaves code at 0, and ip is compared only when an address
    // is expected.
    uint32_t ip = 0;
    try {
      OpenAdapter adapter(0, ZEL_ctETHERNET_TCP, c.identifier);
      EXPECT_EQ(1, adapter.GetIdentifierType());
      ip = adapter.GetIP();
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(c.expectedCode, code);
    if (c.expectedIp != nullptr) {
      EXPECT_EQ(Ip(c.expectedIp), ip);
      // Presentation always prints plain decimal, so every accepted spelling reads back as the
      // canonical dotted form.
      EXPECT_EQ(c.expectedIp, DeviceUtilities::ConvertIPToPresentation(ip));
    }
  }
}

TEST(OpenAdapterTest, EveryRejectionHasItsCode) {
  struct Case {
    const char* deviceType;
    const char* connectionType;
    const char* identifier;
    int expectedCode;
  };
  // 1275 means unknown device text, including a bare or doubled prefix. 1276 means unknown
  // connection text, including the number 12. 1274 means a name given with the ANY connection
  // type, with or without a port. 1277 means a malformed identifier or an out-of-range number,
  // such as port 70000 or pipe -1. 1296 means a port or pipe was given with the ANY connection
  // type.
  const Case cases[] = {
      {"QX9", "ANY", "ANY", 1275},
      {"ZEL_DT", "ANY", "ANY", 1275},
      {"ZEL_DTZEL_DTHERON", "ANY", "ANY", 1275},
      {"HERON", "SERIAL", "ANY", 1276},
      {"HERON", "12", "ANY", 1276},
      {"HERON", "ANY", "localhost", 1274},
      {"HERON", "ANY", "localhost:5", 1274},
      {"HERON", "ANY", "12_34", 1277},
      {"HERON", "ANY", "1-2", 1277},
      {"HERON", "ANY", "-", 1277},
      {"HERON", "ANY", "99999999999", 1277},
      {"HERON", "ANY", "77:2", 1296},
      {"HERON", "ANY", "192.168.1.10:5000", 1296},
      {"HERON", "ETHERNET", "192.168.1.10:70000", 1277},
      {"HERON", "USB", "77:-1", 1277},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.deviceType) + " / " + c.connectionType + " / " + c.identifier);
    EXPECT_EQ(c.expectedCode, ThrownBy(c.deviceType, c.connectionType, c.identifier));
  }
  // A null device-type string is refused with 1221 before anything is parsed.
  EXPECT_EQ(1221, ThrownBy(nullptr, "ANY", "ANY"));

  // Unlike ThrowIfNullDeviceType, the numeric constructor refuses the negative markers -4 to -2
  // along with every unlisted type, all with 1222. Connection codes outside 0 to 11 get 1251.
  auto numeric = [](int deviceType, int connectionType) {
    return zel::test::ThrownCode([&]() { OpenAdapter adapter(deviceType, connectionType, "ANY"); });
  };
  for (int bad : {-4, -3, -2, -1, 1, 5, 10, 83, 85, 201, 999, 1001}) {
    EXPECT_EQ(1222, numeric(bad, 0)) << bad;
  }
  for (int good : {0, 2, 3, 4, 6, 7, 8, 9, 13, 84, 200, 204, 1000}) {
    EXPECT_EQ(0, numeric(good, 0)) << good;
  }
  EXPECT_EQ(1251, numeric(0, -1));
  EXPECT_EQ(1251, numeric(0, 12));
  EXPECT_EQ(0, numeric(0, 11));
}

TEST(OpenAdapterTest, ResolvedConstructorValidatesNothingButTheMedium) {
  // Resolved values are stored as given, even the ZEL_UNPADDED_DEV_TYPE marker that the numeric
  // constructor refuses, while the identifier is still parsed for serial number and pipe.
  OpenAdapter search(ZEL_UNPADDED_DEV_TYPE, ZEL_CONNECTION_TYPE_USB, ZEL_PROTOCOL_USB, "470010000:3");
  EXPECT_EQ(ZEL_UNPADDED_DEV_TYPE, search.GetDeviceType());
  EXPECT_EQ(470010000, search.GetSerialNumber());
  EXPECT_EQ(3, search.GetPipe());
  try {
    // A NULL medium with a ":9" suffix throws 1221.
    OpenAdapter broken(0, ZEL_CONNECTION_TYPE_NULL, ZEL_PROTOCOL_NULL, "1:9");
    ADD_FAILURE() << "a NULL medium cannot take a port";
  } catch (int code) {
    EXPECT_EQ(1221, code);
  }
}

TEST(OpenAdapterTest, ProtocolMatching) {
  struct Case {
    ZEL_Protocol requested;
    ZEL_Protocol candidate;
    bool matches;
  };
  // ANY matches every candidate, including NULL. Each USB_OR_ variant matches its own network
  // protocol but not the other one, and NULL matches only NULL.
  const Case cases[] = {
      {ZEL_PROTOCOL_USB, ZEL_PROTOCOL_USB, true},         {ZEL_PROTOCOL_USB, ZEL_PROTOCOL_TCP, false},
      {ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_UDP, false},        {ZEL_PROTOCOL_ANY, ZEL_PROTOCOL_USB, true},
      {ZEL_PROTOCOL_ANY, ZEL_PROTOCOL_NULL, true},        {ZEL_PROTOCOL_USB_OR_TCP, ZEL_PROTOCOL_TCP, true},
      {ZEL_PROTOCOL_USB_OR_TCP, ZEL_PROTOCOL_UDP, false}, {ZEL_PROTOCOL_USB_OR_UDP, ZEL_PROTOCOL_UDP, true},
      {ZEL_PROTOCOL_USB_OR_UDP, ZEL_PROTOCOL_TCP, false}, {ZEL_PROTOCOL_NULL, ZEL_PROTOCOL_NULL, true},
      {ZEL_PROTOCOL_NULL, ZEL_PROTOCOL_USB, false},
  };
  for (const Case& c : cases) {
    // The medium and identifier are fixed across cases, so only the requested protocol varies.
    OpenAdapter adapter(0, ZEL_CONNECTION_TYPE_USB, c.requested, "ANY");
    EXPECT_EQ(c.matches, adapter.IsProtocolMatch(c.candidate)) << c.requested << " vs " << c.candidate;
  }
}

}  // namespace

namespace {

// Random identifiers: every one is either accepted or refused with one of the
// parser's codes, and nothing reads outside its text (sanitizers).
TEST(OpenAdapterTest, RandomIdentifiersGiveOnlyKnownOutcomes) {
  // Covers digits, hex letters, both cases of x, the separators period, colon, dash, underscore
  // and space, the letters of ZEL_idANY, and '#'.
  const std::string alphabet = "0123456789abcdefxX.:-_ ZELidAnY#";
  // A fixed seed with rand_r makes every run draw the same 20000 identifiers of 0 to 23
  // characters.
  unsigned int seed = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string identifier;
    int length = static_cast<int>(rand_r(&seed) % 24);
    for (int i = 0; i < length; ++i) {
      identifier += alphabet[rand_r(&seed) % alphabet.size()];
    }
    // Each identifier is tried under ANY, where names and ports are refused, and under USB and
    // Ethernet UDP, which accept different identifier forms.
    for (int connectionType : {ZEL_ctANY, ZEL_ctUSB, ZEL_ctETHERNET_UDP}) {
      try {
        OpenAdapter adapter(0, connectionType, identifier.c_str());
        EXPECT_GE(adapter.GetIdentifierType(), -1);
      } catch (int code) {
        // Only the identifier parser's codes are acceptable here; a device-type or connection code
        // would mean the identifier leaked into other validation.
        EXPECT_TRUE(code == 1265 || code == 1274 || code == 1277 || code == 1296) << identifier << ": " << code;
      }
    }
  }
}

}  // namespace
