/*
 * Checks the register protocol one simulated device answers over Modbus TCP and UDP: per-model
 * attribute registers, round trips of each value type through feedback commands (function 76) and
 * plain holding reads and multiple writes, analog and digital register rules, string and
 * byte-buffer registers, exceptions with their error blocks, and the packet size limit. Answers
 * are checked byte by byte against an 8-byte header whose bytes 0–1 echo the transaction id, bytes
 * 4–5 give the length of what follows and byte 7 the function. An exception answer adds one byte
 * holding the Modbus code in its low nibble and an error block index in its high nibble.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SimWireTest.h"
#include "zelsim/SimRegisterMap.h"

namespace zelsim {
namespace {

using C = SimTestClient;
using R = SimRegisterMap;

class SimProtocolTest : public SimWireTest {};

struct ModelCase {
  const char* model;
  uint16_t productId;
  SimMedium medium;
  uint32_t connectionType;
  uint16_t packetRegister;
  uint16_t maxPacket;
};

TEST_F(SimProtocolTest, AttributeRegistersAnswerAsAttributeLoadingExpects) {
  // Each row gives a model and medium with the product id, connection type and max-packet register
  // the device must report; the packet size is read from the register that matches the medium.
  const ModelCase cases[] = {
      {"heron", 7, SimMedium::kEthernet, 11, R::kEthernetMaxPacket, 1040},
      {"heron", 7, SimMedium::kWifi, 12, R::kWifiMaxPacket, 500},
      {"wren", 4, SimMedium::kEthernet, 11, R::kEthernetMaxPacket, 1040},
      {"osprey", 8, SimMedium::kEthernet, 11, R::kEthernetMaxPacket, 1040},
      {"lark", 13, SimMedium::kWifi, 12, R::kWifiMaxPacket, 500},
      {"pipit", 2, SimMedium::kEthernet, 11, R::kEthernetMaxPacket, 1040},
  };
  uint32_t serial = 470099001;
  for (const ModelCase& mc : cases) {
    SCOPED_TRACE(std::string(mc.model) + (mc.medium == SimMedium::kWifi ? " wifi" : " ethernet"));
    SimDeviceConfig cfg;
    cfg.model = mc.model;
    cfg.medium = mc.medium;
    // Each device gets its own serial, 470099002 upward, so a value left over from an earlier
    // device would show.
    cfg.serial = ++serial;
    cfg.name = std::string("Bench ") + mc.model;
    SimServer& s = StartOne(cfg);
    C c = C::Tcp(s.Address(), s.TcpPort());
    ASSERT_TRUE(c.Connected());
    std::vector<uint8_t> v = ReadRegs(c, R::kProductId, 1);
    EXPECT_EQ((v[0] << 8) | v[1], mc.productId);
    v = ReadRegs(c, R::kConnectionType, 2);
    EXPECT_EQ(C::ToU32(v.data()), mc.connectionType);
    v = ReadRegs(c, mc.packetRegister, 1);
    EXPECT_EQ((v[0] << 8) | v[1], mc.maxPacket);
    v = ReadRegs(c, R::kUsbMaxPacket, 1);
    EXPECT_EQ((v[0] << 8) | v[1], 64);
    v = ReadRegs(c, R::kSerialNumber, 2);
    EXPECT_EQ(C::ToU32(v.data()), serial);
    v = ReadRegs(c, R::kFirmwareVersion, 2);
    EXPECT_FLOAT_EQ(C::ToF32(v.data()), SimModel::ByName(mc.model).firmware);
    // The name takes 25 registers, 50 bytes padded with zeros; the string stops at the first zero,
    // and the last byte must be zero.
    v = ReadRegs(c, R::kDeviceName, 25);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data())), cfg.name);
    EXPECT_EQ(v.back(), 0);
  }
}

TEST_F(SimProtocolTest, DefaultNameAndSerialComeFromTheModel) {
  SimServer& s = StartOne();
  // Without a configured serial and name, a heron takes 470010001 and the name HERON- plus that
  // serial.
  EXPECT_EQ(s.Device().Serial(), 470010001u);
  EXPECT_EQ(s.Device().Name(), "HERON-470010001");
}

struct RoundTrip {
  const char* what;
  uint16_t address;
  std::vector<uint8_t> bytes;
};

TEST_F(SimProtocolTest, EveryTypeRoundTripsThroughFeedbackAndPlainFunctions) {
  SimServer& s = StartOne();
  C c = Tcp();
  const RoundTrip cases[] = {
      {"TEST_UINT16", R::kTestUint16, C::U16(0xBEEF)},
      {"TEST_UINT32", R::kTestUint32, C::U32(0xDEADBEEF)},
      {"TEST_INT32", R::kTestInt32, C::U32(static_cast<uint32_t>(-123456))},
      {"TEST_FLOAT32", R::kTestFloat32, C::F32(-3.25f)},
      {"DAC0", R::kDac0, C::F32(1.5f)},
      {"DAC1", R::kDac1, C::F32(4.75f)},
      {"DIO7", R::kDio0 + 7, C::U16(1)},
      {"DIO_DIRECTION", R::kDioDirection, C::U32(0x00400001)},
      {"AIN3_RANGE", R::kAinRange0 + 6, C::F32(0.1f)},
      {"AIN3_RESOLUTION_INDEX", R::kAinResolution0 + 3, C::U16(8)},
      {"AIN3_SETTLING_US", R::kAinSettling0 + 6, C::F32(100.0f)},
  };
  for (const RoundTrip& rt : cases) {
    SCOPED_TRACE(rt.what);
    std::vector<uint8_t> a = WriteRegs(c, rt.address, rt.bytes);
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[5], 2);  // length field: unit id and function only
    EXPECT_EQ(ReadRegs(c, rt.address, static_cast<uint8_t>(rt.bytes.size() / 2)), rt.bytes);
    // The plain read sees the same value.
    a = c.Exchange(C::ReadHolding(7, rt.address, static_cast<uint16_t>(rt.bytes.size() / 2)));
    // A plain read answer is the 8-byte header, a byte count at byte 8, then the data.
    ASSERT_EQ(a.size(), 9 + rt.bytes.size());
    EXPECT_EQ(a[8], rt.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 9, a.end()), rt.bytes);
  }
  // Plain write, then feedback read.
  std::vector<uint8_t> a = c.Exchange(C::WriteMultiple(9, R::kTestUint32, C::U32(0x01020304)));
  // A multiple write echoes the start address and register count in bytes 8–11, 12 bytes in all.
  ASSERT_EQ(a.size(), 12u);
  EXPECT_EQ((a[8] << 8) | a[9], R::kTestUint32);
  EXPECT_EQ((a[10] << 8) | a[11], 2);
  EXPECT_EQ(ReadRegs(c, R::kTestUint32, 2), C::U32(0x01020304));
  // kTest still reads its fixed value and the serial is unchanged, so every write stayed on its
  // own registers.
  EXPECT_EQ(ReadRegs(c, R::kTest, 2), C::U32(0x00112233));
  EXPECT_EQ(s.Device().Serial(), 470010001u);
}

TEST_F(SimProtocolTest, AnalogInputsFollowTheDocumentedFormulaAndTheAllRegistersSetEveryChannel) {
  StartOne();
  C c = Tcp();
  for (int n = 0; n < R::kNumAin; ++n) {
    // Channel n sits at register 2 * n and reads (n + 1) * 0.25, e.g. 0.25 for channel 0 and 1.0
    // for channel 3.
    EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(c, static_cast<uint16_t>(2 * n), 2).data()), (n + 1) * 0.25f) << n;
  }
  // Each all-channel register sets its value for every channel at once.
  ASSERT_EQ(WriteRegs(c, R::kAinAllRange, C::F32(1.0f)).size(), 8u);
  ASSERT_EQ(WriteRegs(c, R::kAinAllResolution, C::U16(4)).size(), 8u);
  ASSERT_EQ(WriteRegs(c, R::kAinAllSettling, C::F32(10.0f)).size(), 8u);
  for (int n = 0; n < R::kNumAin; ++n) {
    EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(c, static_cast<uint16_t>(R::kAinRange0 + 2 * n), 2).data()), 1.0f);
    EXPECT_EQ(ReadRegs(c, static_cast<uint16_t>(R::kAinResolution0 + n), 1), C::U16(4));
    EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(c, static_cast<uint16_t>(R::kAinSettling0 + 2 * n), 2).data()), 10.0f);
    // Clipped to the range.
    EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(c, static_cast<uint16_t>(2 * n), 2).data()), n < 4 ? (n + 1) * 0.25f : 1.0f);
  }
}

TEST_F(SimProtocolTest, DigitalLinesAndStateRegistersAgree) {
  StartOne();
  C c = Tcp();
  ASSERT_EQ(WriteRegs(c, R::kDio0 + 3, C::U16(1)).size(), 8u);
  EXPECT_EQ(ReadRegs(c, R::kDioState, 2), C::U32(1u << 3));
  EXPECT_EQ(ReadRegs(c, R::kDioDirection, 2), C::U32(1u << 3));
  ASSERT_EQ(WriteRegs(c, R::kDioState, C::U32(0xFFFFFF05)).size(), 8u);
  // Only the low 23 bits are kept, so 0xFFFFFF05 reads back as 0x007FFF05.
  EXPECT_EQ(ReadRegs(c, R::kDioState, 2), C::U32(0x007FFF05 & 0x007FFFFF));
  // DIO0 to DIO2 take one register each and follow bits 0 and 2 of the state.
  EXPECT_EQ(ReadRegs(c, R::kDio0, 3), (std::vector<uint8_t>{0, 1, 0, 0, 0, 1}));
}

TEST_F(SimProtocolTest, StringAndByteBufferRegisters) {
  SimServer& s = StartOne();
  C c = Tcp();
  std::vector<uint8_t> name(50, 0);
  std::memcpy(name.data(), "Renamed unit", 12);
  // 50 bytes fill the 25 name registers; the device name becomes the text up to the first zero.
  ASSERT_EQ(WriteRegs(c, R::kDeviceName, name).size(), 8u);
  EXPECT_EQ(ReadRegs(c, R::kDeviceName, 25), name);
  EXPECT_EQ(s.Device().Name(), "Renamed unit");

  // The buffer register keeps bytes in arrival order across frames; an empty buffer reads zeros.
  ASSERT_EQ(WriteRegs(c, R::kTestByteBuffer, {1, 2, 3, 4}).size(), 8u);
  ASSERT_EQ(WriteRegs(c, R::kTestByteBuffer, {5, 6}).size(), 8u);
  // A read removes the bytes it returns, so the second read starts at 5 and pads with zeros.
  EXPECT_EQ(ReadRegs(c, R::kTestByteBuffer, 2), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(ReadRegs(c, R::kTestByteBuffer, 3), (std::vector<uint8_t>{5, 6, 0, 0, 0, 0}));
}

TEST_F(SimProtocolTest, FeedbackFrameMixAnswersReadFramesInOrder) {
  StartOne();
  C c = Tcp();
  const std::vector<uint8_t> cmd =
      C::Feedback(0x1234,
                  {C::Read(R::kAin0 + 2, 2), C::Write(R::kTestUint16, C::U16(0x55AA)), C::Read(R::kTestUint16, 1),
                   C::Write(R::kDac0, C::F32(2.5f)), C::Write(R::kDio0, C::U16(1)), C::Read(R::kTest, 2),
                   C::Read(R::kDac0, 2)},
                  3);
  // The final 3 is the unit id, which comes back at byte 6 of the answer.
  const std::vector<uint8_t> a = c.Exchange(cmd);
  // Only read frames add data after the 8-byte header: 4 for the AIN, 2 for TEST_UINT16, 4 for
  // TEST and 4 for DAC0.
  ASSERT_EQ(a.size(), 8u + 4 + 2 + 4 + 4);
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 8),
            (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 16, 3, 76}));
  // Register offset 2 is the second channel: (1 + 1) * 0.25 = 0.5.
  EXPECT_FLOAT_EQ(C::ToF32(&a[8]), 0.5f);
  // Reads placed after writes in the same command see the values just written.
  EXPECT_EQ((a[12] << 8) | a[13], 0x55AA);
  EXPECT_EQ(C::ToU32(&a[14]), 0x00112233u);
  EXPECT_FLOAT_EQ(C::ToF32(&a[18]), 2.5f);
  // The host's own example layout: three frames, 22 bytes, 14-byte answer with length 8.
  const std::vector<uint8_t> example =
      C::Feedback(5, {C::Read(1000, 2), C::Write(2000, {0, 1}), C::Read(3000, 1)});
  // Each frame has 4 header bytes and a write adds its data: 8 + 4 + (4 + 2) + 4 = 22.
  EXPECT_EQ(example.size(), 22u);
}

struct ErrorCase {
  const char* what;
  std::vector<uint8_t> command;
  uint8_t modbusCode;
  uint16_t deviceError;
  uint16_t address;
};

TEST_F(SimProtocolTest, ExceptionsPointAtTheBlockTheExtendedRetrievalReads) {
  StartOne();
  C c = Tcp();
  // Each row gives the command, the expected Modbus code, and the device error and address its
  // error block must hold.
  const ErrorCase cases[] = {
      {"write read-only", C::Feedback(0x0101, {C::Write(R::kTest, C::U32(1))}), 2, 2702, R::kTest},
      {"read unmapped", C::Feedback(0x0102, {C::Read(R::kTest, 2), C::Read(3000, 1)}), 2, 2701, 3000},
      {"unmapped inside a frame", C::ReadHolding(0x0103, R::kTestUint16, 3), 2, 2701, R::kTestUint16 + 1},
      {"DIO value 2", C::Feedback(0x0104, {C::Write(R::kDio0 + 4, C::U16(2))}), 3, 2703, R::kDio0 + 4},
      {"resolution 13", C::WriteMultiple(0x0105, R::kAinResolution0, C::U16(13)), 3, 2703, R::kAinResolution0},
      {"negative range", C::Feedback(0x0106, {C::Write(R::kAinAllRange, C::F32(-1))}), 3, 2703, R::kAinAllRange},
      {"stream stop with nothing running", C::Feedback(0x0107, {C::Write(R::kStreamEnable, C::U32(0))}), 3, 2620,
       R::kStreamEnable},
      {"zero-register frame", C::Feedback(0x0108, {C::Frame{false, R::kTest, 0, {}}}), 3, 2706, R::kTest},
      {"plain write of a product id", C::WriteMultiple(0x0109, R::kProductId, C::U16(9)), 2, 2702, R::kProductId},
  };
  // Every exception takes the next error block, so block indexes run 0, 1, 2 in case order.
  int expectedBlock = 0;
  for (const ErrorCase& ec : cases) {
    SCOPED_TRACE(ec.what);
    const std::vector<uint8_t> a = c.Exchange(ec.command);
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[0], ec.command[0]);
    EXPECT_EQ(a[1], ec.command[1]);
    EXPECT_EQ(a[5], 3);
    // The function byte comes back with 0x80 set.
    EXPECT_EQ(a[7], ec.command[7] | 0x80);
    EXPECT_EQ(a[8] & 0x0F, ec.modbusCode);
    const int block = a[8] >> 4;
    EXPECT_EQ(block, expectedBlock++);
    // Retrieve the block both ways a host does: feedback for feedback commands, function 3 for plain.
    const uint16_t blockAddress = static_cast<uint16_t>(55000 + 4 * block);
    std::vector<uint8_t> info;
    // 76 marks a feedback command.
    if (ec.command[7] == 76) {
      const std::vector<uint8_t> r = c.Exchange(C::Feedback(0x00AB, {C::Read(blockAddress, 4)}));
      // 16 bytes are the header plus 4 registers; the plain answer is one byte longer because of
      // its byte count.
      ASSERT_EQ(r.size(), 16u);
      info.assign(r.begin() + 8, r.end());
    } else {
      const std::vector<uint8_t> r = c.Exchange(C::ReadHolding(0x00AB, blockAddress, 4));
      ASSERT_EQ(r.size(), 17u);
      info.assign(r.begin() + 9, r.end());
    }
    EXPECT_EQ((info[0] << 8) | info[1], ec.deviceError);
    EXPECT_EQ((info[2] << 8) | info[3], ec.modbusCode);
    EXPECT_EQ((info[4] << 8) | info[5], ec.address);
    // The block's last word holds the transaction id of the refused command.
    EXPECT_EQ((info[6] << 8) | info[7], (ec.command[0] << 8) | ec.command[1]);
  }
}

TEST_F(SimProtocolTest, RefusedFrameLeavesEarlierFramesDoneAndItsOwnRegistersUntouched) {
  StartOne();
  C c = Tcp();
  ASSERT_EQ(WriteRegs(c, R::kTestUint32, C::U32(7)).size(), 8u);
  // First frame succeeds, second (range) is refused as a whole although its first word is fine.
  const std::vector<uint8_t> a = c.Exchange(C::Feedback(
      1, {C::Write(R::kTestUint16, C::U16(42)), C::Write(R::kAinRange0, {0x7F, 0xC0, 0, 0} /* NaN */)}));
  ASSERT_EQ(a.size(), 9u);
  EXPECT_EQ(ReadRegs(c, R::kTestUint16, 1), C::U16(42));
  // The refused frame leaves AIN0's range at its starting 10.0.
  EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(c, R::kAinRange0, 2).data()), 10.0f);
}

TEST_F(SimProtocolTest, UnknownFunctionIsIllegalFunction) {
  StartOne();
  C c = Tcp();
  std::vector<uint8_t> cmd = C::ReadHolding(77, 0, 1);
  // Byte 7 is the function; 5 is not one the device answers, so it comes back as 0x85 with Modbus
  // code 1.
  cmd[7] = 5;
  const std::vector<uint8_t> a = c.Exchange(cmd);
  ASSERT_EQ(a.size(), 9u);
  EXPECT_EQ(a[7], 0x85);
  EXPECT_EQ(a[8] & 0x0F, 1);
}

TEST_F(SimProtocolTest, PacketsBeyondTheMaximumSizeAreRefusedOnBothFaces) {
  SimDeviceConfig cfg;
  cfg.maxPacketBytes = 100;
  SimServer& s = StartOne(cfg);
  C tcp = Tcp();
  C udp = Udp();
  // maxPacketBytes also sets the value the Ethernet max-packet register reports.
  EXPECT_EQ(ReadRegs(tcp, R::kEthernetMaxPacket, 1), C::U16(100));
  // Answer would be 8 + 2 x 47 = 102 bytes.
  for (C* c : {&tcp, &udp}) {
    std::vector<uint8_t> a =
        c->Exchange(C::Feedback(3, {C::Read(R::kDeviceName, 25), C::Read(R::kDeviceName, 22)}));
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[8] & 0x0F, 3);
    // Command of 8 + 4 + 2 x 45 = 102 bytes.
    a = c->Exchange(C::Feedback(4, {C::Write(R::kDeviceName, std::vector<uint8_t>(90, 'x'))}));
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[8] & 0x0F, 3);
    std::vector<uint8_t> info = ReadRegs(*c, static_cast<uint16_t>(55000 + 4 * (a[8] >> 4)), 1);
    // Device error 2704 marks the size refusal.
    EXPECT_EQ((info[0] << 8) | info[1], 2704);
    // Exactly at the limit is fine: 8 + 2 x 46 = 100.
    a = c->Exchange(C::Feedback(5, {C::Read(R::kDeviceName, 25), C::Read(R::kDeviceName, 21)}));
    EXPECT_EQ(a.size(), 100u);
  }
  // The refused 90-byte write never reached the name, which keeps its default.
  EXPECT_EQ(s.Device().Name(), "HERON-470010001");
}

TEST_F(SimProtocolTest, UdpAnswersTheSameCommandsAsTcp) {
  StartOne();
  C udp = Udp();
  std::vector<uint8_t> a = udp.Exchange(C::Feedback(
      0xFFFF, {C::Write(R::kTestFloat32, C::F32(6.5f)), C::Read(R::kTestFloat32, 2), C::Read(R::kProductId, 1)}));
  // 8 header bytes plus 4 for the float and 2 for the product id; the UDP answer keeps the
  // transaction id 0xFFFF.
  ASSERT_EQ(a.size(), 14u);
  EXPECT_EQ(a[0], 0xFF);
  EXPECT_FLOAT_EQ(C::ToF32(&a[8]), 6.5f);
  // Low byte of heron's product id 7.
  EXPECT_EQ(a[13], 7);
}

}  // namespace
}  // namespace zelsim
