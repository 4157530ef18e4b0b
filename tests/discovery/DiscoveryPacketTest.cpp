/*
 * Pins the wire format of the discovery commands and answers that DiscoveryPacket builds and
 * judges, and the byte layout ListAllQuery derives from register lists. GetProductIDCommand fills
 * a fixed buffer and stamps each command with a 16-bit id. IsAcceptedAnswer and AddAnswer decide
 * which datagrams count as answers and how they join a candidate list. The ListAllQuery
 * constructor reports bad input by throwing an int error code.
 */
#include <gtest/gtest.h>

#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/discovery/DiscoveryPacket.h"
#include "os_indep/discovery/ListAllQuery.h"

namespace {

TEST(DiscoveryPacketTest, CommandBytes) {
  unsigned char bytes[DiscoveryPacket::COMMAND_SIZE];
  // Bytes 0 and 1 carry the given id big-endian, so 0x1234 becomes 0x12, 0x34, and the call
  // returns the 12 bytes it wrote.
  EXPECT_EQ(12, DiscoveryPacket::GetProductIDCommand(bytes, 0x1234));
  const std::vector<unsigned char> expected = {0x12, 0x34, 0, 0, 0, 6, 1, 76, 0, 0xFD, 0xE8, 1};
  EXPECT_EQ(expected, std::vector<unsigned char>(bytes, bytes + 12));
  // Each command takes a fresh id from the process-wide counter.
  DiscoveryPacket::GetProductIDCommand(bytes);
  int first = (bytes[0] << 8) | bytes[1];
  DiscoveryPacket::GetProductIDCommand(bytes);
  // The modulo lets the check pass when the shared counter wraps from 65535 to 0.
  EXPECT_EQ((first + 1) % 65536, (bytes[0] << 8) | bytes[1]);
}

TEST(DiscoveryPacketTest, AnswerRules) {
  // Each row is one received answer, the device type asked for, whether it is accepted and the
  // type it reports. Bytes 8 and 9 hold the type big-endian, so gull's 0x03, 0xE8 gives 3*256+232
  // = 1000. Bit 0x80 of byte 7 marks an error. The 12- and 9-byte rows keep byte 5 in step with
  // their length and still fail, so only exactly 10 bytes pass.
  struct Case {
    const char* name;
    std::vector<unsigned char> answer;
    int requested;
    bool accepted;
    int type;
  } cases[] = {
      {"heron", {0x12, 0x34, 0, 0, 0, 4, 1, 76, 0, 7}, ZEL_dtANY, true, 7},
      {"wren for avian", {0, 1, 0, 0, 0, 4, 1, 76, 0, 4}, ZEL_dtAVIAN, true, 4},
      {"finch for avian", {0, 1, 0, 0, 0, 4, 1, 76, 0, 200}, ZEL_dtAVIAN, false, 0},
      {"gull", {0, 1, 0, 0, 0, 4, 1, 76, 0x03, 0xE8}, ZEL_dtANY, true, 1000},
      {"other type asked", {0, 1, 0, 0, 0, 4, 1, 76, 0, 7}, ZEL_dtWREN, false, 0},
      {"error bit", {0, 1, 0, 0, 0, 4, 1, 76 | 0x80, 0, 7}, ZEL_dtANY, false, 0},
      {"12 bytes", {0, 1, 0, 0, 0, 6, 1, 76, 0, 7, 0, 0}, ZEL_dtANY, false, 0},
      {"9 bytes", {0, 1, 0, 0, 0, 3, 1, 76, 0}, ZEL_dtANY, false, 0},
      {"unknown type", {0, 1, 0, 0, 0, 4, 1, 76, 0x12, 0x34}, ZEL_dtANY, false, 0},
      {"type 0", {0, 1, 0, 0, 0, 4, 1, 76, 0, 0}, ZEL_dtANY, false, 0},
      {"type 84", {0, 1, 0, 0, 0, 4, 1, 76, 0, 84}, ZEL_dtANY, false, 0},
      {"empty", {}, ZEL_dtANY, false, 0},
  };
  for (const Case& c : cases) {
    // -99 is a sentinel: a rejected answer must leave the output untouched.
    ZEL_DeviceType type = -99;
    EXPECT_EQ(c.accepted, DiscoveryPacket::IsAcceptedAnswer(c.answer.data(), static_cast<int>(c.answer.size()),
                                                            c.requested, &type))
        << c.name;
    EXPECT_EQ(c.accepted ? c.type : -99, type) << c.name;
  }
  // A null buffer is rejected even with a nonzero length, before the null output is ever written.
  EXPECT_FALSE(DiscoveryPacket::GetDeviceTypeFromDiscoveryResponse(nullptr, 10, nullptr));
  // The port an answer came from picks the medium: 502 gives WiFi and 52362 gives Ethernet.
  EXPECT_EQ(ZEL_CONNECTION_TYPE_WIFI, DiscoveryPacket::MediumOfPort(502));
  EXPECT_EQ(ZEL_CONNECTION_TYPE_ETHERNET, DiscoveryPacket::MediumOfPort(52362));
}

TEST(DiscoveryPacketTest, AnswersBecomeCandidates) {
  const unsigned char heron[] = {0, 1, 0, 0, 0, 4, 1, 76, 0, 7};
  const unsigned char wrong[] = {0, 1, 0, 0, 0, 4, 1, 76 | 0x80, 0, 7};
  // One candidate known beforehand, for example from a list of addresses, that has not answered
  // yet.
  std::vector<NetworkResponse> candidates(1);
  candidates[0].ip = 0x0300007F;  // 127.0.0.3 from a list: not answered yet
  candidates[0].port = 52362;
  // An accepted answer from a new address and port appends a candidate and returns true.
  EXPECT_TRUE(DiscoveryPacket::AddAnswer(heron, 10, 0x0200007F, 502, ZEL_dtANY, &candidates));
  EXPECT_FALSE(DiscoveryPacket::AddAnswer(heron, 10, 0x0200007F, 502, ZEL_dtANY, &candidates));  // duplicate
  // The error bit makes the answer malformed, so nothing is added.
  EXPECT_FALSE(DiscoveryPacket::AddAnswer(wrong, 10, 0x0400007F, 502, ZEL_dtANY, &candidates));
  // A valid answer of type 7 is refused when ZEL_dtWREN was asked for.
  EXPECT_FALSE(DiscoveryPacket::AddAnswer(heron, 10, 0x0400007F, 502, ZEL_dtWREN, &candidates));
  EXPECT_FALSE(candidates[0].answered);
  // An answer from the known candidate's address and port adds nothing, hence false, but it does
  // mark that candidate answered.
  EXPECT_FALSE(DiscoveryPacket::AddAnswer(heron, 10, 0x0300007F, 52362, ZEL_dtANY, &candidates));
  ASSERT_EQ(2u, candidates.size());
  EXPECT_TRUE(candidates[0].answered);
  EXPECT_EQ(ZEL_NULL_DEV_TYPE, candidates[0].deviceType);  // a known candidate keeps what it had
  EXPECT_TRUE(candidates[1].answered);
  EXPECT_EQ(7, candidates[1].deviceType);
  EXPECT_EQ(502, candidates[1].port);
}

TEST(DiscoveryPacketTest, ListAllQueryOffsets) {
  const int addresses[] = {60028, 55100};
  const int numRegs[] = {2, 1};
  ListAllQuery query(2, addresses, numRegs);
  // Three registers in all (2 + 1) give 6 bytes, two per register, and GetOffset(1) equals one
  // device's bytes.
  EXPECT_EQ(6, query.GetNumBytesPerDevice());
  EXPECT_EQ(6, query.GetOffset(1));
  // A zero count accepts null arrays and needs no bytes, so null is only an error when the count
  // is positive.
  EXPECT_EQ(0, ListAllQuery(0, nullptr, nullptr).GetNumBytesPerDevice());
  struct Bad {
    int count;
    const int* addresses;
    const int* numRegs;
    int code;
  } bad[] = {
      {1, nullptr, numRegs, ZELE_NULL_POINTER},
      {1, addresses, nullptr, ZELE_NULL_POINTER},
      {-1, addresses, numRegs, ZELE_INVALID_VALUE},
  };
  for (const Bad& b : bad) {
    // Each bad row must throw before the next line runs.
    try {
      ListAllQuery failing(b.count, b.addresses, b.numRegs);
      ADD_FAILURE() << "no error for count " << b.count;
    } catch (int code) {
      EXPECT_EQ(b.code, code);
    }
  }
  const int zero[] = {0};
  const int huge[] = {100000000};
  // Zero registers and an oversized register count are rejected with an int as well.
  EXPECT_THROW(ListAllQuery(1, addresses, zero), int);
  EXPECT_THROW(ListAllQuery(1, addresses, huge), int);
}

}  // namespace
