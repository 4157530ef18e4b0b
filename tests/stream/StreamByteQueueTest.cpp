#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "os_indep/stream/StreamByteQueue.h"
#include "support/ThrownCode.h"

using zel::test::ThrownCode;

namespace {

struct CapacityCase {
  double rate;
  unsigned wordsPerScan;
  unsigned samplesPerPacket;
  size_t expected;
};

// Twenty seconds of (rate + 1) scans of 2-byte words plus a 16-byte header
// per packet, never fewer than 8 whole packets.
TEST(StreamByteQueue, CapacityFollowsTheByteRateOfTheStream) {
  const CapacityCase cases[] = {
      // 2,000,020 words: 4,000,040 bytes in 3907 packets (62,512 header bytes).
      {100000.0, 1, 512, 4062552},
      // 20 s x 1001 x 2 words = 40,040 words in 401 packets of 100.
      {1000.0, 2, 100, 80080 + 401 * 16},
      // A slow stream keeps 8 packets of 512 words.
      {1.0, 1, 512, 8 * (1024 + 16)},
  };
  for (const CapacityCase& c : cases) {
    EXPECT_EQ(c.expected, StreamByteQueue::CapacityFor(c.rate, c.wordsPerScan, c.samplesPerPacket)) << c.rate;
  }
}

TEST(StreamByteQueue, PacketsGoInAndOutWholeAcrossTheEndOfTheRing) {
  StreamByteQueue queue(100);
  EXPECT_EQ(100u, queue.Capacity());
  EXPECT_EQ(100u, queue.WriteAvailable());

  std::vector<uint8_t> in(60);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<uint8_t>(i + 1);
  }
  std::vector<uint8_t> out(70, 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(queue.Push(in.data(), in.size()));
    EXPECT_FALSE(queue.Push(in.data(), in.size()));  // 40 left: nothing goes in
    EXPECT_EQ(40u, queue.WriteAvailable());
    EXPECT_FALSE(queue.Pop(out.data(), 70));  // 60 waiting: nothing comes out
    EXPECT_EQ(60u, queue.ReadAvailable());
    ASSERT_TRUE(queue.Pop(out.data(), 60));
    EXPECT_EQ(0, std::memcmp(in.data(), out.data(), 60));
    EXPECT_EQ(0u, queue.ReadAvailable());
  }
}

TEST(StreamByteQueue, ARingTooLargeForMemoryIsOutOfMemory) {
  EXPECT_EQ(1260, ThrownCode([] { StreamByteQueue queue(SIZE_MAX); }));
  EXPECT_EQ(1260, ThrownCode([] { StreamByteQueue queue(SIZE_MAX / 2); }));
}

// A receiving and a converting thread hand over numbered 1040-byte packets;
// each arrives whole, once and in order.
TEST(StreamByteQueue, TwoThreadsHandOverPacketsInOrder) {
  constexpr size_t packetBytes = 1040;
  constexpr uint32_t numPackets = 20000;
  StreamByteQueue queue(StreamByteQueue::CapacityFor(1000.0, 1, 512) / 10);  // room for 3 packets
  std::atomic<bool> consumerDone(false);

  std::thread producer([&] {
    std::vector<uint8_t> packet(packetBytes);
    for (uint32_t id = 0; id < numPackets; ++id) {
      for (size_t i = 0; i < packetBytes; ++i) {
        packet[i] = static_cast<uint8_t>(id + i);
      }
      while (!queue.Push(packet.data(), packet.size())) {
        if (consumerDone) {
          return;
        }
        std::this_thread::yield();
      }
    }
  });

  std::vector<uint8_t> packet(packetBytes);
  uint32_t received = 0;
  uint64_t wrongBytes = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received < numPackets && std::chrono::steady_clock::now() < deadline) {
    if (!queue.Pop(packet.data(), packet.size())) {
      std::this_thread::yield();
      continue;
    }
    for (size_t i = 0; i < packetBytes; ++i) {
      wrongBytes += packet[i] != static_cast<uint8_t>(received + i);
    }
    ++received;
  }
  consumerDone = true;
  producer.join();
  EXPECT_EQ(numPackets, received);
  EXPECT_EQ(0u, wrongBytes);
}

}  // namespace
