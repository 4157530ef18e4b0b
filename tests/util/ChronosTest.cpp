/*
 * Checks Chronos timing against ZEL_GetHostTick, whose differences are compared directly with
 * microsecond requests. One test cuts a 10 s sleep short from another thread through an atomic
 * flag; one checks that real sleeps last at least the request and at most 50 ms more; one checks
 * that test mode records sleeps and reports a time that has been set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <thread>

#include "include/ZelmarkDaq.h"
#include "os_indep/util/Chronos.h"

TEST(Chronos, SleepIsCutShortByItsStopFlag) {
  Chronos chronos;
  std::atomic<bool> stop(false);
  std::atomic<long long> stopSetAt(0);
  std::thread stopper([&]() {
    // Let the sleeper start; if it has not, it returns at once on the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stopSetAt = ZEL_GetHostTick();
    stop = true;
  });
  const long long start = ZEL_GetHostTick();
  chronos.Sleep(10000000, &stop);  // 10 s unless stopped
  const long long end = ZEL_GetHostTick();
  stopper.join();
  // About one slice after the flag; the bound is loose for a loaded machine.
  EXPECT_LT(end - stopSetAt.load(), 50000);
  EXPECT_LT(end - start, 1000000);

  // A flag already set returns without sleeping.
  const long long again = ZEL_GetHostTick();
  // The flag is still set from the first sleep, so this call tests the already-stopped path.
  chronos.SleepMS(10000, &stop);
  EXPECT_LT(ZEL_GetHostTick() - again, 50000);
}

TEST(Chronos, SleepsAtLeastTheRequestedTime) {
  Chronos chronos;
  for (long long microseconds : {0LL, 150LL, 1000LL, 5300LL}) {
    const long long start = ZEL_GetHostTick();
    chronos.Sleep(microseconds, nullptr);
    const long long slept = ZEL_GetHostTick() - start;
    EXPECT_GE(slept, microseconds);
    EXPECT_LT(slept, microseconds + 50000);
  }
  const long long start = ZEL_GetHostTick();
  // A negative request must return within the same 50 ms bound.
  chronos.Sleep(-5, nullptr);
  EXPECT_LT(ZEL_GetHostTick() - start, 50000);
}

TEST(Chronos, TestModeRecordsSleepsAndReturnsTheSetTime) {
  Chronos chronos;
  EXPECT_FALSE(chronos.GetTime().is_special());
  chronos.SetTestMode(true);
  EXPECT_TRUE(chronos.GetTime().is_not_a_date_time());

  const long long start = ZEL_GetHostTick();
  chronos.SleepForMilliseconds(60000);
  // The recorded value is in microseconds: 60000 ms is stored as 60000000.
  EXPECT_EQ(chronos.GetLastSleepTime(), 60000000);
  chronos.SleepForMicroseconds(1234);
  EXPECT_EQ(chronos.GetLastSleepTime(), 1234);
  // Both recorded sleeps, 60 s in total, ended within 1 s, so test mode does not really sleep.
  EXPECT_LT(ZEL_GetHostTick() - start, 1000000);

  const boost::posix_time::ptime fixed(boost::gregorian::date(2026, 1, 2),
                                       boost::posix_time::microseconds(123456));
  chronos.SetNextTime(fixed);
  EXPECT_EQ(chronos.GetTime(), fixed);

  chronos.SetTestMode(false);
  const boost::posix_time::ptime now = boost::posix_time::microsec_clock::universal_time();
  // Once test mode is off, the time follows UTC again, within 5 s.
  EXPECT_LT((chronos.GetTime() - now).total_seconds(), 5);
}
