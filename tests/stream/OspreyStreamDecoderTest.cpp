// Type-17 (Osprey) stream packets: the interleaved block of the eight analog
// inputs, the scan list's own order around it, blocks and dummy scans split
// across packets, auto-recovery's 0xFF bytes and a burst's filler.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/ChannelList.h"
#include "os_indep/stream/StreamPacketDecoder.h"
#include "support/StreamChannels.h"
#include "support/ThrownCode.h"

namespace {

using zel::test::kWordOffset;
using zel::test::MakeChannelList;
using zel::test::RecordingCalibrator;
using zel::test::ThrownCode;

constexpr double kDummy = -9999.0;
// The device's side, bit by bit: byte j of the block carries bit 23 - j of
// every input, input c in bit c.
std::vector<uint8_t> Interleave(const uint32_t codes[8]) {
  std::vector<uint8_t> block(24, 0);
  for (unsigned j = 0; j < 24; ++j) {
    for (unsigned c = 0; c < 8; ++c) {
      if ((codes[c] >> (23 - j)) & 1u) {
        block[j] = static_cast<uint8_t>(block[j] | (1u << c));
      }
    }
  }
  return block;
}

// What one scan of the list looks like in the data, and the values it
// should give: every non-AIN-only channel a word (1000 + its position and
// the scan number), the block at the first AIN-only channel.
struct ScanData {
  std::vector<uint8_t> bytes;
  std::vector<double> values;
};
ScanData Scan(const ChannelList& channels, const uint32_t codes[8], unsigned scanNumber) {
  ScanData scan;
  bool blockWritten = false;
  for (unsigned i = 0; i < channels.numChannels; ++i) {
    const unsigned address = channels.addresses[i];
    if (DeviceUtilities::AddressIsAINOnly(static_cast<int>(address))) {
      if (!blockWritten) {
        std::vector<uint8_t> block = Interleave(codes);
        scan.bytes.insert(scan.bytes.end(), block.begin(), block.end());
        blockWritten = true;
      }
      const unsigned input = address >= 650 ? (address - 650) / 2 : address / 2;
      scan.values.push_back(codes[input]);
    } else {
      const uint16_t word = static_cast<uint16_t>(1000 + 10 * scanNumber + i);
      scan.bytes.push_back(static_cast<uint8_t>(word >> 8));
      scan.bytes.push_back(static_cast<uint8_t>(word & 0xFF));
      scan.values.push_back(kWordOffset + word);
    }
  }
  return scan;
}

// Eight codes that differ per scan and cover every bit.
void Codes(unsigned scanNumber, uint32_t codes[8]) {
  uint32_t state = 0x9E3779B9u * (scanNumber + 1);
  for (unsigned c = 0; c < 8; ++c) {
    state = state * 1664525u + 1013904223u;
    codes[c] = state >> 8;
  }
  if (scanNumber == 0) {
    codes[0] = 0xFFFFFF;
    codes[1] = 0;
    codes[2] = 0x800000;
    codes[3] = 0x00FFFF;
  }
}

class OspreyStreamDecoderTest : public ::testing::Test {
 protected:
  // Cuts data into packets of wordsPerPacket words (0xFF filler after the
  // end) and decodes them with the statuses given per packet (default 0).
  std::vector<double> Decode(StreamPacketDecoder& decoder, const ChannelList& channels,
                             const std::vector<uint8_t>& data, unsigned wordsPerPacket,
                             const std::vector<StreamPacketStatus>& statuses = {}) {
    std::vector<double> values;
    const size_t capacity =
        StreamPacketDecoder::OutputCapacity(StreamPacketDecoder::STREAM_TYPE_OSPREY, wordsPerPacket, channels);
    std::vector<double> out(capacity);
    const size_t packetBytes = 2 * wordsPerPacket;
    for (size_t first = 0, packet = 0; first < data.size(); first += packetBytes, ++packet) {
      std::vector<uint8_t> bytes(packetBytes, 0xFF);
      memcpy(bytes.data(), data.data() + first, std::min(packetBytes, data.size() - first));
      StreamPacketStatus status = packet < statuses.size() ? statuses[packet] : StreamPacketStatus();
      unsigned count =
          decoder.ExtractSamplesFromType17(bytes.data(), wordsPerPacket, status, out.data(), capacity);
      values.insert(values.end(), out.begin(), out.begin() + count);
    }
    return values;
  }

  static StreamPacketStatus AutoRecoveryEnd(int dummyWord, int skipped) {
    StreamPacketStatus status;
    status.status = ZELE_STREAM_AUTO_RECOVERY_END;
    status.backlog = dummyWord;
    status.skippedScans = skipped;
    return status;
  }

  RecordingCalibrator calibrator;
};

}  // namespace

TEST_F(OspreyStreamDecoderTest, TheBlockTransposesIntoTheEightInputs) {
  ChannelList channels = MakeChannelList({0, 2, 4, 6, 8, 10, 12, 14});
  StreamPacketDecoder decoder(0, 17, &channels, &calibrator, 0);
  std::vector<uint8_t> data;
  std::vector<double> expected;
  for (unsigned scan = 0; scan < 40; ++scan) {
    uint32_t codes[8];
    Codes(scan, codes);
    ScanData one = Scan(channels, codes, scan);
    data.insert(data.end(), one.bytes.begin(), one.bytes.end());
    expected.insert(expected.end(), one.values.begin(), one.values.end());
  }
  // 24 words per packet: two scans each.
  EXPECT_EQ(expected, Decode(decoder, channels, data, 24));
}

TEST_F(OspreyStreamDecoderTest, EveryChannelGetsItsOwnValueInScanListOrder) {
  struct Case {
    const char* what;
    std::vector<unsigned> addresses;
    unsigned wordsPerPacket;
  };
  const Case cases[] = {
      {"inputs in any order around a 16-bit channel", {8, 2000, 0, 652}, 14},
      {"16-bit channels only", {2000, 2001, 6000}, 5},
      {"a temperature channel is a 16-bit word", {6000, 0, 600, 14}, 9},
      {"650 + 2n and 2n of one input, twice", {664, 2000, 14, 0, 0}, 13},
      {"the block at the last channel", {2000, 2001, 2002, 6}, 15},
      {"a packet of a single word", {2000, 10, 2001, 4}, 1},
  };
  for (const Case& c : cases) {
    ChannelList channels = MakeChannelList(c.addresses);
    calibrator.calls.clear();
    StreamPacketDecoder decoder(0, 17, &channels, &calibrator, 0);
    std::vector<uint8_t> data;
    std::vector<double> expected;
    // At least seven scans, and whole packets: the data ends where a packet ends.
    for (unsigned scan = 0; scan < 7 || data.size() % (2 * c.wordsPerPacket) != 0; ++scan) {
      ASSERT_LT(scan, 100u);
      uint32_t codes[8];
      Codes(scan, codes);
      ScanData one = Scan(channels, codes, scan);
      data.insert(data.end(), one.bytes.begin(), one.bytes.end());
      expected.insert(expected.end(), one.values.begin(), one.values.end());
    }
    EXPECT_EQ(expected, Decode(decoder, channels, data, c.wordsPerPacket)) << c.what;
    ASSERT_EQ(expected.size(), calibrator.calls.size()) << c.what;
    for (size_t i = 0; i < calibrator.calls.size(); ++i) {
      const unsigned channel = static_cast<unsigned>(i % channels.numChannels);
      EXPECT_EQ(channel, calibrator.calls[i].channelIndex) << c.what << " value " << i;
      const bool analog = DeviceUtilities::AddressIsAINOnly(static_cast<int>(channels.addresses[channel]));
      EXPECT_EQ(analog ? 4 : 2, calibrator.calls[i].length) << c.what << " value " << i;
    }
  }
}

TEST_F(OspreyStreamDecoderTest, ABlockSplit10And14AcrossPacketsGivesOneScan) {
  // Two words, then ten of the block's bytes in the first packet of seven
  // words; the other fourteen fill the second.
  ChannelList channels = MakeChannelList({2000, 2001, 0});
  StreamPacketDecoder decoder(0, 17, &channels, &calibrator, 0);
  uint32_t codes[8];
  Codes(0, codes);
  ScanData scan = Scan(channels, codes, 0);
  ASSERT_EQ(28u, scan.bytes.size());
  std::vector<double> out(StreamPacketDecoder::OutputCapacity(17, 7, channels));
  StreamPacketStatus normal;
  ASSERT_EQ(2u, decoder.ExtractSamplesFromType17(scan.bytes.data(), 7, normal, out.data(), out.size()));
  EXPECT_EQ(scan.values[0], out[0]);
  EXPECT_EQ(scan.values[1], out[1]);
  ASSERT_EQ(1u, decoder.ExtractSamplesFromType17(scan.bytes.data() + 14, 7, normal, out.data(), out.size()));
  EXPECT_EQ(scan.values[2], out[0]);
  EXPECT_EQ(0xFFFFFFu, scan.values[2]);
}

TEST_F(OspreyStreamDecoderTest, AutoRecoveryDummyScanAtItsWordIndex) {
  // 13 words per scan: a word, then the block.
  ChannelList channels = MakeChannelList({2000, 0, 4});
  ASSERT_EQ(13u, StreamPacketDecoder::OspreyWordsPerScan(channels));
  const std::vector<uint8_t> dummy(26, 0xFF);
  struct Case {
    const char* what;
    unsigned wordsPerPacket;
    unsigned scansBefore;  // real scans before the dummy scan
    std::vector<StreamPacketStatus> statuses;
  };
  const Case cases[] = {
      {"inside one packet", 39, 1, {AutoRecoveryEnd(13, 5)}},
      {"first in the packet", 39, 0, {AutoRecoveryEnd(0, 5)}},
      // The dummy scan begins at word 13 of a 20-word packet and ends in the next.
      {"split across packets", 20, 1, {AutoRecoveryEnd(13, 2)}},
      // It begins where the packet ends: all its bytes come in the next packet.
      {"at the packet's end", 13, 1, {AutoRecoveryEnd(13, 2)}},
  };
  for (const Case& c : cases) {
    StreamPacketDecoder decoder(0, 17, &channels, &calibrator, 0);
    std::vector<uint8_t> data;
    std::vector<double> expected;
    for (unsigned scan = 0; scan < 5; ++scan) {
      if (scan == c.scansBefore) {
        data.insert(data.end(), dummy.begin(), dummy.end());
        expected.insert(expected.end(), channels.numChannels, kDummy);
      }
      uint32_t codes[8];
      Codes(scan, codes);
      ScanData one = Scan(channels, codes, scan);
      data.insert(data.end(), one.bytes.begin(), one.bytes.end());
      expected.insert(expected.end(), one.values.begin(), one.values.end());
    }
    // Scans up to the packets' end: the filler after them would be a scan begun.
    while (data.size() % (2 * c.wordsPerPacket) != 0) {
      uint32_t codes[8];
      Codes(9, codes);
      ScanData one = Scan(channels, codes, 9);
      data.insert(data.end(), one.bytes.begin(), one.bytes.end());
      expected.insert(expected.end(), one.values.begin(), one.values.end());
    }
    EXPECT_EQ(expected, Decode(decoder, channels, data, c.wordsPerPacket, c.statuses)) << c.what;
  }
}

TEST_F(OspreyStreamDecoderTest, AByteOtherThanFFInTheDummyScanStopsTheStream) {
  ChannelList channels = MakeChannelList({0, 2000});
  StreamPacketDecoder decoder(0, 17, &channels, &calibrator, 0);
  // 13 words per scan; the dummy scan's 26 bytes begin at word 0, byte 20 is not 0xFF.
  std::vector<uint8_t> packet(26, 0xFF);
  packet[20] = 0x7F;
  std::vector<double> out(StreamPacketDecoder::OutputCapacity(17, 13, channels));
  EXPECT_EQ(ZELE_UNKNOWN_ERROR, ThrownCode([&] {
              decoder.ExtractSamplesFromType17(packet.data(), 13, AutoRecoveryEnd(0, 1), out.data(), out.size());
            }));
}

TEST_F(OspreyStreamDecoderTest, ABurstsFillerIsNeverDelivered) {
  struct Case {
    const char* what;
    std::vector<unsigned> addresses;
    unsigned wordsPerPacket;
  };
  const Case cases[] = {
      // The last scan ends inside the packet; 0xFF filler follows.
      {"filler after the last scan", {0, 2000}, 20},
      // The packet ends with the block: the channel after it still gets its value.
      {"the last scan's block ends the packet", {2000, 0, 2}, 13},
  };
  for (const Case& c : cases) {
    ChannelList channels = MakeChannelList(c.addresses);
    constexpr unsigned kBurstScans = 3;
    StreamPacketDecoder decoder(0, 17, &channels, &calibrator, kBurstScans);
    std::vector<uint8_t> data;
    std::vector<double> expected;
    for (unsigned scan = 0; scan < kBurstScans; ++scan) {
      uint32_t codes[8];
      Codes(scan, codes);
      ScanData one = Scan(channels, codes, scan);
      data.insert(data.end(), one.bytes.begin(), one.bytes.end());
      expected.insert(expected.end(), one.values.begin(), one.values.end());
    }
    // The last scan ends in the packet that says the burst is complete.
    const size_t packetBytes = 2 * c.wordsPerPacket;
    const size_t packets = (data.size() + packetBytes - 1) / packetBytes;
    data.resize(packets * packetBytes, 0xFF);
    std::vector<StreamPacketStatus> statuses(packets);
    statuses.back().status = ZELE_STREAM_BURST_COMPLETE;
    EXPECT_EQ(expected, Decode(decoder, channels, data, c.wordsPerPacket, statuses)) << c.what;
    // Nothing more, whatever follows.
    std::vector<uint8_t> filler(packetBytes, 0xFF);
    std::vector<double> out(StreamPacketDecoder::OutputCapacity(17, c.wordsPerPacket, channels));
    EXPECT_EQ(0u, decoder.ExtractSamplesFromType17(filler.data(), c.wordsPerPacket, statuses.back(), out.data(),
                                                   out.size()))
        << c.what;
  }
}

TEST_F(OspreyStreamDecoderTest, OutputRoomAndChannelsWithoutAnInput) {
  // Twenty analog channels take twelve words a scan: more values than words.
  std::vector<unsigned> many(20, 2);
  ChannelList channels = MakeChannelList(many);
  const unsigned wordsPerPacket = 24;
  const size_t capacity = StreamPacketDecoder::OutputCapacity(17, wordsPerPacket, channels);
  EXPECT_GE(capacity, 3u * 20u);
  EXPECT_EQ(wordsPerPacket, StreamPacketDecoder::OutputCapacity(16, wordsPerPacket, channels));
  std::vector<uint8_t> data(2 * wordsPerPacket, 0x55);
  {
    StreamPacketDecoder decoder(0, 17, &channels, &calibrator, 0);
    std::vector<double> out(capacity);
    EXPECT_EQ(40u, decoder.ExtractSamplesFromType17(data.data(), wordsPerPacket, StreamPacketStatus(), out.data(),
                                                    out.size()));
  }
  {
    StreamPacketDecoder decoder(0, 17, &channels, &calibrator, 0);
    std::vector<double> out(30);
    EXPECT_EQ(ZELE_UNKNOWN_ERROR, ThrownCode([&] {
                decoder.ExtractSamplesFromType17(data.data(), wordsPerPacket, StreamPacketStatus(), out.data(),
                                                 30);
              }));
  }
  // AIN8 and above are not in the block.
  ChannelList beyond = MakeChannelList({0, 16});
  StreamPacketDecoder decoder(0, 17, &beyond, &calibrator, 0);
  std::vector<double> out(StreamPacketDecoder::OutputCapacity(17, 12, beyond));
  EXPECT_EQ(ZELE_INVALID_ADDRESS, ThrownCode([&] {
              decoder.ExtractSamplesFromType17(data.data(), 12, StreamPacketStatus(), out.data(), out.size());
            }));
}

TEST_F(OspreyStreamDecoderTest, WordsPerScanCountsAinOnlyChannelsAsOneBlock) {
  EXPECT_EQ(12u, StreamPacketDecoder::OspreyWordsPerScan(MakeChannelList({0, 2, 664})));
  // 600 (a temperature channel) and 2000 are words of their own.
  EXPECT_EQ(14u, StreamPacketDecoder::OspreyWordsPerScan(MakeChannelList({0, 600, 650, 2000})));
  EXPECT_EQ(2u, StreamPacketDecoder::OspreyWordsPerScan(MakeChannelList({700, 2000})));
}
