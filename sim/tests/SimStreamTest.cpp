// The device side of auto-response streaming, seen by a raw host: stream registers, packets on the
// TCP stream port, the signal, bursts, auto-recovery and the stream faults.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimStreamWireTest.h"
#include "SimTestClient.h"
#include "SimWireTest.h"
#include "zelsim/SimDevice.h"
#include "zelsim/SimDeviceSpecParser.h"
#include "zelsim/StreamSignal.h"

namespace zelsim {
namespace {

using C = SimTestClient;
using R = SimRegisterMap;

// Type 17, decoded the way a host does it, independently of the device's interleaving: three 8 x 8
// bit transpositions (high, middle, low bytes); bit b of source byte i is bit 7 - i of input b's byte.
std::array<uint32_t, 8> Deinterleave(const uint8_t* bytes) {
  // Each value starts at zero and is shifted left one byte per block, so block 0 ends up as the
  // high byte of all eight 24-bit values; a dummy scan's 24 bytes of 0xFF decode to 0xFFFFFF for
  // every input.
  std::array<uint32_t, 8> values{};
  for (int block = 0; block < 3; ++block) {
    for (int b = 0; b < 8; ++b) {
      uint32_t byte = 0;
      // Byte i of a block supplies bit 7 - i, so the block's first byte gives the top bit: with
      // bytes[0] = 0x01 and the other 23 bytes zero, input 0 gets 0x80 from block 0 and 0 from
      // blocks 1 and 2, so values[0] = 0x800000.
      for (int i = 0; i < 8; ++i)
        byte |= ((bytes[8 * block + i] >> b) & 1u) << (7 - i);
      values[b] = (values[b] << 8) | byte;
    }
  }
  return values;
}

// In WalkType17, every address that passes this test shares the one 24-byte interleaved block of a
// scan; any other address takes its own 2-byte word.
bool AinOnlyAddress(uint16_t a) {
  return a < 600 || (a >= 650 && a <= 665);
}

// Walks type-17 scan data (packet data concatenated) from scan 0: the interleaved block at the first
// AIN-only address, one word for each other address. With recoveryAt = S and skipped = K the dummy
// scan (all 0xFF) follows scan S - 1 and data resumes with scan S + K + 1. Empty when all fits;
// *scans counts the whole scans walked.
std::string WalkType17(const std::vector<uint8_t>& data, const std::vector<uint16_t>& addresses,
                       int64_t recoveryAt, uint64_t skipped, uint64_t* scans) {
  // Counts the addresses that share the block, e.g. 2 for {0, 2000, 4, 600}, where 600 falls in
  // neither range.
  std::size_t ain = 0;
  for (uint16_t a : addresses)
    ain += AinOnlyAddress(a) ? 1 : 0;
  // Bytes per scan: one word per other address, plus one 24-byte block when at least one AIN-only
  // address is listed. For {0, 2000, 4, 600} that is 2 * 2 + 24 = 28 bytes (14 words); for {0,
  // 2000} it is 2 + 24 = 26 bytes (13 words).
  const std::size_t scanBytes = 2 * (addresses.size() - ain) + (ain > 0 ? 24 : 0);
  // scan is the signal's scan number, which jumps past skipped scans. *scans counts the scan
  // periods walked, the dummy period included.
  uint64_t scan = 0;
  *scans = 0;
  // The walk stops once less than a whole scan is left, so a trailing partial scan is never
  // checked. A mismatch returns at once, leaving *scans at the number of periods completed before
  // it.
  for (std::size_t at = 0; at + scanBytes <= data.size(); ++*scans) {
    std::ostringstream where;
    where << "scan " << scan << " at byte " << at << ": ";
    // A negative recoveryAt turns the dummy check off. With recoveryAt = 30 and skipped = 4, the
    // bytes right after scan 29 must be all 0xFF. The walk then expects scan 35, so scans 30 to 33
    // count as skipped and the dummy stands for period 34.
    if (recoveryAt >= 0 && scan == static_cast<uint64_t>(recoveryAt)) {
      for (std::size_t i = 0; i < scanBytes; ++i) {
        if (data[at + i] != 0xFF)
          return where.str() + "dummy scan expected";
      }
      at += scanBytes;
      // skipped + 1 covers the K skipped scans plus the dummy's own period.
      scan += skipped + 1;
      continue;
    }
    // Only the first AIN-only address in the list places the block; later ones were decoded with
    // it and add no bytes. For {0, 2000, 4, 600} a scan reads as the block, then the word for
    // 2000, then the word for 600.
    bool blockSeen = false;
    for (uint16_t a : addresses) {
      if (AinOnlyAddress(a)) {
        if (blockSeen)
          continue;
        blockSeen = true;
        // All eight decoded inputs are compared with Code24, so the block must carry the signal
        // for inputs 0 to 7 even when the list names only some of them.
        const std::array<uint32_t, 8> values = Deinterleave(data.data() + at);
        for (uint16_t c = 0; c < 8; ++c) {
          if (values[c] != StreamSignal::Code24(c, scan))
            return where.str() + "input " + std::to_string(c) + " got " + std::to_string(values[c]);
        }
        at += 24;
        continue;
      }
      // DataBytes laid each word out high byte first. The word must equal the 16-bit code for this
      // address and scan.
      const uint16_t w = Get16(data, at);
      if (w != StreamSignal::Code(a, scan))
        return where.str() + "address " + std::to_string(a) + " got " + std::to_string(w);
      at += 2;
    }
    // Only data scans advance scan here; the dummy branch above advanced it past its own period.
    ++scan;
  }
  // An empty string means every whole scan matched.
  return "";
}

// Flattens packet words back into the byte stream, high byte first, so a type-17 block split
// between two packets reads as one run of 24 bytes.
std::vector<uint8_t> DataBytes(const std::vector<Packet>& packets) {
  std::vector<uint8_t> data;
  for (const Packet& p : packets) {
    for (uint16_t w : p.words) {
      data.push_back(static_cast<uint8_t>(w >> 8));
      data.push_back(static_cast<uint8_t>(w & 0xFF));
    }
  }
  return data;
}

// One command-response frame of STREAM_DATA_CR as the host reads it.
struct CrFrame {
  // These are the frame's first four registers, in this order. count is how many of the following
  // words are samples. backlog is what stayed in the device, in bytes, as the command-response
  // test computes it.
  uint16_t count = 0, backlog = 0, status = 0, additional = 0;
  std::vector<uint16_t> words;
  // As a packet, for the SignalChecker: only the valid samples.
  Packet Valid() const {
    Packet p;
    p.status = status;
    p.additional = additional;
    // The min keeps Valid inside words when the device reports more samples than were asked for:
    // with 10 words read and count 11 (the bad-count fault), only the 10 words are taken.
    p.words.assign(words.begin(), words.begin() + std::min<std::size_t>(count, words.size()));
    return p;
  }
};

// The fixture adds command-response and stream helpers on top of SimStreamWireTest. ++tid_ gives
// each feedback request its own transaction ID.
class SimStreamTest : public SimStreamWireTest {
 protected:
  // One feedback packet reading STREAM_DATA_CR once per n in ns; empty when it was refused.
  std::vector<CrFrame> ReadCr(C& c, const std::vector<uint8_t>& ns) {
    // Each read asks for n + 4 registers: the four frame header registers, then n samples.
    std::vector<C::Frame> frames;
    // The reply must be 8 bytes ahead of the first frame, plus 2 * (n + 4) bytes per frame: for ns
    // = {100, 100} that is 8 + 208 + 208 = 424 bytes.
    std::size_t size = 8;
    for (uint8_t n : ns) {
      frames.push_back(C::Read(R::kStreamDataCr, static_cast<uint8_t>(n + 4)));
      size += 2 * (n + 4u);
    }
    const std::vector<uint8_t> a = c.Exchange(C::Feedback(++tid_, frames));
    // A reply of any other length, such as an error reply, gives an empty vector, which callers
    // treat as a refused read.
    if (a.size() != size)
      return {};
    std::vector<CrFrame> out;
    std::size_t at = 8;
    for (uint8_t n : ns) {
      CrFrame f;
      f.count = Get16(a, at);
      f.backlog = Get16(a, at + 2);
      f.status = Get16(a, at + 4);
      f.additional = Get16(a, at + 6);
      // All n requested words are kept, even those past count, so PollCr can check that the
      // padding after the valid samples is zero.
      for (std::size_t i = 0; i < n; ++i)
        f.words.push_back(Get16(a, at + 8 + 2 * i));
      // The cursor moves over the full frame, header included, whatever count says.
      at += 2 * (n + 4u);
      out.push_back(f);
    }
    return out;
  }

  // A WiFi Heron streaming command-response with setup s (target 16, no samples per packet).
  C StartCommandResponse(Setup& s, SimDeviceConfig config = SimDeviceConfig()) {
    // The medium is set on the callee's copy of config, so the device always runs on WiFi whatever
    // was passed. The client connects to the device just started, the last one in the fixture.
    config.medium = SimMedium::kWifi;
    StartOne(config);
    C c = Tcp(NumDevices() - 1);
    // s is changed in place. Afterwards the caller's Setup shows the command-response target and
    // zero samples per packet, while its addresses and burst remain usable for a SignalChecker.
    s.target = SimStream::kTargetCommandResponse;
    s.samplesPerPacket = 0;
    Configure(c, s);
    // A refused enable is only a non-fatal failure; the client is still returned.
    EXPECT_EQ(Enable(c), 0);
    return c;
  }

  // Reads frames of ns until done(frame) or the frame budget runs out; every valid sample goes
  // through checker. False when done never came.
  bool PollCr(C& c, const std::vector<uint8_t>& ns, SignalChecker& checker,
              const std::function<bool(const CrFrame&)>& done, int maxPackets = 200000) {
    // maxPackets counts feedback exchanges, each of which reads ns.size() frames.
    for (int i = 0; i < maxPackets; ++i) {
      const std::vector<CrFrame> frames = ReadCr(c, ns);
      // ReadCr returns an empty vector for any wrong-sized reply, so a size mismatch here means
      // the device refused.
      if (frames.size() != ns.size()) {
        ADD_FAILURE() << "command-response read refused";
        return false;
      }
      for (std::size_t k = 0; k < frames.size(); ++k) {
        const CrFrame& f = frames[k];
        // A frame may never carry more valid samples than it asked for, and every word after them
        // must be zero.
        EXPECT_LE(f.count, ns[k]);
        for (std::size_t w = f.count; w < f.words.size(); ++w)
          EXPECT_EQ(f.words[w], 0) << "word " << w << " after the valid samples";
        // Only the valid samples reach the checker, so the signal must continue across frames and
        // packets without a gap.
        const std::string fit = checker.Feed(f.Valid());
        if (!fit.empty()) {
          ADD_FAILURE() << fit;
          return false;
        }
        // done sees frames in order and may keep state across calls. Once it returns true, any
        // later frames of the same reply are neither fed to the checker nor passed to done.
        if (done(f))
          return true;
      }
    }
    return false;
  }

  // A device started with config and streaming the default setup: its command and stream connections.
  struct Streaming {
    // c carries register commands, stream receives the packets, and s is the setup that c
    // configured.
    C c;
    C stream;
    Setup s;
  };
  Streaming StartStreaming(const SimDeviceConfig& config) {
    StartOne(config);
    const std::size_t i = NumDevices() - 1;
    // Braced members are built in declaration order, so the command connection opens before the
    // stream connection; both go to the device just started.
    Streaming run{Tcp(i), StreamClient(i), Setup()};
    Configure(run.c, run.s);
    // As in StartCommandResponse, a refused enable is only a non-fatal failure.
    EXPECT_EQ(Enable(run.c), 0);
    return run;
  }
};

TEST_F(SimStreamTest, StreamsTheSignalInNumberedPacketsUntilDisabled) {
  StartOne();
  C c = Tcp();
  C stream = StreamClient();
  Setup s;
  // Four samples per scan.
  s.addresses = {0, 2, 4, 2000};
  s.samplesPerPacket = 50;  // not a whole number of scans: scans continue across packets
  Configure(c, s);
  ASSERT_EQ(Enable(c), 0);
  EXPECT_EQ(ReadU32(c, R::kStreamEnable), 1u);
  // With the Setup's default rate, the two-register float reads back as 2000.
  EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(c, R::kStreamScanRate, 2).data()), 2000.0f);

  const std::vector<Packet> packets = Receive(stream, s, 30);
  ASSERT_EQ(packets.size(), 30u);
  SignalChecker checker(s.addresses);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    SCOPED_TRACE("packet " + std::to_string(i));
    // Transaction IDs count packets from 0 after the enable.
    EXPECT_EQ(p.tid, i);
    // Protocol, unit, function, type and status stay the same for every packet in this run; only
    // tid, backlog and the samples change.
    EXPECT_EQ(p.protocol, 1);
    EXPECT_EQ(p.length, s.PacketBytes() - 6);
    EXPECT_EQ(p.unit, 1);
    EXPECT_EQ(p.function, 76);
    EXPECT_EQ(p.type, 16);
    EXPECT_EQ(p.status, 0);
    // A host that keeps up leaves less than a packet in the device.
    EXPECT_LT(p.backlog, 2 * s.samplesPerPacket);
    // Feed returns an empty string when the packet's samples continue the signal from where the
    // previous packet stopped.
    EXPECT_EQ(checker.Feed(p), "");
  }
  // The device may have formed more packets than were read, so the register is only bounded from
  // below.
  EXPECT_GE(ReadU32(c, R::kStreamLastTransactionId), 30u);

  EXPECT_EQ(Enable(c, 0), 0);
  EXPECT_EQ(ReadU32(c, R::kStreamEnable), 0u);
  // A second disable finds nothing running.
  EXPECT_EQ(Enable(c, 0), kDevErrStreamNotRunning);
}

TEST_F(SimStreamTest, ANewStreamConnectionReplacesTheOld) {
  StartOne();
  C c = Tcp();
  C first = StreamClient();
  Setup s;
  Configure(c, s);
  ASSERT_EQ(Enable(c), 0);
  // Two packets show the first connection was streaming before the second one opens.
  ASSERT_EQ(Receive(first, s, 2).size(), 2u);
  C second = StreamClient();
  // Opening a second stream connection makes the device close the first.
  EXPECT_TRUE(first.WaitForPeerClose());
  const std::vector<Packet> packets = Receive(second, s, 2);
  ASSERT_EQ(packets.size(), 2u);
  // The cast to 16 bits keeps the step at 1 even if the IDs wrap from 65535 to 0: the stream goes
  // on with consecutive IDs on the new connection.
  EXPECT_EQ(static_cast<uint16_t>(packets[1].tid - packets[0].tid), 1);
}

TEST_F(SimStreamTest, TheStandardStreamPortIs702) {
  StartDevices(1);
  // With nothing in the config overriding it, the stream listens on the standard port; the spec
  // test shows stream_port=0 setting it instead.
  EXPECT_EQ(Sim(0).StreamPort(), SimDeviceConfig::kStreamPort);
  C stream = StreamClient();
  EXPECT_TRUE(stream.Connected());
}

TEST_F(SimStreamTest, ScanRateReadsBackAsTheDeviceUsesIt) {
  StartOne();
  C c = Tcp();
  struct Case {
    float requested;
    uint32_t numAddresses;
    float used;
  };
  // The device limits the rate. 500000 with one address reads back 200000. 200000 with eight
  // addresses reads back 125000, while 125000 with eight is kept. Zero and negative rates read
  // back 0.
  const Case cases[] = {
      {1000.0f, 1, 1000.0f},     {0.5f, 1, 0.5f}, {500000.0f, 1, 200000.0f}, {125000.0f, 8, 125000.0f},
      {200000.0f, 8, 125000.0f}, {0.0f, 1, 0.0f}, {-10.0f, 1, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.requested) + " x " + std::to_string(k.numAddresses));
    ASSERT_EQ(Write(c, R::kStreamNumAddresses, C::U32(k.numAddresses)), 0);
    ASSERT_EQ(Write(c, R::kStreamScanRate, C::F32(k.requested)), 0);
    EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(c, R::kStreamScanRate, 2).data()), k.used);
  }
}

TEST_F(SimStreamTest, EnableRefusesWhatTheDeviceCannotStream) {
  StartOne();
  C c = Tcp();
  struct Case {
    const char* what;
    std::function<void(Setup&)> change;
    uint16_t deviceError;
  };
  // A default packet is 16 + 40 bytes, so 512 samples make 16 + 1024 = 1040 bytes and 513 make
  // 1042. The WiFi target is refused as not simulated, not as a bad setup.
  const Case cases[] = {
      {"zero samples per packet", [](Setup& s) { s.samplesPerPacket = 0; }, kDevErrStreamBadConfig},
      {"packet above 1040 bytes", [](Setup& s) { s.samplesPerPacket = 513; }, kDevErrStreamBadConfig},
      {"rate 0", [](Setup& s) { s.rate = 0.0f; }, kDevErrStreamBadConfig},
      {"no target", [](Setup& s) { s.target = 0; }, kDevErrStreamBadConfig},
      {"WiFi target", [](Setup& s) { s.target = SimStream::kTargetWifi; }, kDevErrNotSimulated},
      {"command-response target", [](Setup& s) { s.target = SimStream::kTargetCommandResponse; }, 0},
      {"largest packet", [](Setup& s) { s.samplesPerPacket = 512; }, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Setup s;
    k.change(s);
    Configure(c, s);
    // All cases share one device, so a case that enables is disabled again before the next one
    // starts.
    EXPECT_EQ(Enable(c), k.deviceError);
    // The enable register reads 1 only after an accepted enable.
    EXPECT_EQ(ReadU32(c, R::kStreamEnable), k.deviceError == 0 ? 1u : 0u);
    if (k.deviceError == 0) {
      // Enabling a running stream is refused; the disable then leaves the device idle for the next
      // case.
      EXPECT_EQ(Enable(c), kDevErrStreamAlreadyRunning);
      EXPECT_EQ(Enable(c, 0), 0);
    }
  }
  // Out-of-range writes: an enable value of 2, an address count of 129, and a scan-list entry that
  // does not fit in 16 bits.
  EXPECT_EQ(Enable(c, 2), kDevErrValueOutOfRange);
  EXPECT_EQ(Write(c, R::kStreamNumAddresses, C::U32(129)), kDevErrValueOutOfRange);
  EXPECT_EQ(Write(c, R::kStreamScanList0, C::U32(70000)), kDevErrValueOutOfRange);
}

TEST_F(SimStreamTest, OnlyHeronWrenAndOspreyStream) {
  SimDeviceConfig lark;
  lark.model = "lark";
  StartOne(lark);
  C c = Tcp();
  Configure(c, Setup());
  EXPECT_EQ(Enable(c), kDevErrNotSimulated);
}

TEST_F(SimStreamTest, BurstEndsWith2944AndFillerThenStopsByItself) {
  StartOne();
  C c = Tcp();
  C stream = StreamClient();
  Setup s;
  s.addresses = {0, 2, 4, 2000};
  s.samplesPerPacket = 50;
  s.burstScans = 30;  // 120 words: two full packets and 20 words in the third
  Configure(c, s);
  // The burst length reads back from the num-scans register before the enable.
  EXPECT_EQ(ReadU32(c, R::kStreamNumScans), 30u);
  ASSERT_EQ(Enable(c), 0);
  const std::vector<Packet> packets = Receive(stream, s, 3);
  ASSERT_EQ(packets.size(), 3u);
  // Given the burst length, the checker must still return "" for the third packet, whose last 30
  // words are filler.
  SignalChecker checker(s.addresses, s.burstScans);
  for (const Packet& p : packets)
    EXPECT_EQ(checker.Feed(p), "");
  EXPECT_EQ(packets[0].status, 0);
  EXPECT_EQ(packets[1].status, 0);
  EXPECT_EQ(packets[2].status, SimStream::kStatusBurstComplete);
  // Word 19 of packet 2 is the last of the 120 data words (50 + 50 + 20); word 20 is the first
  // filler word.
  EXPECT_NE(packets[2].words[19], StreamSignal::kDummyWord);
  EXPECT_EQ(packets[2].words[20], StreamSignal::kDummyWord);
  // The checker stopped exactly at the burst: 30 scans, nothing after.
  EXPECT_EQ(checker.NextScan(), 30u);
  // The burst ended the stream without any disable.
  EXPECT_EQ(ReadU32(c, R::kStreamEnable), 0u);
  EXPECT_EQ(Enable(c, 0), kDevErrStreamNotRunning);
}

TEST_F(SimStreamTest, ForcedRecoverySkipsAKnownNumberOfScansAndStaysAlignedWithTime) {
  SimDeviceConfig config;
  config.faults.streamRecoveryAtScan = 95;
  config.faults.streamRecoverySkippedScans = 7;
  StartOne(config);
  C c = Tcp();
  C stream = StreamClient();
  Setup s;  // 2 channels, 10 scans per packet: scan 95 starts in the middle of packet 9
  Configure(c, s);
  ASSERT_EQ(Enable(c), 0);
  const std::vector<Packet> packets = Receive(stream, s, 14);
  ASSERT_EQ(packets.size(), 14u);
  SignalChecker checker(s.addresses);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    // The two packets before the recovered one carry the recovering status; every other packet
    // carries 0.
    const uint16_t expected = i == 7 || i == 8 ? SimStream::kStatusRecovering
                              : i == 9         ? SimStream::kStatusRecovered
                                               : 0;
    EXPECT_EQ(packets[i].status, expected);
    EXPECT_EQ(checker.Feed(packets[i]), "");
  }
  // On the recovered packet, additional holds the number of skipped scans.
  EXPECT_EQ(packets[9].additional, 7);
  EXPECT_EQ(checker.Dummies(), 1);
  // Scans 95..101 skipped, the dummy scan in period 102, data again from scan 103.
  EXPECT_EQ(packets[9].words[9], StreamSignal::Code(2, 94));
  EXPECT_EQ(packets[9].words[10], StreamSignal::kDummyWord);
  EXPECT_EQ(packets[9].words[11], StreamSignal::kDummyWord);
  EXPECT_EQ(packets[9].words[12], StreamSignal::Code(0, 103));
}

TEST_F(SimStreamTest, AHostThatDoesNotReadMakesTheDeviceRecover) {
  StartOne();
  C c = Tcp();
  Setup s;
  s.addresses = {0, 2, 4, 6};
  s.rate = 20000.0f;
  s.samplesPerPacket = 200;
  Configure(c, s);
  ASSERT_EQ(Enable(c), 0);  // no stream connection yet: the device buffer fills
  // The device reports recovering once its buffer is full, before any host reads.
  ASSERT_TRUE(Dev(0).Stream().WaitForRecovering(true, std::chrono::seconds(5)));

  C stream = StreamClient();
  SignalChecker checker(s.addresses);
  bool sawRecovering = false;
  bool sawBacklog = false;
  // Up to 500 packets are read one at a time until one carries the recovered status.
  for (int i = 0; i < 500; ++i) {
    const std::vector<Packet> one = Receive(stream, s, 1);
    ASSERT_EQ(one.size(), 1u);
    const Packet& p = one[0];
    // IDs run 0, 1, 2, ... without a gap, even though scans were discarded.
    ASSERT_EQ(p.tid, i);
    ASSERT_EQ(checker.Feed(p), "");
    // At least one packet must show a backlog above 16384, because the buffer filled before the
    // connection opened.
    sawBacklog = sawBacklog || p.backlog > 16384;
    if (p.status == SimStream::kStatusRecovering)
      sawRecovering = true;
    if (p.status == SimStream::kStatusRecovered) {
      EXPECT_GT(p.additional, 0);
      break;
    }
  }
  EXPECT_TRUE(sawRecovering);
  EXPECT_TRUE(sawBacklog);
  // The dummy scan may end in the next packet.
  const std::vector<Packet> next = Receive(stream, s, 1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(checker.Feed(next[0]), "");
  EXPECT_EQ(checker.Dummies(), 1);
  // The run caused exactly one recovery.
  EXPECT_EQ(Dev(0).Stream().Recoveries(), 1u);
}

TEST_F(SimStreamTest, AnOutageHoldsTheStreamInTheDeviceUntilItRecovers) {
  StartOne();
  C c = Tcp();
  C stream = StreamClient();
  Setup s;
  s.addresses = {0, 2, 4, 6};
  s.rate = 20000.0f;
  s.samplesPerPacket = 200;
  Configure(c, s);
  ASSERT_EQ(Enable(c), 0);
  ASSERT_EQ(Receive(stream, s, 2).size(), 2u);
  // While the outage lasts nothing reaches the host, so the device buffer fills until the device
  // reports recovering.
  Sim(0).SetOutage(true);
  ASSERT_TRUE(Dev(0).Stream().WaitForRecovering(true, std::chrono::seconds(5)));
  Sim(0).SetOutage(false);
  // Nothing was lost on the way: the transaction IDs go on, and the recovery comes in the data.
  bool recovered = false;
  // IDs go on from 2 without a gap, so no packet formed during the outage was lost. 2000 packets
  // bound the wait for the recovered status.
  for (uint16_t tid = 2; tid < 2000 && !recovered; ++tid) {
    const std::vector<Packet> one = Receive(stream, s, 1);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(one[0].tid, tid);
    recovered = one[0].status == SimStream::kStatusRecovered;
  }
  EXPECT_TRUE(recovered);
}

// One fault case: plan sets the faults of a fresh config, packets says how many to receive, and
// check inspects what arrived.
struct FaultCase {
  const char* what;
  std::function<void(FaultPlan&)> plan;
  std::size_t packets;
  std::function<void(const std::vector<Packet>&)> check;
};

std::vector<uint16_t> Tids(const std::vector<Packet>& packets) {
  std::vector<uint16_t> tids;
  for (const Packet& p : packets)
    tids.push_back(p.tid);
  return tids;
}

TEST_F(SimStreamTest, PacketFaultsShowAsADeviceWouldShowThem) {
  using T = std::vector<uint16_t>;
  using H = FaultPlan::StreamHeaderFault;
  // The length field of a default-setup packet: 16 + 40 bytes, less the six that the length field
  // does not count.
  const uint16_t length = 16 + 40 - 6;
  const FaultCase cases[] = {
      {"drop", [](FaultPlan& f) { f.streamDropPacket = 3; }, 5,
       [](const std::vector<Packet>& p) {
         // Packet 3 never arrives, so the IDs skip from 2 to 4.
         EXPECT_EQ(Tids(p), (T{0, 1, 2, 4, 5}));
       }},
      {"swap", [](FaultPlan& f) { f.streamSwapPacket = 3; }, 6,
       [](const std::vector<Packet>& p) {
         // Packets 3 and 4 arrive in swapped order.
         EXPECT_EQ(Tids(p), (T{0, 1, 2, 4, 3, 5}));
       }},
      {"protocol id", [](FaultPlan& f) { f.streamBadHeaderPacket = 2; }, 4,
       [](const std::vector<Packet>& p) {
         // Only packet 2 has the wrong protocol; packet 3 is back to 1.
         EXPECT_EQ(p[2].protocol, 0);
         EXPECT_EQ(p[3].protocol, 1);
       }},
      {"function",
       [](FaultPlan& f) {
         f.streamBadHeaderPacket = 2;
         // The faulty packet shows function 3 instead of 76.
         f.streamBadHeader = H::kFunction;
       },
       3, [](const std::vector<Packet>& p) { EXPECT_EQ(p[2].function, 3); }},
      {"length",
       [](FaultPlan& f) {
         f.streamBadHeaderPacket = 2;
         f.streamBadHeader = H::kLength;
       },
       4,
       [length](const std::vector<Packet>& p) {
         // Only the faulty packet's length reads two more than the true value.
         EXPECT_EQ(p[2].length, length + 2);
         EXPECT_EQ(p[3].length, length);
       }},
      {"stream type",
       [](FaultPlan& f) {
         f.streamBadHeaderPacket = 2;
         // A Heron packet claims type 17.
         f.streamBadHeader = H::kStreamType;
       },
       3, [](const std::vector<Packet>& p) { EXPECT_EQ(p[2].type, 17); }},
      {"device error status",
       [](FaultPlan& f) {
         f.streamErrorPacket = 1;
         // Packet 1 carries the given status; packet 2 is back to 0.
         f.streamErrorStatus = 2942;
       },
       3,
       [](const std::vector<Packet>& p) {
         EXPECT_EQ(p[1].status, 2942);
         EXPECT_EQ(p[2].status, 0);
       }},
  };
  // Each case starts another device in the same fixture; StartStreaming always connects to the
  // newest one.
  for (const FaultCase& k : cases) {
    SCOPED_TRACE(k.what);
    SimDeviceConfig config;
    k.plan(config.faults);
    Streaming run = StartStreaming(config);
    const std::vector<Packet> packets = Receive(run.stream, run.s, k.packets);
    ASSERT_EQ(packets.size(), k.packets);
    k.check(packets);
  }
}

TEST_F(SimStreamTest, DelayedPacketsComeLateAndInOrder) {
  SimDeviceConfig config;
  config.faults.streamDelayPacket = 2;
  config.faults.streamDelayMs = 300;
  Streaming run = StartStreaming(config);
  ASSERT_EQ(Receive(run.stream, run.s, 2).size(), 2u);
  const auto before = std::chrono::steady_clock::now();
  const std::vector<Packet> packets = Receive(run.stream, run.s, 3);
  ASSERT_EQ(packets.size(), 3u);
  // The 300 ms delay is checked against 250 ms to leave room for timing. The IDs 2, 3, 4 show that
  // later packets wait behind the delayed one instead of overtaking it.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
  EXPECT_EQ(Tids(packets), (std::vector<uint16_t>{2, 3, 4}));
}

TEST_F(SimStreamTest, ADeviceThatFallsSilentStaysEnabled) {
  SimDeviceConfig config;
  config.faults.streamSilentFromPacket = 3;
  Streaming run = StartStreaming(config);
  ASSERT_EQ(Receive(run.stream, run.s, 3).size(), 3u);
  // 30 packet times without a byte.
  EXPECT_TRUE(run.stream.ReceiveExactly(1, 300).empty());
  EXPECT_EQ(ReadU32(run.c, R::kStreamEnable), 1u);
  EXPECT_EQ(Enable(run.c, 0), 0);
}

TEST_F(SimStreamTest, ALostStreamConnectionIsReset) {
  SimDeviceConfig config;
  config.faults.streamResetAtPacket = 3;
  Streaming run = StartStreaming(config);
  ASSERT_EQ(Receive(run.stream, run.s, 3).size(), 3u);
  // The device closes the stream connection, but the stream stays enabled.
  EXPECT_TRUE(run.stream.WaitForPeerClose());
  EXPECT_EQ(ReadU32(run.c, R::kStreamEnable), 1u);
}

TEST_F(SimStreamTest, RangeRegistersFollowTheModel) {
  SimDeviceConfig wren;
  wren.model = "wren";
  SimDeviceConfig osprey;
  osprey.model = "osprey";
  StartOne();
  StartOne(wren);
  StartOne(osprey);
  C heron = Tcp(0);
  C w = Tcp(1);
  C o = Tcp(2);
  // Each range is a float held in two registers, so channel n sits at kAinRange0 + 2n.
  const auto range = [](int n) { return static_cast<uint16_t>(R::kAinRange0 + 2 * n); };
  // Defaults depend on the model: Heron channel 13 and Wren channel 7 read 10, Wren channel 8
  // reads 2.4, and the Osprey reads 11 on channel 7 and on its all-channel register.
  EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(heron, range(13), 2).data()), 10.0f);
  EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(w, range(7), 2).data()), 10.0f);
  EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(w, range(8), 2).data()), 2.4f);
  EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(o, range(7), 2).data()), 11.0f);
  EXPECT_FLOAT_EQ(C::ToF32(ReadRegs(o, R::kAinAllRange, 2).data()), 11.0f);
  struct Case {
    C* client;
    int channel;
    float value;
    uint16_t deviceError;
  };
  // Each model accepts only its own ranges. 2.4 is refused on Wren channel 0 even though channel 8
  // reads 2.4 by default. On the Osprey, a value 0.05% above 0.036 is accepted, while one 1% above
  // 0.075 is refused.
  const Case cases[] = {
      {&heron, 0, 0.01f, 0},
      {&heron, 1, 1.0f, 0},
      {&heron, 2, 0.1f, 0},
      {&heron, 3, 5.0f, kDevErrValueOutOfRange},
      {&w, 0, 2.4f, kDevErrValueOutOfRange},
      {&w, 8, 3.2f, 0},
      {&w, 9, 10.0f, kDevErrValueOutOfRange},
      {&o, 0, 0.018f, 0},
      {&o, 1, 9.6f, 0},
      {&o, 2, 0.036f * 1.0005f, 0},
      {&o, 3, 0.075f * 1.01f, kDevErrValueOutOfRange},
      {&o, 7, 10.0f, kDevErrValueOutOfRange},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.channel) + " " + std::to_string(k.value));
    EXPECT_EQ(Write(*k.client, range(k.channel), C::F32(k.value)), k.deviceError);
  }
}

TEST(SimStreamSpecTest, StreamOptionsParse) {
  // Options follow the model name, separated by colons; two-part values use a slash.
  const SimDeviceConfig c = SimDeviceSpecParser::Parse(
      "heron:stream_port=0:stream_drop=3:stream_delay=4/50:stream_swap=5:stream_bad_header=6/length:"
      "stream_error=7/2950:stream_silent_from=8:stream_reset=9:stream_recovery=100/5:stream_cr_bad_count=-1");
  EXPECT_EQ(c.streamPort, 0);
  EXPECT_EQ(c.faults.streamDropPacket, 3);
  EXPECT_EQ(c.faults.streamDelayPacket, 4);
  EXPECT_EQ(c.faults.streamDelayMs, 50);
  EXPECT_EQ(c.faults.streamSwapPacket, 5);
  EXPECT_EQ(c.faults.streamBadHeaderPacket, 6);
  EXPECT_EQ(c.faults.streamBadHeader, FaultPlan::StreamHeaderFault::kLength);
  EXPECT_EQ(c.faults.streamErrorPacket, 7);
  EXPECT_EQ(c.faults.streamErrorStatus, 2950);
  EXPECT_EQ(c.faults.streamSilentFromPacket, 8);
  EXPECT_EQ(c.faults.streamResetAtPacket, 9);
  EXPECT_EQ(c.faults.streamRecoveryAtScan, 100);
  EXPECT_EQ(c.faults.streamRecoverySkippedScans, 5);
  EXPECT_EQ(c.faults.streamCrBadCountFrames, -1);
  // Without a stream_port option, the standard port is used.
  EXPECT_EQ(SimDeviceSpecParser::Parse("heron").streamPort, SimDeviceConfig::kStreamPort);
  // Each bad spec throws: a delay or recovery without its second part, an unknown header-fault
  // name, a negative drop, an unknown option, and a bad count below -1, though -1 itself parses.
  for (const char* bad : {"heron:stream_delay=4", "heron:stream_bad_header=1/nope", "heron:stream_recovery=5",
                          "heron:stream_drop=-1", "heron:stream_bogus=1", "heron:stream_cr_bad_count=-2"}) {
    EXPECT_THROW(SimDeviceSpecParser::Parse(bad), std::invalid_argument) << bad;
  }
}

TEST(SimStreamSignalTest, NeverTheDummyWordAndDistinctPerChannelAndScan) {
  // For sample addresses up to 65535 and across 200000 scans, the signal must never equal the
  // dummy word.
  for (uint16_t address : {0, 2, 4, 2000, 4800, 65535}) {
    for (uint64_t scan = 0; scan < 200000; ++scan) {
      ASSERT_NE(StreamSignal::Code(address, scan), StreamSignal::kDummyWord);
    }
  }
  // Neighbouring addresses and neighbouring scans give different codes.
  EXPECT_NE(StreamSignal::Code(0, 5), StreamSignal::Code(2, 5));
  EXPECT_NE(StreamSignal::Code(0, 5), StreamSignal::Code(0, 6));
}

TEST_F(SimStreamTest, AnOspreyStreamsType17WithItsAnalogInputsInterleaved) {
  SimDeviceConfig osprey;
  osprey.model = "osprey";
  StartOne(osprey);
  C c = Tcp();
  C stream = StreamClient();
  Setup s;
  // A 16-bit channel between two analog inputs, a temperature channel after them: 2 + 12 words per
  // scan, so interleaved blocks split across packets.
  s.addresses = {0, 2000, 4, 600};
  s.samplesPerPacket = 20;
  Configure(c, s);
  ASSERT_EQ(Enable(c), 0);
  const std::vector<Packet> packets = Receive(stream, s, 20);
  ASSERT_EQ(packets.size(), 20u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(packets[i].tid, i);
    EXPECT_EQ(packets[i].type, 17);
    EXPECT_EQ(packets[i].status, 0);
    EXPECT_LT(packets[i].backlog, 64);  // scans waiting / 16: a host that keeps up sees about 0
  }
  uint64_t scans = 0;
  EXPECT_EQ(WalkType17(DataBytes(packets), s.addresses, -1, 0, &scans), "");
  // Integer division: 400 words hold 28 whole scans of 14 words. The last 8 words, part of scan
  // 28, are left unwalked.
  EXPECT_EQ(scans, 20u * 20u / 14u);
}

TEST_F(SimStreamTest, Type17BacklogCountsWaitingScansInSixteens) {
  SimDeviceConfig osprey;
  osprey.model = "osprey";
  StartOne(osprey);
  C c = Tcp();
  Setup s;
  s.addresses = {0, 2000};  // 13 words per scan
  s.rate = 20000.0f;
  // 260 samples are exactly 20 scans of 13 words.
  s.samplesPerPacket = 260;
  Configure(c, s);
  ASSERT_EQ(Enable(c), 0);  // no stream connection: the buffer fills
  ASSERT_TRUE(Dev(0).Stream().WaitForRecovering(true, std::chrono::seconds(5)));
  C stream = StreamClient();
  // The first packets were formed before the buffer filled; the first 2940 packet left it full: a
  // 32 KiB buffer holds 1260 scans of 26 bytes (78 sixteens), less the packet just formed.
  for (int i = 0; i < 1000; ++i) {
    const std::vector<Packet> one = Receive(stream, s, 1);
    ASSERT_EQ(one.size(), 1u);
    if (one[0].status == SimStream::kStatusRecovering) {
      EXPECT_GE(one[0].backlog, 70);
      EXPECT_LE(one[0].backlog, 78);
      return;
    }
    // No earlier packet may report more than a full buffer.
    EXPECT_LE(one[0].backlog, 78);
  }
  ADD_FAILURE() << "no packet with status 2940";
}

TEST_F(SimStreamTest, Type17RecoveryNamesTheWordWhereTheDummyScanStarts) {
  SimDeviceConfig osprey;
  osprey.model = "osprey";
  osprey.faults.streamRecoveryAtScan = 30;
  osprey.faults.streamRecoverySkippedScans = 4;
  StartOne(osprey);
  C c = Tcp();
  C stream = StreamClient();
  Setup s;
  s.addresses = {0, 2000};  // 13 words per scan: the dummy starts at word 390 = packet 19, word 10
  s.samplesPerPacket = 20;
  Configure(c, s);
  ASSERT_EQ(Enable(c), 0);
  const std::vector<Packet> packets = Receive(stream, s, 24);
  ASSERT_EQ(packets.size(), 24u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    if (i < 17) {
      // A device thread that fell behind (a loaded host) forms earlier
      // packets once the recovery has begun: they may say so too.
      EXPECT_TRUE(packets[i].status == 0 || packets[i].status == SimStream::kStatusRecovering)
          << packets[i].status;
      continue;
    }
    const uint16_t expected = i == 17 || i == 18 ? SimStream::kStatusRecovering
                              : i == 19          ? SimStream::kStatusRecovered
                                                 : 0;
    EXPECT_EQ(packets[i].status, expected);
  }
  // On the recovered packet, the backlog field carries the word where the dummy scan starts, not a
  // count of sixteens.
  EXPECT_EQ(packets[19].backlog, 10);
  EXPECT_EQ(packets[19].additional, 4);
  EXPECT_NE(packets[19].words[9], StreamSignal::kDummyWord);
  EXPECT_EQ(packets[19].words[10], StreamSignal::kDummyWord);
  EXPECT_EQ(packets[20].words[2], StreamSignal::kDummyWord);  // 13 dummy words run into packet 20
  uint64_t scans = 0;
  // The walk expects the dummy right after scan 29 and resumes at scan 35.
  EXPECT_EQ(WalkType17(DataBytes(packets), s.addresses, 30, 4, &scans), "");
  // 480 words hold 36 whole periods of 13 words, the dummy period included.
  EXPECT_EQ(scans, 24u * 20u / 13u);
}

TEST_F(SimStreamTest, Type17BurstEndsWithFiller) {
  SimDeviceConfig osprey;
  osprey.model = "osprey";
  // The header fault hits packet 0, which then reports type 16; only that packet differs from the
  // type-17 packets after it.
  osprey.faults.streamBadHeaderPacket = 0;
  osprey.faults.streamBadHeader = FaultPlan::StreamHeaderFault::kStreamType;
  StartOne(osprey);
  C c = Tcp();
  C stream = StreamClient();
  Setup s;
  s.addresses = {2000, 650};  // 13 words per scan; 5 scans = 65 words: packet 3 holds 5 and filler
  s.samplesPerPacket = 20;
  s.burstScans = 5;
  Configure(c, s);
  ASSERT_EQ(Enable(c), 0);
  const std::vector<Packet> packets = Receive(stream, s, 4);
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].type, 16);
  EXPECT_EQ(packets[1].type, 17);
  EXPECT_EQ(packets[3].status, SimStream::kStatusBurstComplete);
  // Words 0 to 4 of packet 3 are the last data; words 5 to 19 are filler.
  EXPECT_NE(packets[3].words[4], StreamSignal::kDummyWord);
  for (std::size_t w = 5; w < 20; ++w)
    EXPECT_EQ(packets[3].words[w], StreamSignal::kDummyWord) << w;
  std::vector<uint8_t> data = DataBytes(packets);
  // The filler is cut off before the walk, leaving 65 words = 130 bytes: exactly 5 whole scans.
  data.resize(2 * 65);
  uint64_t scans = 0;
  EXPECT_EQ(WalkType17(data, s.addresses, -1, 0, &scans), "");
  EXPECT_EQ(scans, 5u);
}

// The USB endpoint is a FIFO on the Osprey: a disable leaves what was formed for the host, and
// STREAM_LAST_TRANSACTION_ID tells it which packet is the last. Heron and Wren drop it.
TEST(SimStreamUsbTest, AnOspreyKeepsFormedPacketsForTheEndpointAfterADisable) {
  // The test drives a SimDevice directly over USB, without network connections. An Osprey keeps
  // formed packets after a disable; a Heron does not.
  struct Case {
    const char* model;
    bool keeps;
  };
  for (const Case& k : {Case{"osprey", true}, Case{"heron", false}}) {
    SCOPED_TRACE(k.model);
    SimDeviceConfig config;
    config.model = k.model;
    config.medium = SimMedium::kUsb;
    SimDevice device(config);
    // Writes data.size() / 2 registers and returns only the device error.
    const auto write = [&device](uint16_t address, const std::vector<uint8_t>& data) {
      return device.WriteRegisters(address, static_cast<int>(data.size() / 2), data.data()).deviceError;
    };
    ASSERT_EQ(write(R::kStreamNumAddresses, C::U32(2)), 0);
    ASSERT_EQ(write(R::kStreamScanList0, C::U32(0)), 0);
    ASSERT_EQ(write(R::kStreamScanList0 + 2, C::U32(2000)), 0);
    ASSERT_EQ(write(R::kStreamScanRate, C::F32(1000.0f)), 0);
    ASSERT_EQ(write(R::kStreamSamplesPerPacket, C::U32(24)), 0);
    ASSERT_EQ(write(R::kStreamTarget, C::U32(SimStream::kTargetUsb)), 0);
    // Drains the endpoint 20 bytes at a time. Bytes gather in current until ended marks the end of
    // a packet.
    const auto takePackets = [&device] {
      std::vector<std::vector<uint8_t>> packets;
      std::vector<uint8_t> current;
      uint8_t buffer[64];
      bool ended = false;
      // The loop stops at the first call that returns no bytes.
      for (std::size_t n; (n = device.Stream().TakeUsbBytes(buffer, 20, &ended)) > 0;) {
        current.insert(current.end(), buffer, buffer + n);
        // clear returns the moved-from vector to a known empty state before the next packet.
        if (ended)
          packets.push_back(std::move(current)), current.clear();
      }
      return packets;
    };
    // Polls PacketsSent every millisecond for up to 5 seconds and reports whether count was
    // reached.
    const auto waitForPackets = [&device](uint64_t count) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (device.Stream().PacketsSent() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return device.Stream().PacketsSent() >= count;
    };
    ASSERT_EQ(write(R::kStreamEnable, C::U32(1)), 0);
    ASSERT_TRUE(waitForPackets(3));
    ASSERT_EQ(write(R::kStreamEnable, C::U32(0)), 0);
    uint8_t id[4];
    ASSERT_TRUE(device.ReadRegisters(R::kStreamLastTransactionId, 2, id).Ok());
    // The register reads as the number of packets formed, one past the last ID used.
    const uint32_t next = C::ToU32(id);
    EXPECT_GE(next, 3u);
    const std::vector<std::vector<uint8_t>> kept = takePackets();
    if (k.keeps) {
      // The Osprey keeps every formed packet, IDs 0 to next - 1.
      ASSERT_EQ(kept.size(), next);
      EXPECT_EQ(Get16(kept.front(), 0), 0);
      EXPECT_EQ(Get16(kept.back(), 0), next - 1);
      EXPECT_EQ(kept.back()[8], 17);
    } else {
      // The Heron drops what was formed.
      EXPECT_TRUE(kept.empty());
    }
    // For either model, the endpoint is empty after draining.
    EXPECT_FALSE(device.Stream().HasUsbBytes());
    // The next enable starts afresh.
    ASSERT_EQ(write(R::kStreamEnable, C::U32(1)), 0);
    // A fresh enable restarts the IDs at 0.
    ASSERT_TRUE(waitForPackets(1));
    ASSERT_EQ(write(R::kStreamEnable, C::U32(0)), 0);
    const std::vector<std::vector<uint8_t>> fresh = takePackets();
    if (k.keeps) {
      ASSERT_FALSE(fresh.empty());
      EXPECT_EQ(Get16(fresh.front(), 0), 0);
    }
  }
}

TEST_F(SimStreamTest, CommandResponseFramesCarryTheSignalWithCountsAndBacklog) {
  Setup s;
  s.rate = 50000.0f;
  s.burstScans = 3000;  // 6000 samples (12000 bytes), all in the device after 60 ms: then the
                        // backlog is exact
  C c = StartCommandResponse(s);
  SignalChecker checker(s.addresses, s.burstScans);
  std::size_t taken = 0;
  // One-sample reads continue until the backlog plus the bytes taken equal the whole 12000-byte
  // burst, i.e. the device has formed every scan.
  ASSERT_TRUE(PollCr(c, {1}, checker, [&taken](const CrFrame& f) {
    taken += f.count;
    return f.backlog + 2 * taken == 12000;
  }));
  // At most 5000 of the 6000 samples may be gone here, so enough remain for the two 100-sample
  // frames and the final loop.
  ASSERT_LT(taken, 5000u);
  // Two full frames in one packet take their samples in order; the backlog is what they left.
  const std::vector<CrFrame> full = ReadCr(c, {100, 100});
  ASSERT_EQ(full.size(), 2u);
  for (const CrFrame& f : full) {
    EXPECT_EQ(f.count, 100);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(checker.Feed(f.Valid()), "");
  }
  taken += 200;
  // The first frame's backlog is what remained after its own 100 samples, the second's after all
  // 200: each frame reports what it left.
  EXPECT_EQ(full[0].backlog, 12000 - 2 * (taken - 100));
  EXPECT_EQ(full[1].backlog, 12000 - 2 * taken);
  // Full frames until one finds fewer samples than it asks for: it leaves nothing behind.
  ASSERT_TRUE(PollCr(c, {125}, checker, [&taken](const CrFrame& f) {
    taken += f.count;
    EXPECT_EQ(f.backlog, 12000 - 2 * taken);
    if (f.count == 125)
      return false;
    EXPECT_EQ(f.backlog, 0);
    EXPECT_EQ(f.status, SimStream::kStatusBurstComplete);
    return true;
  }));
  // All 3000 scans passed the checker in order.
  EXPECT_EQ(checker.NextScan(), 3000u);
}

TEST_F(SimStreamTest, CommandResponseRecoveryStartsAFrameWithTheDummyScan) {
  struct Case {
    const char* what;
    bool forced;
  };
  // Two ways to reach recovery: a forced one at scan 50 that skips 5, and a host that reads
  // nothing until four addresses at 20000 fill the buffer.
  for (const Case& k : {Case{"forced", true}, Case{"host polls too slowly", false}}) {
    SCOPED_TRACE(k.what);
    Setup s;
    SimDeviceConfig config;
    if (k.forced) {
      config.faults.streamRecoveryAtScan = 50;
      config.faults.streamRecoverySkippedScans = 5;
    } else {
      s.addresses = {0, 2, 4, 6};
      s.rate = 20000.0f;
    }
    C c = StartCommandResponse(s, config);
    SignalChecker checker(s.addresses);
    if (!k.forced) {
      // Nothing read yet: the buffer fills from scan 0 and the device starts discarding.
      ASSERT_TRUE(Dev(NumDevices() - 1).Stream().WaitForRecovering(true, std::chrono::seconds(5)));
      // The first frame read after the fill reports recovering, with more than 16384 bytes
      // waiting.
      const std::vector<CrFrame> first = ReadCr(c, {100});
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(first[0].status, SimStream::kStatusRecovering);
      EXPECT_GT(first[0].backlog, 16384);
      EXPECT_EQ(checker.Feed(first[0].Valid()), "");
    }
    CrFrame recovered;
    // recovered keeps the last frame that done saw, which is the recovered one when PollCr returns
    // true.
    ASSERT_TRUE(PollCr(c, {100, 100}, checker, [&recovered](const CrFrame& f) {
      recovered = f;
      return f.status == SimStream::kStatusRecovered;
    }));
    if (k.forced)
      EXPECT_EQ(recovered.additional, 5);
    else
      EXPECT_GT(recovered.additional, 0);
    // The recovered frame opens with the dummy scan: one dummy word per address before any data.
    EXPECT_GE(recovered.count, s.addresses.size());
    for (std::size_t w = 0; w < s.addresses.size(); ++w)
      EXPECT_EQ(recovered.words[w], StreamSignal::kDummyWord) << w;
    // Exactly one dummy scan passed through the checker.
    EXPECT_EQ(checker.Dummies(), 1);
  }
}

TEST_F(SimStreamTest, CommandResponseBurstEndsWith2944) {
  Setup s;
  s.burstScans = 30;  // 60 samples
  C c = StartCommandResponse(s);
  SignalChecker checker(s.addresses, s.burstScans);
  uint64_t samples = 0;
  // However the 60 samples split across frames of 25, the last frame carries burst-complete.
  ASSERT_TRUE(PollCr(c, {25}, checker, [&samples](const CrFrame& f) {
    samples += f.count;
    return f.status == SimStream::kStatusBurstComplete;
  }));
  EXPECT_EQ(samples, 60u);
  EXPECT_EQ(checker.NextScan(), 30u);
  // The burst ended the stream by itself.
  EXPECT_EQ(ReadU32(c, R::kStreamEnable), 0u);
  // A read after the end returns no samples but keeps the burst-complete status.
  const std::vector<CrFrame> after = ReadCr(c, {25});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].count, 0);
  EXPECT_EQ(after[0].status, SimStream::kStatusBurstComplete);
}

TEST_F(SimStreamTest, CommandResponseBadCountFault) {
  Setup s;
  SimDeviceConfig config;
  // Two frames report one sample more than they asked for.
  config.faults.streamCrBadCountFrames = 2;
  C c = StartCommandResponse(s, config);
  const std::vector<CrFrame> bad = ReadCr(c, {10, 20});
  const std::vector<CrFrame> good = ReadCr(c, {10});
  ASSERT_EQ(bad.size(), 2u);
  ASSERT_EQ(good.size(), 1u);
  // 11 and 21 for requests of 10 and 20. The frame in the next exchange is back within its
  // request.
  EXPECT_EQ(bad[0].count, 11);
  EXPECT_EQ(bad[1].count, 21);
  EXPECT_LE(good[0].count, 10);
}

TEST_F(SimStreamTest, CommandResponseRefusals) {
  SimDeviceConfig wifi;
  wifi.medium = SimMedium::kWifi;
  SimDeviceConfig ospreyWifi = wifi;
  ospreyWifi.model = "osprey";
  SimDeviceConfig osprey;
  osprey.model = "osprey";
  StartOne(wifi);
  StartOne(ospreyWifi);
  StartOne(osprey);
  C c = Tcp(0);
  // Reads from device 0 only. Counts include the four header registers: 5 asks for one sample, 4
  // for none, and 130 for 126, one more than the 125-sample frames elsewhere.
  const auto readCr = [&](uint8_t count) {
    return DeviceError(c, c.Exchange(C::Feedback(++tid_, {C::Read(R::kStreamDataCr, count)})));
  };
  // Before any enable, a well-formed read is refused as not running.
  EXPECT_EQ(readCr(5), kDevErrStreamNotRunning);
  EXPECT_EQ(readCr(4), kDevErrMalformedCommand);
  EXPECT_EQ(readCr(130), kDevErrMalformedCommand);
  // The data register cannot be written.
  EXPECT_EQ(Write(c, R::kStreamDataCr, C::U32(0)), kDevErrReadOnly);
  struct Case {
    std::size_t device;
    uint32_t target;
    uint16_t deviceError;
  };
  // Device indexes follow start order: 0 is the WiFi Heron, 1 the WiFi Osprey, 2 the Osprey on the
  // default medium.
  const Case cases[] = {
      {0, SimStream::kTargetEthernet, kDevErrStreamBadConfig},         // WiFi: command-response only
      {1, SimStream::kTargetCommandResponse, kDevErrStreamBadConfig},  // Osprey: no command-response
      {2, SimStream::kTargetCommandResponse, kDevErrStreamBadConfig},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.device) + " target " + std::to_string(k.target));
    C d = Tcp(k.device);
    Setup s;
    s.target = k.target;
    Configure(d, s);
    // Each of these enables is refused as a bad setup.
    EXPECT_EQ(Enable(d), k.deviceError);
  }
}

TEST(SimStreamSignalTest, Code24UsesAllTwentyFourBits) {
  std::array<bool, 256> lowSeen{};
  for (uint16_t input = 0; input < 8; ++input) {
    for (uint64_t scan = 0; scan < 100000; ++scan) {
      const uint32_t v = StreamSignal::Code24(input, scan);
      // Every code fits in 24 bits and stays below 0xFFFFFF, the value an all-0xFF dummy block
      // decodes to.
      ASSERT_LT(v, 0xFFFFFFu);
      // The top 16 bits equal the 16-bit code for address 2 * input, so input n carries the same
      // high bits as address 2n.
      ASSERT_EQ(v >> 8, StreamSignal::Code(static_cast<uint16_t>(2 * input), scan));
      lowSeen[v & 0xFF] = true;
    }
  }
  // Across eight inputs and 100000 scans, the low byte takes all 256 values.
  for (std::size_t b = 0; b < lowSeen.size(); ++b)
    EXPECT_TRUE(lowSeen[b]) << b;
  // At the same scan, different inputs get different low bytes.
  EXPECT_NE(StreamSignal::Code24(0, 7) & 0xFF, StreamSignal::Code24(1, 7) & 0xFF);
}

}  // namespace
}  // namespace zelsim
