// The frames a device answers to reads of its command-response stream
// register: only the valid samples of each frame become values, in scan
// order across frames, and a response the device got wrong is refused whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/stream/CommandResponseFrameParser.h"
#include "support/StreamChannels.h"
#include "support/ThrownCode.h"

namespace {

using zel::test::kWordOffset;
using zel::test::MakeChannelList;
using zel::test::RecordingCalibrator;
using zel::test::ThrownCode;

// One frame of a response: a header of four 16-bit fields in this order, then capacity sample
// words, of which the first valid are real.
struct Frame {
  int capacity;
  uint16_t valid;
  uint16_t backlogBytes;
  uint16_t status;
  uint16_t additional;
  uint16_t firstWord;
};

// The response bytes of frames whose words count up from firstWord; words
// beyond the valid ones are junk (0xEEEE) that must never be converted.
std::vector<uint8_t> Response(const std::vector<Frame>& frames, std::vector<int>* capacities) {
  // Each value goes out high byte first.
  std::vector<uint8_t> bytes;
  auto put = [&](uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
  };
  for (const Frame& f : frames) {
    // The capacities are collected alongside the bytes and passed to Parse, which uses them to
    // find each frame's end.
    capacities->push_back(f.capacity);
    put(f.valid);
    put(f.backlogBytes);
    put(f.status);
    put(f.additional);
    // Every frame is 8 header bytes plus 2 bytes for each word of capacity, valid or not.
    for (int i = 0; i < f.capacity; ++i) {
      put(i < f.valid ? static_cast<uint16_t>(f.firstWord + i) : 0xEEEE);
    }
  }
  return bytes;
}

TEST(CommandResponseFrameParser, TakesTheValidSamplesOfEachFrameInScanOrder) {
  const ChannelList channels = MakeChannelList({0, 2, 4});
  RecordingCalibrator calibrator;
  CommandResponseFrameParser parser(0, &channels, &calibrator);
  std::vector<int> capacities;
  // A short first frame: the second frame's first word is channel 2.
  std::vector<uint8_t> bytes = Response({{125, 5, 600, 0, 0, 100}, {73, 4, 300, 0, 0, 200}}, &capacities);
  // 198 is the sum of both capacities; the -1 fill lets out[9] show that nothing was written
  // beyond the 9 samples.
  std::vector<double> out(198, -1.0);
  CommandResponseFrameParser::Result result = parser.Parse(bytes.data(), capacities, out.data());
  ASSERT_EQ(9u, result.samples);
  EXPECT_EQ(0, result.status);
  // 300 / 6 is the last frame's backlog over 3 channels of 2 bytes each, that is 50 scans.
  EXPECT_EQ(300 / 6, result.deviceScanBacklog);
  const double expected[9] = {100, 101, 102, 103, 104, 200, 201, 202, 203};
  for (int i = 0; i < 9; ++i) {
    // The recording calibrator turns a word into the word plus kWordOffset.
    EXPECT_EQ(kWordOffset + expected[i], out[static_cast<size_t>(i)]) << i;
    // The channel index runs on across the frames: sample i goes to channel i % 3.
    EXPECT_EQ(static_cast<unsigned>(i % 3), calibrator.calls[static_cast<size_t>(i)].channelIndex) << i;
  }
  EXPECT_EQ(-1.0, out[9]);
}

TEST(CommandResponseFrameParser, StatusesOfRecoveryAndBurstEnd) {
  const ChannelList channels = MakeChannelList({0, 2});
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    unsigned samples;
    int status;
    int skipped;
  };
  // The additional field comes back as skippedScans only for status 2941. With 2941 the next frame
  // is still read (4 + 2 samples); with 2944 it is not (4 samples).
  const Case cases[] = {
      {"recovery ended: skipped scans kept", {{10, 4, 0, 2941, 7, 1}, {10, 2, 0, 0, 0, 9}}, 6, 2941, 7},
      {"recovery active", {{10, 2, 0, 2940, 0, 1}}, 2, 2940, 0},
      {"burst end: later frames not read", {{10, 4, 0, 2944, 0, 1}, {10, 10, 0, 0, 0, 50}}, 4, 2944, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCalibrator calibrator;
    CommandResponseFrameParser parser(0, &channels, &calibrator);
    std::vector<int> capacities;
    std::vector<uint8_t> bytes = Response(c.frames, &capacities);
    std::vector<double> out(20);
    CommandResponseFrameParser::Result result = parser.Parse(bytes.data(), capacities, out.data());
    EXPECT_EQ(c.samples, result.samples);
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.skipped, result.skippedScans);
  }
}

TEST(CommandResponseFrameParser, AWrongResponseIsRefusedWholeBeforeAnyConversion) {
  const ChannelList channels = MakeChannelList({0, 2});
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    int code;
    uint64_t badResponses;
  };
  // Two cases have a valid count larger than the frame: 11 in a frame of 10, and 0xFFFF in a frame
  // of 4. The third carries 2942 as its status, which is thrown as that code.
  const Case cases[] = {
      {"count beyond the frame",
       {{10, 4, 0, 0, 0, 1}, {10, 11, 0, 0, 0, 1}},
       ZELE_INCORRECT_NUM_RESPONSE_BYTES,
       1},
      {"count far beyond the response", {{4, 0xFFFF, 0, 0, 0, 1}}, ZELE_INCORRECT_NUM_RESPONSE_BYTES, 1},
      {"device error as status", {{10, 4, 0, 0, 0, 1}, {10, 4, 0, 2942, 0, 1}}, 2942, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCalibrator calibrator;
    CommandResponseFrameParser parser(0, &channels, &calibrator);
    std::vector<int> capacities;
    std::vector<uint8_t> bytes = Response(c.frames, &capacities);
    std::vector<double> out(20, -1.0);
    EXPECT_EQ(c.code, ThrownCode([&] { parser.Parse(bytes.data(), capacities, out.data()); }));
    // No sample reaches the calibrator, not even from a valid first frame, so the whole response
    // is checked before any conversion.
    EXPECT_TRUE(calibrator.calls.empty());
    EXPECT_EQ(-1.0, out[0]);
    // Only the count errors add to the bad-response count; the device's status code does not.
    EXPECT_EQ(c.badResponses, parser.GetBadResponseCount());
  }
}

}  // namespace
