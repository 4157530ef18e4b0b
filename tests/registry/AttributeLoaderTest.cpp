/*
 * Drives DeviceAttributeLoader with a table-backed register reader in place of a real transport.
 * Each test then checks what the loader wrote into the connection's DevAttributes and into its
 * JSON record of per-register successes and failures. Each test starts from the table built in
 * SetUp, edits it or the error map, and calls Load. Load turns both ways a load can fail, a thrown
 * int or a thrown Json::Value, into one return code and keeps the record. U16, U32, F32 and Text
 * build register contents in big-endian byte order, which the reader copies out unchanged.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceAttributeLoader.h"
#include "support/ScriptedConnection.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two bytes, high first; U16(1040) gives {0x04, 0x10}, one register.
Bytes U16(uint16_t value) {
  return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
// Four bytes, most significant first, filling two registers; U32(470012345) gives {0x1C, 0x03,
// 0xD1, 0xB9}.
Bytes U32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}
// Copies the float's bit pattern through memcpy, so the table holds its IEEE-754 bits rather than
// a converted integer.
Bytes F32(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return U32(bits);
}
// Always 50 bytes (25 registers): shorter text is zero-padded and longer text is cut to its first
// 50 bytes.
Bytes Text(const std::string& text) {
  Bytes bytes(50, 0);
  std::memcpy(bytes.data(), text.data(), std::min<size_t>(text.size(), 50));
  return bytes;
}

// A device answering register reads from a table; an address mapped to an
// error code fails with it. Records the reads and the device type the
// connection had while each was made.
class ScriptedDevice {
 public:
  // Address to the raw bytes a read at that address returns, two bytes per register.
  std::map<int, Bytes> registers;
  // Address to the code thrown when it is read; it is checked before registers, so an error wins
  // over a present value.
  std::map<int, int> errors;
  std::vector<std::pair<int, int>> reads;  // address, register count
  std::vector<ZEL_DeviceType> typesDuringReads;

  // The returned lambda captures this, so the ScriptedDevice must outlive every loader built with
  // it; the fixture member does.
  DeviceAttributeLoader::RegisterReader Reader() {
    return [this](const boost::shared_ptr<Connection>& connection, int address, int numRegisters, uint8_t* bytes,
                  int timeoutMs) {
      // Every test passes 1234 as the loader's timeout, so this confirms the timeout reaches each
      // read.
      EXPECT_EQ(1234, timeoutMs);
      // Logged before any throw, so failed reads also appear in reads.
      reads.emplace_back(address, numRegisters);
      typesDuringReads.push_back(connection->GetDevAttributes().GetDeviceType());
      auto error = errors.find(address);
      if (error != errors.end()) {
        throw error->second;
      }
      auto found = registers.find(address);
      if (found == registers.end()) {
        throw static_cast<int>(ZELE_MODBUS_ILLEGAL_ADDRESS);
      }
      EXPECT_EQ(static_cast<size_t>(2 * numRegisters), found->second.size()) << address;
      std::memcpy(bytes, found->second.data(), found->second.size());
    };
  }
};

class AttributeLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The defaults describe a Heron with a product ID and a medium code. They include a packet
    // size at 49900, 49910 and 49920 for USB, Ethernet and WiFi, as the packet-size cases below
    // show. Serial number, firmware version and name complete the set.
    device.registers[65000] = U16(ZEL_dtHERON);
    device.registers[49600] = U32(11);
    device.registers[49900] = U16(64);
    device.registers[49910] = U16(1040);
    device.registers[49920] = U16(500);
    device.registers[60028] = U32(470012345);
    device.registers[60004] = F32(1.25f);
    device.registers[60500] = Text("bench heron");
  }
  boost::shared_ptr<ScriptedConnection> Connect(ZEL_ConnectionType type) {
    return boost::make_shared<ScriptedConnection>(
        0, type, type == ZEL_CONNECTION_TYPE_USB ? ZEL_PROTOCOL_USB : ZEL_PROTOCOL_TCP, 502,
        static_cast<int>(inet_addr("127.0.0.2")));
  }
  // Runs the load; returns 0, the code thrown, or -1 for a thrown record.
  int Load(ZEL_DeviceType type, const boost::shared_ptr<Connection>& connection) {
    // A fresh loader per call, so each load starts with an empty record.
    DeviceAttributeLoader loader(type, 1234, connection, device.Reader());
    try {
      loader.LoadAttributes();
    } catch (int code) {
      // A thrown int still leaves the record on the loader, so the failure details are read back
      // from it.
      record = loader.GetRecord();
      return code;
    } catch (const Json::Value& thrown) {
      // A thrown record is taken as it is.
      record = thrown;
      return -1;
    }
    record = loader.GetRecord();
    return 0;
  }
  ScriptedDevice device;
  Json::Value record;
};

TEST_F(AttributeLoaderTest, UnknownDeviceOverNetworkIsResolvedStepByStep) {
  auto connection = Connect(ZEL_CONNECTION_TYPE_NETWORK);
  // Starting from ZEL_dtANY over an unresolved network connection, the loader must learn the type
  // first and then the medium. Only after that does it know which packet-size register applies.
  ASSERT_EQ(0, Load(ZEL_dtANY, connection));
  const DevAttributes& attributes = connection->GetDevAttributes();
  EXPECT_EQ(ZEL_dtHERON, attributes.GetDeviceType());
  EXPECT_EQ(ZEL_CONNECTION_TYPE_ETHERNET, connection->GetConnectionType());
  EXPECT_EQ(1040, attributes.GetPacketMaxNumBytes());
  EXPECT_EQ(1040, attributes.GetUserMaxNumBytes());
  EXPECT_EQ(470012345, attributes.GetSerialNumber());
  EXPECT_FLOAT_EQ(1.25f, attributes.GetFirmwareVersion());
  EXPECT_EQ("bench heron", attributes.GetName());
  EXPECT_TRUE(attributes.GetAttributesLoaded());

  // Of the three size registers only 49910 is read, the one the resolved Ethernet medium selects;
  // serial, firmware and name follow in that order.
  std::vector<std::pair<int, int>> expectedReads = {{65000, 1}, {49600, 2}, {49910, 1},
                                                    {60028, 2}, {60004, 2}, {60500, 25}};
  EXPECT_EQ(expectedReads, device.reads);
  // The type is asked for unpadded.
  EXPECT_EQ(ZEL_UNPADDED_DEV_TYPE, device.typesDuringReads[0]);
  // Index 3 is the fourth successful read, the serial number at 60028; 5 is the count the record
  // stores for that attribute.
  ASSERT_EQ(6u, record["attributeLoadSuccesses"].size());
  EXPECT_EQ(0u, record["attributeLoadFailures"].size());
  EXPECT_EQ(60028, record["attributeLoadSuccesses"][3]["attributeAddress"].asInt());
  EXPECT_EQ(5, record["attributeLoadSuccesses"][3]["attributeCount"].asInt());
  EXPECT_EQ(470012345u, record["attributeLoadSuccesses"][3]["attributeValue"].asUInt());
}

TEST_F(AttributeLoaderTest, PacketSizePerMediumWithDefaultsWhenUnreadable) {
  struct {
    ZEL_ConnectionType medium;
    ZEL_DeviceType type;
    bool sizeReadable;
    int expectedPacket;
    int expectedUser;
  } cases[] = {
      {ZEL_CONNECTION_TYPE_USB, ZEL_dtHERON, true, 64, 64},
      {ZEL_CONNECTION_TYPE_ETHERNET, ZEL_dtHERON, true, 1040, 1040},
      {ZEL_CONNECTION_TYPE_WIFI, ZEL_dtHERON, true, 500, 500},
      {ZEL_CONNECTION_TYPE_USB, ZEL_dtHERON, false, 64, 64},
      {ZEL_CONNECTION_TYPE_ETHERNET, ZEL_dtHERON, false, 1040, 1040},
      {ZEL_CONNECTION_TYPE_WIFI, ZEL_dtOSPREY, false, 500, 500},
      // Legacy devices over USB pad every packet with two zero bytes.
      {ZEL_CONNECTION_TYPE_USB, ZEL_dtROBIN, true, 64, 62},
      // Finch and Auk are not asked.
      {ZEL_CONNECTION_TYPE_ETHERNET, ZEL_dtFINCH, true, 64, 64},
  };
  // Registers persist across cases; only the read log and the error map are reset. A new
  // connection per case keeps attributes from carrying over.
  for (const auto& c : cases) {
    device.reads.clear();
    device.errors.clear();
    if (!c.sizeReadable) {
      // All three size registers fail at once, so whichever one the medium selects is unreadable.
      // The load must fall back to its default and still return 0.
      device.errors = {{49900, ZELE_MODBUS_ILLEGAL_ADDRESS},
                       {49910, ZELE_MODBUS_ILLEGAL_ADDRESS},
                       {49920, ZELE_MODBUS_ILLEGAL_ADDRESS}};
    }
    auto connection = Connect(c.medium);
    ASSERT_EQ(0, Load(c.type, connection)) << c.medium << " " << c.type;
    EXPECT_EQ(c.expectedPacket, connection->GetDevAttributes().GetPacketMaxNumBytes())
        << c.medium << " " << c.type;
    EXPECT_EQ(c.expectedUser, connection->GetDevAttributes().GetUserMaxNumBytes()) << c.medium << " " << c.type;
    // A read of any size register counts, so the check holds for every medium; only Finch is
    // expected to skip them.
    bool asked = false;
    for (const auto& read : device.reads) {
      asked = asked || read.first == 49900 || read.first == 49910 || read.first == 49920;
    }
    EXPECT_EQ(c.type != ZEL_dtFINCH, asked);
  }
}

TEST_F(AttributeLoaderTest, DeviceReportedSizeIsBoundedAndZeroIsIgnored) {
  // An Ethernet size of 400, below the default 1040, is used as reported.
  device.registers[49910] = U16(400);
  auto connection = Connect(ZEL_CONNECTION_TYPE_ETHERNET);
  ASSERT_EQ(0, Load(ZEL_dtHERON, connection));
  EXPECT_EQ(400, connection->GetDevAttributes().GetPacketMaxNumBytes());

  // The library-wide per-packet limit of 300 then caps the reported 400.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_LIMIT_NUM_BYTES_PER_PACKET, 300));
  connection = Connect(ZEL_CONNECTION_TYPE_ETHERNET);
  int result = Load(ZEL_dtHERON, connection);
  // The limit is reset before the assertion, because a failing ASSERT returns at once and would
  // leave the cap set for later tests.
  ZEL_WriteLibraryConfigStringS(ZEL_LIMIT_NUM_BYTES_PER_PACKET, "default");
  ASSERT_EQ(0, result);
  EXPECT_EQ(300, connection->GetDevAttributes().GetPacketMaxNumBytes());

  // A reported size of zero is ignored and the Ethernet default of 1040 is kept.
  device.registers[49910] = U16(0);
  connection = Connect(ZEL_CONNECTION_TYPE_ETHERNET);
  ASSERT_EQ(0, Load(ZEL_dtHERON, connection));
  EXPECT_EQ(1040, connection->GetDevAttributes().GetPacketMaxNumBytes());
}

TEST_F(AttributeLoaderTest, FailuresRaiseTheRecordOrTheModelsCode) {
  struct {
    ZEL_DeviceType type;
    int failingAddress;
    int expected;  // -1: the JSON record
  } cases[] = {
      {ZEL_dtHERON, 60028, -1},
      {ZEL_dtHERON, 60004, -1},
      {ZEL_dtHERON, 60500, -1},
      {ZEL_dtPLOVER, 60028, ZELE_PLOVER_NOT_SUPPORTED_BY_ZEL},
      {ZEL_dtEGRET, 60004, ZELE_EGRETNOT_SUPPORTED_BY_ZEL},
      {ZEL_dtROBIN, 60028, ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL},
  };
  // Heron raises the record itself, whichever attribute fails. The other listed models raise their
  // own not-supported code, with the record still on the loader.
  for (const auto& c : cases) {
    // Replacing the map in each case leaves exactly one failing address per load.
    device.errors = {{c.failingAddress, ZELE_NO_RESPONSE}};
    auto connection = Connect(ZEL_CONNECTION_TYPE_USB);
    EXPECT_EQ(c.expected, Load(c.type, connection)) << c.type << " " << c.failingAddress;
    EXPECT_FALSE(connection->GetDevAttributes().GetAttributesLoaded());
    // Only the one failing address is listed, with the code the reader threw.
    ASSERT_EQ(1u, record["attributeLoadFailures"].size());
    const Json::Value& failure = record["attributeLoadFailures"][0];
    EXPECT_EQ(ZELE_NO_RESPONSE, failure["errorCode"].asInt());
    EXPECT_EQ(c.failingAddress, failure["attributeAddress"].asInt());
    // A failed serial read leaves the serial number at 0.
    if (c.failingAddress == 60028) {
      EXPECT_EQ(5, failure["attributeCount"].asInt());
      EXPECT_EQ(0, connection->GetDevAttributes().GetSerialNumber());
    }
  }
}

TEST_F(AttributeLoaderTest, DeviceTypeProblems) {
  // Unreadable: the type asked for comes back and the record is raised.
  device.errors = {{65000, ZELE_NO_RESPONSE}};
  // With the type read failing, the type asked for stays on the connection, and the record names
  // the one-register type read.
  auto connection = Connect(ZEL_CONNECTION_TYPE_USB);
  EXPECT_EQ(-1, Load(ZEL_dtAVIAN, connection));
  EXPECT_EQ(ZEL_dtAVIAN, connection->GetDevAttributes().GetDeviceType());
  EXPECT_EQ(1, record["attributeLoadFailures"][0]["attributeCount"].asInt());

  // A product ID that is no device type.
  device.errors.clear();
  // The resolution fails with ZELE_INVALID_DEVICE_TYPE, and the connection keeps ZEL_dtANY.
  device.registers[65000] = U16(5);
  connection = Connect(ZEL_CONNECTION_TYPE_USB);
  EXPECT_EQ(-1, Load(ZEL_dtANY, connection));
  EXPECT_EQ(ZELE_INVALID_DEVICE_TYPE, record["attributeLoadFailures"][0]["errorCode"].asInt());
  EXPECT_EQ(ZEL_dtANY, connection->GetDevAttributes().GetDeviceType());

  // A medium code that is none of USB, Ethernet, WiFi.
  device.registers[65000] = U16(ZEL_dtHERON);
  // The failure is filed under the medium register 49600 with ZELE_UNSUPPORTED_CASE, after the
  // type has resolved to Heron.
  device.registers[49600] = U32(13);
  connection = Connect(ZEL_CONNECTION_TYPE_NETWORK);
  EXPECT_EQ(-1, Load(ZEL_dtANY, connection));
  EXPECT_EQ(ZELE_UNSUPPORTED_CASE, record["attributeLoadFailures"][0]["errorCode"].asInt());
  EXPECT_EQ(49600, record["attributeLoadFailures"][0]["attributeAddress"].asInt());
}

TEST_F(AttributeLoaderTest, NamesAreCutAndSkippedWhereAbsent) {
  // Fifty bytes with no zero among them; the stored name keeps 49 of them.
  device.registers[60500] = Bytes(50, 'x');
  auto connection = Connect(ZEL_CONNECTION_TYPE_USB);
  ASSERT_EQ(0, Load(ZEL_dtHERON, connection));
  EXPECT_EQ(std::string(49, 'x'), connection->GetDevAttributes().GetName());

  // Early Finch firmware has no name register: it is not read.
  device.reads.clear();
  // Firmware 1.10 on a Finch selects the case without a name register.
  device.registers[60004] = F32(1.10f);
  connection = Connect(ZEL_CONNECTION_TYPE_USB);
  ASSERT_EQ(0, Load(ZEL_dtFINCH, connection));
  // Register 60500 still holds the 50 x's from above, so only a skipped read explains the empty
  // name.
  for (const auto& read : device.reads) {
    EXPECT_NE(60500, read.first);
  }
  EXPECT_EQ("", connection->GetDevAttributes().GetName());
}

}  // namespace
