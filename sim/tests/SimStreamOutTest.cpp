// The device side of stream-out, seen by a raw host: the STREAM_OUT registers, the buffer and its
// loop, and what a running stream plays into the target registers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "SimStreamWireTest.h"
#include "SimTestClient.h"
#include "zelsim/SimDevice.h"
#include "zelsim/SimStreamOut.h"

namespace zelsim {
namespace {

// Upper bound for waits on playback, which runs at the stream's scan rate.
constexpr auto kWait = std::chrono::seconds(10);

class SimStreamOutTest : public SimStreamWireTest {
 protected:
  static uint16_t At(uint16_t base, int index, int width = 2) {
    // Address of entry index in a register bank starting at base; width is the registers per
    // entry, 2 by default and 1 for the UINT16 buffer bank.
    return static_cast<uint16_t>(base + width * index);
  }

  // The writes a host makes to set up stream-out index, in its order.
  void ConfigureOut(C& c, int index, uint16_t target, uint32_t bufferBytes, uint32_t loopValues) {
    // The buffer size is written before the enable, because an enable without one is refused and
    // an enable empties the buffer.
    ASSERT_EQ(Write(c, At(R::kStreamOutTarget0, index), C::U32(target)), 0);
    ASSERT_EQ(Write(c, At(R::kStreamOutBufferBytes0, index), C::U32(bufferBytes)), 0);
    ASSERT_EQ(Write(c, At(R::kStreamOutEnable0, index), C::U32(1)), 0);
    // Loop length comes last; 0 leaves nothing repeating, a length lets SET_LOOP repeat that many
    // values.
    ASSERT_EQ(Write(c, At(R::kStreamOutLoopValues0, index), C::U32(loopValues)), 0);
  }
  // One frame of values to BUFFER_F32 (or BUFFER_U16): the device error, 0 when taken.
  uint16_t WriteF32(C& c, int index, const std::vector<float>& values) {
    std::vector<uint8_t> data;
    for (float v : values) {
      const std::vector<uint8_t> b = C::F32(v);
      data.insert(data.end(), b.begin(), b.end());
    }
    // The values go as one frame, so a refused frame leaves the buffer as it was.
    return Write(c, At(R::kStreamOutBufferF32_0, index), data);
  }
  uint16_t WriteU16(C& c, int index, const std::vector<uint16_t>& values) {
    std::vector<uint8_t> data;
    for (uint16_t v : values) {
      const std::vector<uint8_t> b = C::U16(v);
      data.insert(data.end(), b.begin(), b.end());
    }
    return Write(c, At(R::kStreamOutBufferU16_0, index, 1), data);
  }
  uint16_t SetLoop(C& c, int index) { return Write(c, At(R::kStreamOutSetLoop0, index), C::U32(1)); }
  // STATUS counts free room in values, not bytes.
  uint32_t Status(C& c, int index) { return ReadU32(c, At(R::kStreamOutStatus0, index)); }

  // A scan list of only stream-out targets: no samples per packet, no packets.
  static Setup OutOnly(std::vector<uint16_t> addresses, float rate) {
    Setup s;
    s.addresses = std::move(addresses);
    s.rate = rate;
    // Zero samples per packet means the stream sends no packets and only plays stream-out.
    s.samplesPerPacket = 0;
    return s;
  }
};

template <typename T>
std::vector<double> Repeated(const std::vector<T>& period, std::size_t count) {
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(static_cast<double>(period[i % period.size()]));
  return out;
}

TEST_F(SimStreamOutTest, APeriodicWaveformIsPlayedExactlyAndRepeatedByAnOutOnlyStream) {
  StartOne();
  C c = Tcp();
  const std::vector<float> wave{0.5f, 1.25f, -2.0f, 3.75f, 0.0f, 4.5f, -1.5f, 2.25f, 1.0f, -0.25f};
  // 256 bytes hold 64 FLOAT32 values; the loop covers all 10 values of the wave.
  ConfigureOut(c, 0, R::kDac0, 256, static_cast<uint32_t>(wave.size()));
  // In two batches, each closed by SET_LOOP, as a host sends a waveform longer than one packet.
  ASSERT_EQ(WriteF32(c, 0, {wave.begin(), wave.begin() + 6}), 0);
  ASSERT_EQ(SetLoop(c, 0), 0);
  ASSERT_EQ(WriteF32(c, 0, {wave.begin() + 6, wave.end()}), 0);
  ASSERT_EQ(SetLoop(c, 0), 0);
  // 10 of 64 values are stored, so 54 are free.
  EXPECT_EQ(Status(c, 0), 64u - wave.size());

  Configure(c, OutOnly({SimStream::kStreamOut0}, 5000.0f));
  ASSERT_EQ(Enable(c), 0);
  EXPECT_EQ(ReadU32(c, R::kStreamEnable), 1u);
  // 53 values: five full loops and three more, so the loop wraps several times.
  const std::size_t count = 5 * wave.size() + 3;
  ASSERT_TRUE(Dev(0).WaitForStreamOutPlayed(0, count, kWait));
  ASSERT_EQ(Enable(c, 0), 0);

  const std::vector<double> played = Dev(0).StreamOutPlayed(0);
  ASSERT_GE(played.size(), count);
  EXPECT_EQ(played, Repeated(wave, played.size()));
  EXPECT_EQ(Dev(0).StreamOutPlayedCount(0), played.size());
  EXPECT_EQ(Dev(0).StreamOutUnderruns(0), 0u);
  // An out-only stream sends no packets.
  EXPECT_EQ(Dev(0).Stream().PacketsSent(), 0u);
  // The output shows the last value played; the whole waveform was played, so the buffer is free.
  EXPECT_EQ(C::ToF32(ReadRegs(c, R::kDac0, 2).data()), static_cast<float>(played.back()));
  EXPECT_EQ(Status(c, 0), 64u);
}

TEST_F(SimStreamOutTest, AperiodicValuesPlayInOrderWhileFedAndUnderrunsAreCountedWhenNot) {
  StartOne();
  C c = Tcp();
  constexpr int kOut = 1;
  constexpr uint32_t kCapacity = 2048;  // UINT16 values in 4096 bytes: 0.5 s at 4000 scans/s
  // 2 * kCapacity bytes at two bytes per UINT16 value give exactly kCapacity values of room.
  ConfigureOut(c, kOut, R::kTestUint16, 2 * kCapacity, 0);
  EXPECT_EQ(Status(c, kOut), kCapacity);

  std::vector<uint16_t> fed;
  const auto feed = [&](std::size_t n) {
    std::vector<uint16_t> values;
    for (std::size_t i = 0; i < n; ++i)
      values.push_back(static_cast<uint16_t>(7 * fed.size() + 3 + i));
    EXPECT_EQ(WriteU16(c, kOut, values), 0);
    fed.insert(fed.end(), values.begin(), values.end());
  };
  // SET_LOOP with no loop length after a batch, as a host feeding values does: nothing repeats.
  for (int i = 0; i < 16; ++i)
    feed(120);
  ASSERT_EQ(SetLoop(c, kOut), 0);
  Configure(c, OutOnly({static_cast<uint16_t>(SimStream::kStreamOut0 + kOut)}, 4000.0f));
  ASSERT_EQ(Enable(c), 0);
  constexpr std::size_t kTotal = 4000;
  for (int round = 0; round < 100000 && fed.size() < kTotal; ++round) {
    // Room is the free space, capped at one 120-value batch and at what is left of the 4000.
    const std::size_t room = std::min<std::size_t>({Status(c, kOut), 120, kTotal - fed.size()});
    // Small gaps wait until at least 30 values fit, unless the remainder itself is smaller.
    if (room >= 30 || fed.size() + room == kTotal)
      feed(room);
  }
  ASSERT_EQ(fed.size(), kTotal);
  EXPECT_EQ(Dev(0).StreamOutUnderruns(kOut), 0u) << "a host that keeps the buffer filled sees no under-run";

  // With feeding stopped the buffer drains; five under-runs show playback has passed the last fed
  // value.
  ASSERT_TRUE(Dev(0).WaitForStreamOutUnderruns(kOut, 5, kWait));
  EXPECT_EQ(Dev(0).StreamOutPlayed(kOut), std::vector<double>(fed.begin(), fed.end()));
  EXPECT_EQ(ReadRegs(c, R::kTestUint16, 1), C::U16(fed.back())) << "an under-run keeps the last value";
  // Everything has played, so the whole capacity is free again.
  EXPECT_EQ(Status(c, kOut), kCapacity);

  // Values written after an under-run play at once.
  feed(4);
  // 4000 fed values plus the 4 new ones.
  ASSERT_TRUE(Dev(0).WaitForStreamOutPlayed(kOut, kTotal + 4, kWait));
  EXPECT_EQ(Dev(0).StreamOutPlayed(kOut), std::vector<double>(fed.begin(), fed.end()));
  EXPECT_EQ(Enable(c, 0), 0);
}

TEST_F(SimStreamOutTest, BufferStatusCountsFreeValuesAndAnOverflowIsRefusedWhole) {
  StartOne();
  C c = Tcp();
  ConfigureOut(c, 2, R::kDac1, 64, 0);  // 16 FLOAT32 values
  EXPECT_EQ(Status(c, 2), 16u);
  ASSERT_EQ(WriteF32(c, 2, std::vector<float>(10, 1.0f)), 0);
  EXPECT_EQ(Status(c, 2), 6u);
  // 7 values exceed the 6 free, so the frame is refused whole and STATUS stays at 6.
  EXPECT_EQ(WriteF32(c, 2, std::vector<float>(7, 2.0f)), kDevErrBufferOverflow);
  EXPECT_EQ(Status(c, 2), 6u);
  EXPECT_EQ(WriteF32(c, 2, std::vector<float>(6, 3.0f)), 0);
  EXPECT_EQ(Status(c, 2), 0u);
  // All 16 values wait because nothing plays without a stream.
  EXPECT_EQ(Dev(0).StreamOutWaiting(2), 16u);
  EXPECT_EQ(WriteF32(c, 2, {4.0f}), kDevErrBufferOverflow);
  // A stream-out without a stream plays nothing.
  EXPECT_EQ(Dev(0).StreamOutPlayedCount(2), 0u);

  // An enable starts over: an empty buffer and no loop.
  ASSERT_EQ(Write(c, At(R::kStreamOutEnable0, 2), C::U32(1)), 0);
  EXPECT_EQ(Status(c, 2), 16u);
  EXPECT_EQ(Dev(0).StreamOutWaiting(2), 0u);
  EXPECT_EQ(ReadU32(c, At(R::kStreamOutEnable0, 2)), 1u);
  ASSERT_EQ(Write(c, At(R::kStreamOutEnable0, 2), C::U32(0)), 0);
  EXPECT_EQ(ReadU32(c, At(R::kStreamOutEnable0, 2)), 0u);
  // A disabled stream-out reports no free room.
  EXPECT_EQ(Status(c, 2), 0u);
}

TEST_F(SimStreamOutTest, RegistersRefuseWhatTheDeviceCannotDo) {
  StartOne();
  C c = Tcp();
  ConfigureOut(c, 0, R::kDac0, 64, 0);
  struct Case {
    const char* what;
    uint16_t address;
    std::vector<uint8_t> data;
    uint16_t deviceError;
  };
  // Of the buffer sizes tried, only 32 and 32768 are taken; 48, between them, is refused along
  // with 16 and 65536. A target must be a whole writable register: DIO0 and DIO_STATE pass, the
  // other targets listed fail.
  const Case cases[] = {
      {"buffer of 48 bytes", At(R::kStreamOutBufferBytes0, 1), C::U32(48), kDevErrValueOutOfRange},
      {"buffer of 16 bytes", At(R::kStreamOutBufferBytes0, 1), C::U32(16), kDevErrValueOutOfRange},
      {"buffer of 65536 bytes", At(R::kStreamOutBufferBytes0, 1), C::U32(65536), kDevErrValueOutOfRange},
      {"buffer of 32 bytes", At(R::kStreamOutBufferBytes0, 1), C::U32(32), 0},
      {"buffer of 32768 bytes", At(R::kStreamOutBufferBytes0, 1), C::U32(32768), 0},
      {"target AIN0 (read-only)", At(R::kStreamOutTarget0, 1), C::U32(R::kAin0), kDevErrValueOutOfRange},
      {"target STREAM_ENABLE", At(R::kStreamOutTarget0, 1), C::U32(R::kStreamEnable), kDevErrValueOutOfRange},
      {"target half of DAC0", At(R::kStreamOutTarget0, 1), C::U32(R::kDac0 + 1), kDevErrValueOutOfRange},
      {"target the device name", At(R::kStreamOutTarget0, 1), C::U32(R::kDeviceName), kDevErrValueOutOfRange},
      {"target unmapped", At(R::kStreamOutTarget0, 1), C::U32(3000), kDevErrValueOutOfRange},
      {"target DIO0", At(R::kStreamOutTarget0, 1), C::U32(R::kDio0), 0},
      {"target DIO_STATE", At(R::kStreamOutTarget0, 1), C::U32(R::kDioState), 0},
      {"enable 2", At(R::kStreamOutEnable0, 0), C::U32(2), kDevErrValueOutOfRange},
      {"enable with no buffer size", At(R::kStreamOutEnable0, 3), C::U32(1), kDevErrStreamBadConfig},
      {"values to a stream-out not enabled", At(R::kStreamOutBufferF32_0, 3), C::F32(1.0f),
       kDevErrStreamOutNotEnabled},
      {"SET_LOOP on a stream-out not enabled", At(R::kStreamOutSetLoop0, 3), C::U32(1),
       kDevErrStreamOutNotEnabled},
      {"half a FLOAT32 value", At(R::kStreamOutBufferF32_0, 0), C::U16(1), kDevErrMalformedCommand},
      {"a frame starting inside a buffer register", static_cast<uint16_t>(At(R::kStreamOutBufferU32_0, 0) + 1),
       C::U16(1), kDevErrAddressNotMapped},
      {"a loop longer than the buffer", At(R::kStreamOutLoopValues0, 0), C::U32(17), 0},
      {"SET_LOOP then", At(R::kStreamOutSetLoop0, 0), C::U32(1), kDevErrValueOutOfRange},
      {"SET_LOOP 2", At(R::kStreamOutSetLoop0, 0), C::U32(2), kDevErrValueOutOfRange},
      {"BUFFER_STATUS", At(R::kStreamOutStatus0, 0), C::U32(1), kDevErrReadOnly},
  };
  // The rows share one device, so order matters: stream-out 3 is never enabled, and the loop of 17
  // is taken when written but makes the following SET_LOOP fail, since the 64-byte buffer holds
  // only 16 values.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(Write(c, k.address, k.data), k.deviceError);
  }
  // The buffer registers and SET_LOOP are write-only.
  for (uint16_t address : {At(R::kStreamOutBufferU16_0, 0, 1), At(R::kStreamOutBufferU32_0, 0),
                           At(R::kStreamOutBufferF32_0, 0), At(R::kStreamOutSetLoop0, 0)}) {
    SCOPED_TRACE(address);
    // ++tid_ gives each refused read its own transaction id.
    EXPECT_EQ(DeviceError(c, c.Exchange(C::Feedback(++tid_, {C::Read(address, 2)}))), kDevErrWriteOnly);
  }
  EXPECT_EQ(Status(c, 0), 16u) << "refused frames leave the buffer as it was";
}

TEST_F(SimStreamOutTest, AnOutOnlyBurstPlaysExactlyItsScans) {
  StartOne();
  C c = Tcp();
  // 32 bytes hold 8 UINT32 values; the loop repeats 1, 2, 4 into DIO_STATE.
  ConfigureOut(c, 3, R::kDioState, 32, 3);
  std::vector<uint8_t> data;
  for (uint32_t v : {1u, 2u, 4u}) {
    const std::vector<uint8_t> b = C::U32(v);
    data.insert(data.end(), b.begin(), b.end());
  }
  ASSERT_EQ(Write(c, At(R::kStreamOutBufferU32_0, 3), data), 0);
  ASSERT_EQ(SetLoop(c, 3), 0);
  Setup s = OutOnly({static_cast<uint16_t>(SimStream::kStreamOut0 + 3)}, 2000.0f);
  // burstScans 20 stops the stream after 20 scans.
  s.burstScans = 20;
  Configure(c, s);
  ASSERT_EQ(Enable(c), 0);
  ASSERT_TRUE(Dev(0).WaitForStreamOutPlayed(3, 20, kWait));
  EXPECT_EQ(Dev(0).StreamOutPlayed(3), Repeated(std::vector<uint32_t>{1, 2, 4}, 20));
  // The burst ended the stream by itself.
  EXPECT_EQ(ReadU32(c, R::kStreamEnable), 0u);
  EXPECT_EQ(ReadU32(c, R::kDioState), 2u);  // scan 19 played the loop's second value
}

TEST_F(SimStreamOutTest, StreamOutEntriesTakeNoWordsInPacketsBetweenStreamInChannels) {
  StartOne();
  C c = Tcp();
  C stream = StreamClient();
  const std::vector<float> wave{1.0f, 2.0f, 3.0f, 4.0f};
  ConfigureOut(c, 0, R::kDac0, 1024, static_cast<uint32_t>(wave.size()));
  ASSERT_EQ(WriteF32(c, 0, wave), 0);
  ASSERT_EQ(SetLoop(c, 0), 0);
  const std::vector<uint16_t> digital{0, 1, 1};
  // The second stream-out drives DIO3 with a loop of three values.
  ConfigureOut(c, 1, R::kDio0 + 3, 64, static_cast<uint32_t>(digital.size()));
  ASSERT_EQ(WriteU16(c, 1, digital), 0);
  ASSERT_EQ(SetLoop(c, 1), 0);

  Setup s;
  // 4810 is a stream-out target with no stream-out behind it; 4895 is a stream-in address.
  s.addresses = {0, SimStream::kStreamOut0, 2, 4801, 4810, R::kDio0, 4895};
  s.samplesPerPacket = 10;  // not a whole number of the four stream-in words per scan
  s.rate = 4000.0f;
  Configure(c, s);
  ASSERT_EQ(Enable(c), 0);
  const std::vector<Packet> packets = Receive(stream, s, 25);
  ASSERT_EQ(packets.size(), 25u);
  // Only the four stream-in addresses carry words: 0, 2, DIO0 and 4895; the stream-out entries
  // take none.
  SignalChecker checker({0, 2, R::kDio0, 4895});
  for (const Packet& p : packets) {
    EXPECT_EQ(p.type, SimStream::kType16);
    EXPECT_EQ(p.status, 0);
    // Every packet carries 10 words whatever the scan boundaries, so scans are split across
    // packets.
    EXPECT_EQ(p.words.size(), s.samplesPerPacket);
    // An empty string from Feed means the packet's words matched, with the scan position carried
    // from packet to packet.
    ASSERT_EQ(checker.Feed(p), "");
  }
  // Each scan played one value of each stream-out, including the scans of the packets received.
  ASSERT_TRUE(Dev(0).WaitForStreamOutPlayed(1, checker.NextScan(), kWait));
  ASSERT_EQ(Enable(c, 0), 0);
  const std::vector<double> played0 = Dev(0).StreamOutPlayed(0);
  const std::vector<double> played1 = Dev(0).StreamOutPlayed(1);
  // Both stream-outs play one value per scan, so their counts match.
  EXPECT_EQ(played0.size(), played1.size());
  EXPECT_GE(played0.size(), checker.NextScan());
  EXPECT_EQ(played0, Repeated(wave, played0.size()));
  EXPECT_EQ(played1, Repeated(digital, played1.size()));
  // DIO3 holds the last value played.
  EXPECT_EQ(ReadRegs(c, R::kDio0 + 3, 1), C::U16(static_cast<uint16_t>(played1.back())));
  EXPECT_EQ(Dev(0).StreamOutUnderruns(0) + Dev(0).StreamOutUnderruns(1), 0u);
}

}  // namespace
}  // namespace zelsim
