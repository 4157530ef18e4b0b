/*
 * Tests StreamBucket, the ring that sits between a stream's packet producer and its readers. The
 * tests cover its capacity formula and how AddSamples turns an auto-recovery dummy scan into
 * placeholder scans. They also cover how the three read modes (waiting, all-or-none, no-wait) copy
 * whole scans and report device backlog, status and host backlog. Each test builds a bucket
 * through the fixture's Make, adds samples with a status code, and reads them back. The status and
 * alert tests fix the rules: a status is reported once, a completed burst is reported only after
 * its data has been read, and the first alert is returned by every later read. The last tests run
 * a reader against a cancel flag, an alert and a producer thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/stream/StreamBucket.h"
#include "support/ThrownCode.h"

using zel::test::ThrownCode;

namespace {

// The placeholder value the bucket stores for dummy and padding samples; the expectations below
// write it as D.
constexpr double D = StreamBucket::DUMMY_VALUE;

// Builds a list of count channels at addresses 0, 2, 4 and so on, all with the same gain and
// resolution indices, so numChannels matches the vectors' sizes.
ChannelList Channels(unsigned count) {
  ChannelList list;
  list.numChannels = count;
  for (unsigned i = 0; i < count; ++i) {
    list.addresses.push_back(2 * i);
    list.gainIndices.push_back(0);
    list.resolutionIndices.push_back(1);
  }
  return list;
}

// Reads what a reader would with the reporting outputs of every read mode.
struct ReadOutputs {
  // The outputs start at -1, so an expectation of 0 passes only if the read actually wrote 0.
  int deviceBacklog = -1;
  int status = -1;
  int hostBacklog = -1;
};

// Everything buffered, as whole scans.
std::vector<double> Drain(StreamBucket& bucket) {
  // Asks for every readable sample, but AccessDataAvailable copies whole scans only, so a trailing
  // partial scan stays buffered and the resize trims the vector to what came back.
  std::vector<double> values(bucket.GetNumReadable());
  unsigned returned = 0;
  ReadOutputs out;
  EXPECT_EQ(0, bucket.AccessDataAvailable(static_cast<unsigned>(values.size()), values.data(), &returned,
                                          &out.deviceBacklog, &out.status, &out.hostBacklog));
  values.resize(returned);
  return values;
}

class StreamBucketTest : public ::testing::Test {
 protected:
  // A small bucket: one second at 100 Hz.
  std::unique_ptr<StreamBucket> Make(unsigned numChannels, bool autoRecovery = true, unsigned seconds = 1,
                                     double rate = 100.0, unsigned samplesPerPacket = 8) {
    // The bucket keeps the address of this member, so the list must outlive it; each call to Make
    // replaces the list's contents.
    channels = Channels(numChannels);
    return std::unique_ptr<StreamBucket>(
        new StreamBucket(seconds, rate, samplesPerPacket, &channels, autoRecovery, 1));
  }
  ChannelList channels;
};

// Worked example: 20 s at 1000 Hz is 20000 scans, plus one spare scan per second gives 20020
// scans; times 2 channels that is 40040 samples, plus two packets of 100 gives 40240.
TEST_F(StreamBucketTest, CapacityIsBufferSecondsOfScansWithASpareScanPerSecondAndTwoPackets) {
  std::unique_ptr<StreamBucket> bucket = Make(2, true, 20, 1000.0, 100);
  EXPECT_EQ(40240u, StreamBucket::CapacityFor(20, 1000.0, 2, 100));
  EXPECT_EQ(40240u, bucket->GetNumWritable());
  EXPECT_EQ(0u, bucket->GetNumReadable());
}

TEST_F(StreamBucketTest, ARingTooLargeForMemoryIsOutOfMemory) {
  channels = Channels(64);
  // 4e9 seconds at 1e12 Hz over 64 channels is far beyond any allocation, so the constructor
  // throws 1260 before any sample is added.
  EXPECT_EQ(1260, ThrownCode([&] { StreamBucket bucket(4000000000u, 1e12, 512, &channels, true, 1); }));
}

TEST_F(StreamBucketTest, MinimalSleepOfAWaitingReadIsReadAtConstructionAndZeroMeans400) {
  // The configuration store is process-wide, so each Update is seen by the next bucket that is
  // constructed; the test ends with the value at 0, which maps to 400.
  auto store = LibraryConfigurations::GetInstance();
  ASSERT_TRUE(store->Update("ZEL_STREAM_MINIMAL_US_PER_READ", 1234));
  EXPECT_EQ(1234u, Make(1)->GetMinimalUsPerRead());
  ASSERT_TRUE(store->Update("ZEL_STREAM_MINIMAL_US_PER_READ", 0));
  EXPECT_EQ(400u, Make(1)->GetMinimalUsPerRead());
}

// One AddSamples call: its samples, the skipped-scan count and the packet status.
struct Packet {
  std::vector<double> values;
  int skippedScans;
  int status;
};

struct ExpansionCase {
  const char* name;
  unsigned numChannels;
  bool autoRecovery;
  std::vector<Packet> packets;
  std::vector<double> expected;
};

class DummyExpansion : public StreamBucketTest, public ::testing::WithParamInterface<ExpansionCase> {};

// Every packet is added with a device backlog of 0, in order, so a dummy scan split across packets
// must be completed from the bucket's own state.
TEST_P(DummyExpansion, KeepsOneScanPerScanPeriod) {
  const ExpansionCase& c = GetParam();
  std::unique_ptr<StreamBucket> bucket = Make(c.numChannels, c.autoRecovery);
  for (const Packet& packet : c.packets) {
    bucket->AddSamples(static_cast<unsigned>(packet.values.size()), packet.values.data(), 0, packet.skippedScans,
                       packet.status);
  }
  EXPECT_EQ(c.expected, Drain(*bucket));
}

std::vector<double> Repeat(double value, size_t count) {
  return std::vector<double>(count, value);
}

std::vector<double> Join(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The rule these cases pin down: with auto-recovery on, the first dummy scan after status 2941
// becomes skippedScans + 1 scans of D. For example, 4 channels with 3 skipped give 16 D; skipped
// scans without a dummy scan, status 2944, or auto-recovery off store the samples unchanged.
INSTANTIATE_TEST_SUITE_P(
    StreamBucket, DummyExpansion,
    ::testing::Values(
        // The dummy scan and the three skipped scans: 4 scans of 4 channels.
        ExpansionCase{"ThreeSkippedOfFourChannels",
                      4,
                      true,
                      {{{1, 2, 3, 4, D, D, D, D, 5, 6, 7, 8}, 3, 2941}},
                      Join({{1, 2, 3, 4}, Repeat(D, 16), {5, 6, 7, 8}})},
        ExpansionCase{"SplitOneAndThreeAcrossTwoPackets",
                      4,
                      true,
                      {{{1, 2, 3, 4, D}, 2, 2941}, {{D, D, D, 5, 6, 7, 8}, 0, 0}},
                      Join({{1, 2, 3, 4}, Repeat(D, 12), {5, 6, 7, 8}})},
        // Unconverted dummy words count too in the remainder.
        ExpansionCase{"RemainderOfRawDummyWords",
                      3,
                      true,
                      {{{1, 2, 3, D, D}, 1, 2941}, {{65535, 4, 5, 6}, 0, 0}},
                      Join({{1, 2, 3}, Repeat(D, 6), {4, 5, 6}})},
        ExpansionCase{"SplitAcrossThreePackets",
                      4,
                      true,
                      {{{1, 2, 3, 4, D}, 1, 2941}, {{D, D}, 0, 0}, {{D, 5, 6, 7, 8}, 0, 0}},
                      Join({{1, 2, 3, 4}, Repeat(D, 8), {5, 6, 7, 8}})},
        ExpansionCase{"AutoRecoveryOffStoresTheDummyScan",
                      4,
                      false,
                      {{{1, 2, 3, 4, D, D, D, D}, 3, 2941}},
                      {1, 2, 3, 4, D, D, D, D}},
        ExpansionCase{"SkippedScansWithoutADummyScanOnlyWarn", 2, true, {{{1, 2, 3, 4}, 5, 2941}}, {1, 2, 3, 4}},
        // Burst fillers are the watchdog's to drop; nothing is expanded.
        ExpansionCase{"NoExpansionWhenTheBurstCompleted", 2, true, {{{1, 2, D, D}, 3, 2944}}, {1, 2, D, D}},
        // A dummy scan with odd samples inside one packet only warns.
        ExpansionCase{"DummyScanWithAnOddSampleStillExpands",
                      2,
                      true,
                      {{{1, 2, D, 7, 3, 4}, 1, 2941}},
                      Join({{1, 2}, Repeat(D, 4), {3, 4}})},
        ExpansionCase{
            "OnlyTheFirstDummyScanExpands", 2, true, {{{D, D, D, D}, 1, 2941}}, Join({Repeat(D, 4), {D, D}})}),
    [](const ::testing::TestParamInfo<ExpansionCase>& info) { return std::string(info.param.name); });

// Two D of a four-channel dummy scan arrive first, so the next packet must start with two more;
// 12.5 in the remainder makes AddSamples throw 1221.
TEST_F(StreamBucketTest, ABrokenRemainderOfADummyScanStopsTheStream) {
  std::unique_ptr<StreamBucket> bucket = Make(4);
  const double first[] = {1, 2, 3, 4, D, D};
  bucket->AddSamples(6, first, 0, 2, 2941);
  const double second[] = {D, 12.5, 5, 6};
  EXPECT_EQ(1221, ThrownCode([&] { bucket->AddSamples(4, second, 0, 0, 0); }));
}

TEST_F(StreamBucketTest, AFullRingStopsWith1301AndKeepsWhatFitted) {
  // Zero seconds leaves only the two packets, so the capacity is 2 × 2 = 4 samples.
  std::unique_ptr<StreamBucket> bucket = Make(1, true, 0, 0.0, 2);  // 4 samples
  ASSERT_EQ(4u, bucket->GetNumWritable());
  const double values[] = {1, 2, 3, 4, 5, 6};
  // Six samples into room for four: the first four are kept and readable, and the status becomes
  // 1301.
  EXPECT_EQ(1301, ThrownCode([&] { bucket->AddSamples(6, values, 0, 0, 0); }));
  EXPECT_EQ(1301, bucket->GetStreamStatus());
  EXPECT_EQ(4u, bucket->GetNumReadable());

  // Placeholder scans need room for all of them, or none goes in.
  std::unique_ptr<StreamBucket> small = Make(2, true, 0, 0.0, 2);
  const double dummy[] = {D, D};
  // One dummy scan with 5 skipped scans needs 6 scans × 2 channels = 12 samples, more than the
  // ring's 4, so nothing is stored.
  EXPECT_EQ(1301, ThrownCode([&] { small->AddSamples(2, dummy, 0, 5, 2941); }));
  EXPECT_EQ(0u, small->GetNumReadable());
}

TEST_F(StreamBucketTest, AllOrNoneRefusesTooFewScansAndLaterReturnsTheSameScans) {
  std::unique_ptr<StreamBucket> bucket = Make(2);
  const double first[] = {1, 2, 3, 4};
  // A device backlog of 9 here; the successful read below reports 3, the value from the latest
  // AddSamples.
  bucket->AddSamples(4, first, 9, 0, 0);
  std::vector<double> data(6, 0.0);
  ReadOutputs out;
  // Only 2 scans are buffered against 3 asked, so the read returns 1309, leaves data untouched and
  // consumes nothing.
  EXPECT_EQ(1309, bucket->AccessDataAllOrNone(3, data.data(), &out.deviceBacklog, &out.status, &out.hostBacklog));
  EXPECT_EQ(std::vector<double>(6, 0.0), data);
  EXPECT_EQ(4u, bucket->GetNumReadable());

  const double second[] = {5, 6, 7, 8};
  bucket->AddSamples(4, second, 3, 0, 0);
  EXPECT_EQ(0, bucket->AccessDataAllOrNone(3, data.data(), &out.deviceBacklog, &out.status, &out.hostBacklog));
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}), data);
  EXPECT_EQ(3, out.deviceBacklog);
  EXPECT_EQ(0, out.status);
  // Host backlog counts whole scans: 8 samples minus 6 read leave 2 samples, that is 1 scan of 2
  // channels.
  EXPECT_EQ(1, out.hostBacklog);
}

TEST_F(StreamBucketTest, NoWaitReadCopiesOnlyWholeScansThatFit) {
  std::unique_ptr<StreamBucket> bucket = Make(3);
  const double values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // 3 scans and a third
  bucket->AddSamples(10, values, 0, 0, 0);
  std::vector<double> data(10, 0.0);
  unsigned returned = 99;
  ReadOutputs out;
  // Room for 2 samples is less than one 3-channel scan, so nothing is copied, and the host backlog
  // reports all 3 whole scans.
  EXPECT_EQ(0, bucket->AccessDataAvailable(2, data.data(), &returned, &out.deviceBacklog, &out.status,
                                           &out.hostBacklog));
  EXPECT_EQ(0u, returned);
  EXPECT_EQ(3, out.hostBacklog);

  EXPECT_EQ(0, bucket->AccessDataAvailable(8, data.data(), &returned, &out.deviceBacklog, &out.status,
                                           &out.hostBacklog));
  EXPECT_EQ(6u, returned);
  EXPECT_EQ(1, out.hostBacklog);
  // Room for 10 but only one whole scan is left; the tenth sample stays buffered as a partial
  // scan, so data's last element keeps its 0.
  EXPECT_EQ(0, bucket->AccessDataAvailable(10, data.data() + 6, &returned, &out.deviceBacklog, &out.status,
                                           &out.hostBacklog));
  EXPECT_EQ(3u, returned);
  EXPECT_EQ(0, out.hostBacklog);
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}), data);
  EXPECT_EQ(1u, bucket->GetNumReadable());
}

TEST_F(StreamBucketTest, AStatusIsReportedOnceAndAutoRecoveryEndedIsNoError) {
  std::unique_ptr<StreamBucket> bucket = Make(2);
  const double values[] = {1, 2, 3, 4};
  bucket->AddSamples(2, values, 0, 0, 2941);
  // A later 0 status does not overwrite the pending 2941.
  bucket->AddSamples(2, values + 2, 0, 0, 0);  // a later 0 keeps the status
  EXPECT_EQ(2941, bucket->GetStreamStatus());
  std::vector<double> data(2);
  ReadOutputs out;
  EXPECT_EQ(0, bucket->WaitAndAccessData(1000, 1, data.data(), &out.deviceBacklog, &out.status, &out.hostBacklog,
                                         nullptr));
  // The read reports 2941 and returns 0, since auto-recovery ending is not an error; the bucket's
  // status then clears, so the next read reports 0.
  EXPECT_EQ(2941, out.status);
  EXPECT_EQ(0, bucket->GetStreamStatus());
  EXPECT_EQ(0, bucket->WaitAndAccessData(1000, 1, data.data(), &out.deviceBacklog, &out.status, &out.hostBacklog,
                                         nullptr));
  EXPECT_EQ(0, out.status);

  // As with AddSamples, setting 0 keeps a pending status; only ClearStreamStatus resets it.
  bucket->SetStreamStatus(2940);
  bucket->SetStreamStatus(0);
  EXPECT_EQ(2940, bucket->GetStreamStatus());
  bucket->ClearStreamStatus();
  EXPECT_EQ(0, bucket->GetStreamStatus());
}

enum class Mode { Wait, AllOrNone, Available };

// One read of `numScans` scans in the given mode; returns its result code, or
// the code it threw.
int Read(StreamBucket& bucket, Mode mode, unsigned numScans, std::vector<double>& data, ReadOutputs& out,
         unsigned timeoutMs = 1000) {
  // The buffer holds numScans whole scans of zeros; for the no-wait mode it is trimmed to the
  // number of samples actually returned.
  data.assign(numScans * bucket.GetChannelList()->numChannels, 0.0);
  unsigned returned = 0;
  int result = 0;
  const int thrown = ThrownCode([&] {
    switch (mode) {
      case Mode::Wait:
        result = bucket.WaitAndAccessData(timeoutMs, numScans, data.data(), &out.deviceBacklog, &out.status,
                                          &out.hostBacklog, nullptr);
        break;
      case Mode::AllOrNone:
        result =
            bucket.AccessDataAllOrNone(numScans, data.data(), &out.deviceBacklog, &out.status, &out.hostBacklog);
        break;
      case Mode::Available:
        result = bucket.AccessDataAvailable(static_cast<unsigned>(data.size()), data.data(), &returned,
                                            &out.deviceBacklog, &out.status, &out.hostBacklog);
        data.resize(returned);
        break;
    }
  });
  // ThrownCode yields 0 when nothing was thrown, so a thrown code takes precedence over the
  // returned one.
  return thrown != 0 ? thrown : result;
}

class EveryReadMode : public StreamBucketTest, public ::testing::WithParamInterface<Mode> {};

// The read that finds the last scans of a burst returns them normally; only
// the next read, finding the burst drained, reports 2944.
TEST_P(EveryReadMode, BurstLastScansThenDrained) {
  std::unique_ptr<StreamBucket> bucket = Make(2);
  const double values[] = {1, 2, 3, 4, 5, 6};
  // Three scans of 2 channels, in the packet that says the burst is complete.
  bucket->AddSamples(6, values, 0, 0, 2944);
  EXPECT_FALSE(bucket->IsBurstCompleteAndDrained());

  std::vector<double> data;
  ReadOutputs out;
  EXPECT_EQ(0, Read(*bucket, GetParam(), 5, data, out));
  EXPECT_EQ(0, out.status);
  EXPECT_EQ(0, out.hostBacklog);
  if (GetParam() == Mode::Available) {
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}), data);
  } else {
    // The waiting and all-or-none reads fill the 2 missing scans of the 5 requested with D; the
    // no-wait read returns only the 6 real samples.
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6, D, D, D, D}), data);
  }
  EXPECT_TRUE(bucket->IsBurstCompleteAndDrained());

  EXPECT_EQ(0, Read(*bucket, GetParam(), 5, data, out));
  EXPECT_EQ(2944, out.status);
  EXPECT_EQ(0, out.hostBacklog);
  EXPECT_EQ(GetParam() == Mode::Available ? std::vector<double>{} : Repeat(D, 10), data);
  // Reading does not clear 2944, unlike 2941 in the status test above.
  EXPECT_EQ(2944, bucket->GetStreamStatus());  // a completed burst is never reset
}

// The first error is the reason; neither a later error nor more samples
// (a packet already in flight) hide it from any reader.
TEST_P(EveryReadMode, TheFirstAlertWinsAndEveryReadReportsIt) {
  std::unique_ptr<StreamBucket> bucket = Make(2);
  const double values[] = {1, 2, 3, 4, 5, 6};
  bucket->AddSamples(6, values, 0, 0, 0);
  // Only the first alert is kept: 1303 does not replace 1263, and the samples added afterwards do
  // not clear it.
  bucket->AlertOfError(1263);
  bucket->AlertOfError(1303);
  bucket->AddSamples(6, values, 0, 0, 0);
  EXPECT_TRUE(bucket->IsAlerted());
  EXPECT_EQ(1263, bucket->GetAlertCode());

  std::vector<double> data;
  ReadOutputs out;
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(1263, Read(*bucket, GetParam(), 2, data, out)) << attempt;
  }
  // Asking for more than will ever come gets the reason too, not a time-out
  // or "not enough scans".
  EXPECT_EQ(1263, Read(*bucket, GetParam(), 100, data, out, 1));
}

INSTANTIATE_TEST_SUITE_P(StreamBucket, EveryReadMode,
                         ::testing::Values(Mode::Wait, Mode::AllOrNone, Mode::Available),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           switch (info.param) {
                             case Mode::Wait:
                               return std::string("Wait");
                             case Mode::AllOrNone:
                               return std::string("AllOrNone");
                             default:
                               return std::string("Available");
                           }
                         });

TEST_F(StreamBucketTest, AWaitingReadTimesOutWith1306) {
  std::unique_ptr<StreamBucket> bucket = Make(2);
  std::vector<double> data;
  ReadOutputs out;
  // The bucket is empty, so a 20 ms wait for one scan runs out and returns 1306.
  EXPECT_EQ(1306, Read(*bucket, Mode::Wait, 1, data, out, 20));
}

// A long read time-out must not hold up a reader whose stream was stopped
// or died meanwhile: both end the wait at once.
TEST_F(StreamBucketTest, AWaitingReadEndsAtOnceOnCancelOrAlert) {
  struct Ending {
    const char* name;
    int expected;
  };
  for (const Ending& ending : {Ending{"cancel", 1303}, Ending{"alert", 1264}}) {
    SCOPED_TRACE(ending.name);
    std::unique_ptr<StreamBucket> bucket = Make(2);
    std::atomic<bool> cancel(false);
    std::atomic<bool> waiting(false);
    auto reader = std::async(std::launch::async, [&] {
      std::vector<double> data(20);
      ReadOutputs out;
      // waiting is set just before the call, so the cancel or alert may land before the wait has
      // begun; the expected code must come back either way.
      waiting = true;
      return ThrownCode([&] {
        bucket->WaitAndAccessData(20000, 10, data.data(), &out.deviceBacklog, &out.status, &out.hostBacklog,
                                  &cancel);
      });
    });
    while (!waiting) {
      std::this_thread::yield();
    }
    if (ending.expected == 1303) {
      cancel = true;
    } else {
      bucket->AlertOfError(ending.expected);
    }
    // Five seconds is far under the reader's 20 s time-out, so finishing within it shows the wait
    // ended because of the cancel or alert.
    const bool ended = reader.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    // Setting cancel again makes reader.get() return soon even if the check above failed.
    cancel = true;  // ends the reader in any case before the bucket goes
    EXPECT_EQ(ending.expected, reader.get());
  }
}

// A producer and a reader move 10M samples through a small ring: every
// value arrives once and in order, and the completed burst is reported only
// after the last sample was read (the status is never ahead of the data).
TEST_F(StreamBucketTest, ProducerAndReaderThreadsMoveTenMillionSamplesInOrder) {
  constexpr unsigned numChannels = 4;
  constexpr uint64_t total = 10000000;
  constexpr unsigned packetSamples = 500;
  constexpr unsigned scansPerRead = 128;
  // The capacity is (10000 + 1) scans × 4 channels + 2 × 500 = 41004 samples, so the producer must
  // wait on the reader many times over the 10M samples.
  std::unique_ptr<StreamBucket> bucket = Make(numChannels, true, 1, 10000.0, packetSamples);
  std::atomic<bool> readerDone(false);

  std::thread producer([&] {
    std::vector<double> packet(packetSamples);
    uint64_t next = 0;
    while (next < total) {
      // Waits until a whole packet fits, since adding to a full ring stops the stream with 1301.
      // readerDone lets the producer stop if the reader has quit early.
      while (bucket->GetNumWritable() < packetSamples) {
        if (readerDone) {
          return;
        }
        std::this_thread::yield();
      }
      for (double& value : packet) {
        value = static_cast<double>(next++);
      }
      // Only the last of the 20000 packets carries 2944.
      bucket->AddSamples(packetSamples, packet.data(), 0, 0, next == total ? 2944 : 0);
    }
  });

  uint64_t expected = 0;
  uint64_t mismatches = 0;
  int result = 0;
  std::vector<double> data(scansPerRead * numChannels);
  ReadOutputs out;
  for (;;) {
    result = ThrownCode([&] {
      bucket->WaitAndAccessData(10000, scansPerRead, data.data(), &out.deviceBacklog, &out.status,
                                &out.hostBacklog, nullptr);
    });
    // 2944 arrives only on the read after the one that drained the burst, so every real value has
    // been checked when the loop breaks.
    if (result != 0 || out.status == 2944) {
      break;
    }
    for (double value : data) {
      if (expected < total) {
        // Counts mismatches instead of asserting per value, so a fault cannot flood the output
        // with millions of failures.
        mismatches += value != static_cast<double>(expected);
        ++expected;
      } else {
        // 10M samples are not a multiple of 128 × 4 = 512, so the read that drains the burst is
        // padded with D, which must be exact.
        mismatches += value != D;
      }
    }
  }
  readerDone = true;
  producer.join();
  EXPECT_EQ(0, result);
  EXPECT_EQ(total, expected);
  EXPECT_EQ(0u, mismatches);
}

}  // namespace
