#include <gtest/gtest.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <future>

#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/stream/StreamSleeper.h"
#include "support/ThrownCode.h"

using zel::test::ThrownCode;

namespace {

const boost::posix_time::ptime T0(boost::gregorian::date(2026, 3, 1), boost::posix_time::seconds(10));
constexpr int64_t NO_SLEEP = -1;

// A sleeper on a clock in test mode: the time is set by the test and every
// pause asked for is recorded instead of slept.
class StreamSleeperTest : public ::testing::Test {
 protected:
  // 10 ms per packet of 100 words, 2 words per scan.
  StreamSleeperTest() : sleeper(10.0, 1, 100, 2, "device") {
    sleeper.GetChronos().SetTestMode(true);
    At(0);
  }
  void At(int64_t microseconds) {
    sleeper.GetChronos().SetNextTime(T0 + boost::posix_time::microseconds(microseconds));
  }
  // The pause of one VariableSleep, or NO_SLEEP.
  int64_t PauseOf() {
    sleeper.GetChronos().Sleep(NO_SLEEP, nullptr);
    sleeper.VariableSleep(nullptr);
    return sleeper.GetChronos().GetLastSleepTime();
  }
  StreamSleeper sleeper;
};

TEST_F(StreamSleeperTest, FieldsComeFromTheArgumentsAndTheSleepFactorSetting) {
  EXPECT_TRUE(sleeper.IsInitialized());
  EXPECT_DOUBLE_EQ(10.0, sleeper.GetExpectedMsPerPacket());
  EXPECT_EQ(100u, sleeper.GetPacketSizeWords());
  EXPECT_DOUBLE_EQ(LibraryConfigurations::DEFAULT_STREAM_SLEEP_FACTOR, sleeper.GetSleepFactor());
  sleeper.UpdateScansBacklog(7);
  EXPECT_EQ(14, sleeper.GetScansBacklog());

  StreamSleeper doubled(2.5, 2, 64, 1, "bytesQueueProducer");
  EXPECT_DOUBLE_EQ(5.0, doubled.GetExpectedMsPerPacket());
  EXPECT_EQ(128u, doubled.GetPacketSizeWords());

  auto store = LibraryConfigurations::GetInstance();
  ASSERT_TRUE(store->Update("ZEL_STREAM_SLEEP_FACTOR", 1.5));
  EXPECT_DOUBLE_EQ(1.5, StreamSleeper(1.0, 1, 1, 1, "device").GetSleepFactor());
  ASSERT_TRUE(store->Update("ZEL_STREAM_SLEEP_FACTOR", LibraryConfigurations::DEFAULT_STREAM_SLEEP_FACTOR));
}

TEST_F(StreamSleeperTest, AnUninitializedSleeperRefusesToPace) {
  StreamSleeper unset;
  EXPECT_FALSE(unset.IsInitialized());
  EXPECT_EQ(1221, ThrownCode([&] { unset.VariableSleep(nullptr); }));
}

TEST_F(StreamSleeperTest, TheFirstCallOnlyMarksTheStart) {
  EXPECT_EQ(NO_SLEEP, PauseOf());
  At(2000);
  EXPECT_EQ(8000, PauseOf());
}

struct PauseCase {
  const char* why;
  int backlogScans;
  int64_t elapsedUs;
  int64_t pauseUs;
};

// 10 ms packets of 100 words, 2 words a scan, factor 1.0005:
// pause = int(10 x min((100 - 2 x backlog - 2) / 100, time left share) x 1.0005) ms.
TEST_F(StreamSleeperTest, VariableSleepPausesForTheShareOfThePacketStillMissing) {
  const PauseCase cases[] = {
      {"time left limits: 0.8 of 10 ms", 0, 2000, 8000},
      {"under 1 ms the data alone counts: 0.98", 0, 500, 9000},
      {"data limits: 38 words missing", 30, 500, 3000},
      {"time left 0.2 limits", 30, 8000, 2000},
      {"half a millisecond left rounds to no pause", 0, 9500, NO_SLEEP},
      {"the packet time has run out", 0, 10000, NO_SLEEP},
      {"long past the packet time", 0, 12000, NO_SLEEP},
      {"a full packet is waiting", 50, 500, NO_SLEEP},
      {"only the last scan is missing", 49, 500, NO_SLEEP},
      {"a pause of 1 ms is not slept", 40, 500, NO_SLEEP},
  };
  for (const PauseCase& c : cases) {
    At(0);
    sleeper.MarkStartTime();
    sleeper.UpdateScansBacklog(c.backlogScans);
    At(c.elapsedUs);
    EXPECT_EQ(c.pauseUs, PauseOf()) << c.why;
  }
}

// A pause advances the mark by its length, so the next call measures from
// the end of the pause, whether it was slept or too short to sleep.
TEST_F(StreamSleeperTest, ThePauseAdvancesTheStartMark) {
  sleeper.MarkStartTime();
  sleeper.UpdateScansBacklog(40);
  At(500);
  EXPECT_EQ(NO_SLEEP, PauseOf());  // 1 ms, not slept; mark at 1500
  sleeper.UpdateScansBacklog(0);
  At(2000);
  EXPECT_EQ(9000, PauseOf());  // 0.5 ms elapsed: 0.98 of the packet, not 0.85
  At(11000 + 1500);
  EXPECT_EQ(8000, PauseOf());  // mark at 2000 + 9000
}

TEST_F(StreamSleeperTest, ClearForgetsTheMarks) {
  sleeper.MarkStartTime();
  sleeper.Clear();
  At(2000);
  EXPECT_EQ(NO_SLEEP, PauseOf());
}

TEST_F(StreamSleeperTest, IdleAndCallbackSleepsScaleWithThePacketTime) {
  struct Case {
    double msPerPacket;
    int64_t idleUs;
    int64_t callbackUs;
  };
  const Case cases[] = {
      {10.0, 1000, 1040},   // log10(10.984118) = 1.0408
      {250.0, 2000, 2399},  // log10(250.984118) = 2.3997
      {0.015882, 1000, 1},  // log10(1) = 0, at least 1 us
  };
  for (const Case& c : cases) {
    StreamSleeper paced(c.msPerPacket, 1, 100, 1, "device");
    paced.GetChronos().SetTestMode(true);
    paced.IdleSleep(nullptr);
    EXPECT_EQ(c.idleUs, paced.GetChronos().GetLastSleepTime()) << c.msPerPacket;
    paced.CallbackSleep(nullptr);
    EXPECT_EQ(c.callbackUs, paced.GetChronos().GetLastSleepTime()) << c.msPerPacket;
  }
}

TEST_F(StreamSleeperTest, CopiesShareTheClockAndKeepTheState) {
  sleeper.UpdateScansBacklog(3);
  sleeper.MarkStartTime();
  StreamSleeper copy(sleeper);
  EXPECT_EQ(&sleeper.GetChronos(), &copy.GetChronos());
  EXPECT_EQ(6, copy.GetScansBacklog());
  EXPECT_STREQ("device", copy.GetName());
  StreamSleeper assigned;
  assigned = sleeper;
  EXPECT_TRUE(assigned.IsInitialized());
  At(2000);
  assigned.UpdateScansBacklog(0);
  sleeper.GetChronos().Sleep(NO_SLEEP, nullptr);
  assigned.VariableSleep(nullptr);
  EXPECT_EQ(8000, sleeper.GetChronos().GetLastSleepTime());
}

// A stop must not wait for a long pause: a 100 s idle sleep and a long
// variable pause both end as soon as the flag is set.
TEST(StreamSleeper, AStopEndsAnySleepAtOnce) {
  StreamSleeper slow(10000000.0, 1, 100, 1, "device");
  struct Sleep {
    const char* name;
    void (*run)(StreamSleeper&, const std::atomic<bool>*);
  };
  const Sleep sleeps[] = {
      {"idle", [](StreamSleeper& s, const std::atomic<bool>* stop) { s.IdleSleep(stop); }},
      {"variable",
       [](StreamSleeper& s, const std::atomic<bool>* stop) {
         s.MarkStartTime();
         s.VariableSleep(stop);
       }},
  };
  for (const Sleep& sleep : sleeps) {
    std::atomic<bool> stop(false);
    std::atomic<bool> started(false);
    auto sleeping = std::async(std::launch::async, [&] {
      started = true;
      sleep.run(slow, &stop);
    });
    while (!started) {
      std::this_thread::yield();
    }
    stop = true;
    EXPECT_EQ(std::future_status::ready, sleeping.wait_for(std::chrono::seconds(5))) << sleep.name;
  }
}

}  // namespace
