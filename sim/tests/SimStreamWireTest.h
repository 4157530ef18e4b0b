#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "SimTestClient.h"
#include "SimWireTest.h"
#include "zelsim/SimRegisterMap.h"
#include "zelsim/SimStream.h"
#include "zelsim/StreamSignal.h"

namespace zelsim {

// A stream packet as a host parses it.
struct Packet {
  uint16_t tid = 0, protocol = 0, length = 0;
  uint8_t unit = 0, function = 0, type = 0;
  uint16_t backlog = 0, status = 0, additional = 0;
  std::vector<uint16_t> words;
};

inline uint16_t Get16(const std::vector<uint8_t>& b, std::size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

inline Packet ParsePacket(const std::vector<uint8_t>& b) {
  Packet p;
  p.tid = Get16(b, 0);
  p.protocol = Get16(b, 2);
  p.length = Get16(b, 4);
  p.unit = b[6];
  p.function = b[7];
  p.type = b[8];
  p.backlog = Get16(b, 10);
  p.status = Get16(b, 12);
  p.additional = Get16(b, 14);
  for (std::size_t at = 16; at + 1 < b.size(); at += 2)
    p.words.push_back(Get16(b, at));
  return p;
}

// Follows the word stream as a host does: every word must be the signal of its channel and scan; a
// 2941 packet announces a dummy scan (0xFFFF words at a scan boundary) that stands for skipped + 1
// scan periods; after the last scan of a burst only filler may follow.
class SignalChecker {
 public:
  explicit SignalChecker(std::vector<uint16_t> addresses, uint64_t burstScans = 0)
      : addresses_(std::move(addresses)), burstScans_(burstScans) {}

  // Empty when the packet fits, else what was wrong first.
  std::string Feed(const Packet& p) {
    if (p.status == SimStream::kStatusRecovered) {
      expectDummy_ = true;
      skipped_ = p.additional;
    }
    for (std::size_t i = 0; i < p.words.size(); ++i) {
      const uint16_t w = p.words[i];
      std::ostringstream where;
      where << "packet " << p.tid << " word " << i << " (scan " << scan_ << ", position " << pos_ << "): ";
      if (burstScans_ > 0 && scan_ >= burstScans_) {
        if (w != StreamSignal::kDummyWord)
          return where.str() + "filler expected";
        continue;
      }
      if (dummyLeft_ > 0 || (pos_ == 0 && expectDummy_ && w == StreamSignal::kDummyWord)) {
        if (w != StreamSignal::kDummyWord)
          return where.str() + "dummy scan cut short";
        if (dummyLeft_ == 0) {
          expectDummy_ = false;
          dummyLeft_ = addresses_.size();
          ++dummies_;
        }
        if (--dummyLeft_ == 0)
          scan_ += skipped_ + 1;
        continue;
      }
      const uint16_t expected = StreamSignal::Code(addresses_[pos_], scan_);
      if (w != expected) {
        where << "got " << w << ", expected " << expected;
        return where.str();
      }
      if (++pos_ == addresses_.size()) {
        pos_ = 0;
        ++scan_;
      }
    }
    return "";
  }
  uint64_t NextScan() const { return scan_; }
  int Dummies() const { return dummies_; }

 private:
  std::vector<uint16_t> addresses_;
  uint64_t burstScans_;
  uint64_t scan_ = 0;
  std::size_t pos_ = 0;
  bool expectDummy_ = false;
  uint64_t skipped_ = 0;
  std::size_t dummyLeft_ = 0;
  int dummies_ = 0;
};

// A raw host configuring and enabling streams of a device on ephemeral ports.
class SimStreamWireTest : public SimWireTest {
 protected:
  using C = SimTestClient;
  using R = SimRegisterMap;

  struct Setup {
    std::vector<uint16_t> addresses{0, 2};
    float rate = 2000.0f;
    uint32_t samplesPerPacket = 20;
    uint32_t target = SimStream::kTargetEthernet;
    uint32_t burstScans = 0;
    std::size_t PacketBytes() const { return SimStream::kHeaderBytes + 2 * samplesPerPacket; }
  };

  // The device error behind an answer (through the error-information block), 0 for a normal one.
  uint16_t DeviceError(C& c, const std::vector<uint8_t>& answer) {
    if (answer.size() != 9 || (answer[7] & 0x80) == 0)
      return 0;
    const std::vector<uint8_t> info =
        ReadRegs(c, static_cast<uint16_t>(R::kErrorBlock0 + 4 * (answer[8] >> 4)), 4);
    return Get16(info, 0);
  }
  uint16_t Write(C& c, uint16_t address, const std::vector<uint8_t>& data) {
    return DeviceError(c, WriteRegs(c, address, data));
  }
  uint32_t ReadU32(C& c, uint16_t address) { return C::ToU32(ReadRegs(c, address, 2).data()); }

  // The frames a host writes before enabling, in its order.
  void Configure(C& c, const Setup& s) {
    if (s.burstScans > 0) {
      ASSERT_EQ(Write(c, R::kStreamNumScans, C::U32(s.burstScans)), 0);
    }
    ASSERT_EQ(Write(c, R::kStreamNumAddresses, C::U32(static_cast<uint32_t>(s.addresses.size()))), 0);
    for (std::size_t i = 0; i < s.addresses.size(); ++i) {
      ASSERT_EQ(Write(c, static_cast<uint16_t>(R::kStreamScanList0 + 2 * i), C::U32(s.addresses[i])), 0);
    }
    ASSERT_EQ(Write(c, R::kStreamDataType, C::U32(0)), 0);
    ASSERT_EQ(Write(c, R::kStreamScanRate, C::F32(s.rate)), 0);
    ASSERT_EQ(Write(c, R::kStreamSamplesPerPacket, C::U32(s.samplesPerPacket)), 0);
    ASSERT_EQ(Write(c, R::kStreamTarget, C::U32(s.target)), 0);
  }
  uint16_t Enable(C& c, uint32_t value = 1) { return Write(c, R::kStreamEnable, C::U32(value)); }

  C StreamClient(std::size_t i = 0) { return C::Tcp(Sim(i).Address(), Sim(i).StreamPort()); }

  std::vector<Packet> Receive(C& stream, const Setup& s, std::size_t count) {
    std::vector<Packet> packets;
    for (std::size_t i = 0; i < count; ++i) {
      const std::vector<uint8_t> bytes = stream.ReceiveExactly(s.PacketBytes());
      EXPECT_EQ(bytes.size(), s.PacketBytes()) << "packet " << i;
      if (bytes.size() != s.PacketBytes())
        break;
      packets.push_back(ParsePacket(bytes));
    }
    return packets;
  }
};

}  // namespace zelsim
