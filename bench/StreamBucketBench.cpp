// Host-side stream hand-over: the host buffer's AddSamples with reads, and the
// byte queue between the receiving and converting threads.
#include <benchmark/benchmark.h>

#include <vector>

#include "os_indep/stream/StreamBucket.h"
#include "os_indep/stream/StreamByteQueue.h"

namespace {

ChannelList Channels(unsigned count) {
  ChannelList list;
  list.numChannels = count;
  list.addresses.assign(count, 0);
  list.gainIndices.assign(count, 0);
  list.resolutionIndices.assign(count, 1);
  return list;
}

// One iteration: a 512-sample packet in, then a read of one packet's worth of
// scans in the given mode (0 waiting, 1 all-or-none, 2 whatever is there).
void BM_BucketAddAndRead(benchmark::State& state) {
  const unsigned numChannels = 4;
  const unsigned packetSamples = 512;
  const int mode = static_cast<int>(state.range(0));
  ChannelList channels = Channels(numChannels);
  StreamBucket bucket(20, 100000.0 / numChannels, packetSamples, &channels, true, 1);
  std::vector<double> packet(packetSamples);
  for (unsigned i = 0; i < packetSamples; ++i) {
    packet[i] = 0.001 * i;
  }
  std::vector<double> data(packetSamples);
  const unsigned scans = packetSamples / numChannels;
  int deviceBacklog = 0;
  int status = 0;
  int hostBacklog = 0;
  unsigned returned = 0;
  for (auto _ : state) {
    bucket.AddSamples(packetSamples, packet.data(), 0, 0, 0);
    switch (mode) {
      case 0:
        bucket.WaitAndAccessData(1000, scans, data.data(), &deviceBacklog, &status, &hostBacklog, nullptr);
        break;
      case 1:
        bucket.AccessDataAllOrNone(scans, data.data(), &deviceBacklog, &status, &hostBacklog);
        break;
      default:
        bucket.AccessDataAvailable(packetSamples, data.data(), &returned, &deviceBacklog, &status, &hostBacklog);
        break;
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * packetSamples);
}
BENCHMARK(BM_BucketAddAndRead)->Arg(0)->Arg(1)->Arg(2);

// A packet with an auto-recovery dummy scan that expands to 100 skipped scans.
void BM_BucketAddDummyScanAndRead(benchmark::State& state) {
  const unsigned numChannels = 4;
  const unsigned packetSamples = 512;
  ChannelList channels = Channels(numChannels);
  StreamBucket bucket(20, 100000.0 / numChannels, packetSamples, &channels, true, 1);
  std::vector<double> packet(packetSamples, 1.0);
  for (unsigned i = 256; i < 256 + numChannels; ++i) {
    packet[i] = StreamBucket::DUMMY_VALUE;
  }
  const size_t perPacket = packetSamples + 100 * numChannels;
  std::vector<double> data(perPacket);
  int deviceBacklog = 0;
  int status = 0;
  int hostBacklog = 0;
  unsigned returned = 0;
  for (auto _ : state) {
    bucket.AddSamples(packetSamples, packet.data(), 0, 100, 2941);
    bucket.AccessDataAvailable(static_cast<unsigned>(perPacket), data.data(), &returned, &deviceBacklog, &status,
                               &hostBacklog);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(perPacket));
}
BENCHMARK(BM_BucketAddDummyScanAndRead);

// One iteration: a 1040-byte packet (512 words and the header) pushed and popped.
void BM_ByteQueuePushPop(benchmark::State& state) {
  const size_t packetBytes = 1040;
  StreamByteQueue queue(StreamByteQueue::CapacityFor(100000.0, 1, 512));
  std::vector<uint8_t> in(packetBytes, 0x5A);
  std::vector<uint8_t> out(packetBytes);
  for (auto _ : state) {
    queue.Push(in.data(), in.size());
    queue.Pop(out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(packetBytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ByteQueuePushPop);

}  // namespace

BENCHMARK_MAIN();
