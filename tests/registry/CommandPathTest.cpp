/*
 * Runs DeviceAttributeLoader and DeviceFactory::SendStreamEnablePacket over FeedbackDevice, so
 * requests pass through the library's own framing and reply parsing. The first test packs the
 * register table the loader expects, checks the resulting attributes and inspects the first frame
 * written. The second registers a FeedbackDevice under a factory handle and checks the
 * stream-enable frame and the two registers it writes.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceAttributeLoader.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/device/ZELDev.h"
#include "posix/NixDeviceFactory.h"
#include "registry/FeedbackDevice.h"

namespace {

// Splits a 32-bit value over two registers, high word at address and low word at address + 1;
// 0x01020304 would give 0x0102 and then 0x0304.
void SetU32(FeedbackDevice& device, int address, uint32_t value) {
  device.registers[address] = static_cast<uint16_t>(value >> 16);
  device.registers[address + 1] = static_cast<uint16_t>(value);
}

// Attribute loading through the real command path, over an in-memory device.
TEST(CommandPathTest, AttributesLoadThroughFeedbackCommands) {
  auto device = boost::make_shared<FeedbackDevice>(ZEL_CONNECTION_TYPE_USB);
  device->registers[65000] = ZEL_dtOSPREY;
  device->registers[49900] = 64;
  SetU32(*device, 60028, 480000123);
  float firmware = 1.5f;
  uint32_t bits;
  std::memcpy(&bits, &firmware, sizeof(bits));
  SetU32(*device, 60004, bits);
  const char name[] = "lab osprey";
  // 25 registers hold the 50 name bytes, two per register, with the earlier character in the high
  // byte. sizeof(name) counts the terminator, so register 60504 holds 'e' and 'y' and every later
  // register holds 0.
  for (int i = 0; i < 25; ++i) {
    char high = 2 * i < static_cast<int>(sizeof(name)) ? name[2 * i] : 0;
    char low = 2 * i + 1 < static_cast<int>(sizeof(name)) ? name[2 * i + 1] : 0;
    device->registers[60500 + i] =
        static_cast<uint16_t>((static_cast<uint8_t>(high) << 8) | static_cast<uint8_t>(low));
  }

  // With no reader argument, reads go through the device's own feedback commands, which the
  // command log below records.
  DeviceAttributeLoader loader(ZEL_dtANY, 500, device);
  loader.LoadAttributes();
  const DevAttributes& attributes = device->GetDevAttributes();
  EXPECT_EQ(ZEL_dtOSPREY, attributes.GetDeviceType());
  EXPECT_EQ(480000123, attributes.GetSerialNumber());
  EXPECT_FLOAT_EQ(1.5f, attributes.GetFirmwareVersion());
  EXPECT_EQ("lab osprey", attributes.GetName());
  EXPECT_EQ(64, attributes.GetPacketMaxNumBytes());
  ASSERT_EQ(5u, device->commands.size());
  // The first command asks for the product ID: one read frame of register
  // 65000 (0xFDE8), unpadded.
  const FeedbackDevice::Bytes& first = device->commands[0];
  ASSERT_EQ(12u, first.size());
  // The first two bytes are skipped. Then come protocol 0, length 6 (unit and function plus the
  // four-byte request), unit 1 and function 0x4C (76). The request is type byte 0, address 0xFDE8
  // and one register, in the layout FeedbackDevice parses from offset 8.
  EXPECT_EQ(FeedbackDevice::Bytes({0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0xFD, 0xE8, 0x01}),
            FeedbackDevice::Bytes(first.begin() + 2, first.end()));

  // A register the device lacks makes the load fail with its record.
  auto lacking = boost::make_shared<FeedbackDevice>(ZEL_CONNECTION_TYPE_USB);
  // Only 60028, the serial's high word, is removed; one missing register is enough for
  // FeedbackDevice to answer the whole command with an exception.
  lacking->registers = device->registers;
  lacking->registers.erase(60028);
  DeviceAttributeLoader failing(ZEL_dtANY, 500, lacking);
  try {
    failing.LoadAttributes();
    FAIL() << "the load succeeded";
  } catch (const Json::Value& record) {
    ASSERT_EQ(1u, record["attributeLoadFailures"].size());
    // The code depends on the extended-error retrieval this double does not
    // serve; what matters is which step failed.
    EXPECT_NE(0, record["attributeLoadFailures"][0]["errorCode"].asInt());
    EXPECT_EQ(60028, record["attributeLoadFailures"][0]["attributeAddress"].asInt());
  }
}

TEST(CommandPathTest, StreamEnableWritesRegister4990) {
  NixDeviceFactory factory;
  OpenAdapter demo(0, 0, "ZEL_DEMO_MODE");
  // The demo device takes it without any transfer.
  EXPECT_EQ(0, DeviceFactory::SendStreamEnablePacket(factory.OpenDevice(&demo), 1));

  // A handle from the factory lets RegisterDevice file this FeedbackDevice under it, with the demo
  // adapter.
  auto connection = boost::make_shared<FeedbackDevice>(ZEL_CONNECTION_TYPE_USB, factory.NewUserHandle());
  connection->GetMutableDevAttributes().SetDeviceType(ZEL_dtHERON);
  // The packet and user sizes are set by hand, since no attribute load runs for this connection.
  connection->GetMutableDevAttributes().SetPacketMaxNumBytes(64);
  connection->GetMutableDevAttributes().SetUserMaxNumBytes(64);
  boost::shared_ptr<ZELDev> device = factory.RegisterDevice(connection, demo);
  ASSERT_EQ(0, DeviceFactory::SendStreamEnablePacket(device, 0x01020304));
  ASSERT_EQ(1u, connection->commands.size());
  const FeedbackDevice::Bytes& command = connection->commands[0];
  // From offset 8: type 0x01 (the write type, as FeedbackDevice stores it), address 0x137E (4990),
  // two registers, then the four value bytes high first.
  EXPECT_EQ(FeedbackDevice::Bytes({0x01, 0x13, 0x7E, 0x02, 0x01, 0x02, 0x03, 0x04}),
            FeedbackDevice::Bytes(command.begin() + 8, command.end()));
  // The value lands high word first: 0x0102 in 4990 and 0x0304 in 4991.
  EXPECT_EQ(0x0102, connection->registers[4990]);
  EXPECT_EQ(0x0304, connection->registers[4991]);

  // A lost device is reported, not thrown.
  connection->SetState(ZEL_STATE_COMMUNICATION_FAILED);
  EXPECT_EQ(ZELE_RECONNECT_FAILED, DeviceFactory::SendStreamEnablePacket(device, 0));
  // A null device gives ZELE_NULL_POINTER, also as a returned code.
  EXPECT_EQ(ZELE_NULL_POINTER, DeviceFactory::SendStreamEnablePacket(boost::shared_ptr<ZELDev>(), 0));
}

}  // namespace
