/*
 * Tests the interval timer reached through the ZEL_ C functions and the IntervalManager class. A
 * handle keeps a grid of deadlines at its start time plus whole periods, and a wait sleeps to the
 * next deadline and reports how many deadlines passed unwaited. Separate cases cover restarting, a
 * period of zero, unknown handles and bad arguments. All timing is read from ZEL_GetHostTick, and
 * the last test ties that tick to the monotonic clock in microseconds. Each case uses its own
 * handle numbers, and started handles are cleaned at the end. The clock type is global state, so
 * the clock test sets it back to steady before it goes on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "include/ZelmarkDaq.h"
#include "os_indep/util/Chronos.h"
#include "os_indep/util/IntervalManager.h"
#include "support/ThrownCode.h"

// Timing bounds: a wait must never return before its deadline (exact, the
// tick and the intervals share the monotonic clock); how late it may return
// is bounded loosely enough for a loaded two-core machine.
namespace {

// 80 ms in microseconds. It is the allowance for a late wake-up, and also the loose upper bound
// for the zero-period loop's elapsed time and for the tiny-period skip count.
const long long kLateSlackUs = 80000;

// A tick at or before now returns at once without sleeping.
void SleepUntilTick(long long tick) {
  const long long now = ZEL_GetHostTick();
  if (tick > now) {
    std::this_thread::sleep_for(std::chrono::microseconds(tick - now));
  }
}

// Runs call(handle) and returns the code ThrownCode reports for it. This lets functions that throw
// an int be compared with EXPECT_EQ, the same way as the C functions' return codes.
int CodeOf(void (*call)(int), int handle) {
  return zel::test::ThrownCode([&]() { call(handle); });
}

}  // namespace

// A 100 ms period: the first deadline lies between the tick read before the start call and the
// tick read after it, each plus 100 ms.
TEST(IntervalManager, DeadlinesStayOnTheGridAndLateCallsCountSkipped) {
  const long long beforeStart = ZEL_GetHostTick();
  ASSERT_EQ(ZEL_StartInterval(1, 100000), 0);
  const long long afterStart = ZEL_GetHostTick();

  int skipped = -1;
  ASSERT_EQ(ZEL_WaitForNextInterval(1, &skipped), 0);
  long long woke = ZEL_GetHostTick();
  EXPECT_EQ(skipped, 0);
  // The wait must never be early: the start happened after beforeStart was read, so the deadline
  // is at least beforeStart + 100000.
  EXPECT_GE(woke, beforeStart + 100000);
  EXPECT_LT(woke, afterStart + 100000 + kLateSlackUs);

  // Work that overruns into the fifth period: start + 200, 300 and 400 ms
  // have passed when the next wait is called at about start + 450 ms.
  SleepUntilTick(afterStart + 450000);
  ASSERT_EQ(ZEL_WaitForNextInterval(1, &skipped), 0);
  woke = ZEL_GetHostTick();
  // The deadlines at 200, 300 and 400 ms passed with no wait, so 3 are skipped. The wait then goes
  // to 500 ms rather than to now plus one period, because the grid keeps its phase.
  EXPECT_EQ(skipped, 3);
  EXPECT_GE(woke, beforeStart + 500000);
  EXPECT_LT(woke, afterStart + 500000 + kLateSlackUs);

  EXPECT_EQ(ZEL_CleanInterval(1), 0);
}

// Restarts after 250 ms on the old grid. If the old grid were kept, the 100 and 200 ms deadlines
// would count as skipped. The test instead expects 0 skipped and a wake no earlier than
// beforeRestart + 100 ms.
TEST(IntervalManager, RestartingAHandleRestartsItsGridFromNow) {
  ASSERT_EQ(ZEL_StartInterval(2, 100000), 0);
  SleepUntilTick(ZEL_GetHostTick() + 250000);
  const long long beforeRestart = ZEL_GetHostTick();
  ASSERT_EQ(ZEL_StartInterval(2, 100000), 0);
  int skipped = -1;
  ASSERT_EQ(ZEL_WaitForNextInterval(2, &skipped), 0);
  EXPECT_EQ(skipped, 0);
  EXPECT_GE(ZEL_GetHostTick(), beforeRestart + 100000);
  EXPECT_EQ(ZEL_CleanInterval(2), 0);
}

// With period 0, a hundred waits each return at once with nothing skipped, and together they take
// less than kLateSlackUs.
TEST(IntervalManager, PeriodZeroReturnsAtOnce) {
  ASSERT_EQ(ZEL_StartInterval(3, 0), 0);
  const long long start = ZEL_GetHostTick();
  for (int i = 0; i < 100; ++i) {
    int skipped = -1;
    ASSERT_EQ(ZEL_WaitForNextInterval(3, &skipped), 0);
    ASSERT_EQ(skipped, 0);
  }
  EXPECT_LT(ZEL_GetHostTick() - start, kLateSlackUs);
  EXPECT_EQ(ZEL_CleanInterval(3), 0);
}

TEST(IntervalManager, UnknownHandlesAndBadArguments) {
  int skipped = 7;
  EXPECT_EQ(ZEL_WaitForNextInterval(4242, &skipped), ZELE_INVALID_INTERVAL_HANDLE);
  // A failed wait leaves *skipped as it was.
  EXPECT_EQ(skipped, 7);
  EXPECT_EQ(ZEL_CleanInterval(4242), ZELE_INVALID_INTERVAL_HANDLE);

  ASSERT_EQ(ZEL_StartInterval(5, 1000), 0);
  EXPECT_EQ(ZEL_WaitForNextInterval(5, nullptr), ZELE_NULL_POINTER);
  EXPECT_EQ(ZEL_CleanInterval(5), 0);
  // Cleaning removes the handle, so a second clean and a later wait both see an unknown handle.
  EXPECT_EQ(ZEL_CleanInterval(5), ZELE_INVALID_INTERVAL_HANDLE);
  EXPECT_EQ(ZEL_WaitForNextInterval(5, &skipped), ZELE_INVALID_INTERVAL_HANDLE);

  // A negative period is refused and leaves the table as it was.
  EXPECT_EQ(ZEL_StartInterval(6, -1), ZELE_INVALID_VALUE);
  EXPECT_EQ(ZEL_WaitForNextInterval(6, &skipped), ZELE_INVALID_INTERVAL_HANDLE);
  ASSERT_EQ(ZEL_StartInterval(6, 0), 0);
  // A refused restart of a live handle keeps its period-0 entry, so the next wait still returns 0
  // at once.
  EXPECT_EQ(ZEL_StartInterval(6, -100000), ZELE_INVALID_VALUE);
  EXPECT_EQ(ZEL_WaitForNextInterval(6, &skipped), 0);
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(ZEL_CleanInterval(6), 0);
}

// Of the values tried, ClockTypeChanged accepts only CLOCK_STEADY and CLOCK_SYSTEM. A refused
// value leaves the current type unchanged: steady at first, and system after the switch.
TEST(IntervalManager, ClockType) {
  for (long bad : {0L, 3L, -1L}) {
    EXPECT_EQ(CodeOf(IntervalManager::ClockTypeChanged, static_cast<int>(bad)), ZELE_INVALID_VALUE);
    EXPECT_EQ(IntervalManager::GetIntervalClockType(), IntervalManager::CLOCK_STEADY);
  }
  EXPECT_EQ(CodeOf(IntervalManager::ClockTypeChanged, IntervalManager::CLOCK_SYSTEM), 0);
  EXPECT_EQ(IntervalManager::GetIntervalClockType(), IntervalManager::CLOCK_SYSTEM);
  EXPECT_EQ(CodeOf(IntervalManager::ClockTypeChanged, 7), ZELE_INVALID_VALUE);
  EXPECT_EQ(IntervalManager::GetIntervalClockType(), IntervalManager::CLOCK_SYSTEM);
  // Sets the global type back to steady so that the tests that follow run on the monotonic clock.
  EXPECT_EQ(CodeOf(IntervalManager::ClockTypeChanged, IntervalManager::CLOCK_STEADY), 0);

  // A wall-clock interval keeps its grid like a monotonic one.
  const long long beforeStart = ZEL_GetHostTick();
  IntervalManager::StartInterval(8, 20000, IntervalManager::CLOCK_SYSTEM);
  // Two 20 ms waits: the host tick must have moved at least 40 ms, less 2 ms of tolerance.
  EXPECT_EQ(IntervalManager::WaitForNextInterval(8), 0);
  EXPECT_EQ(IntervalManager::WaitForNextInterval(8), 0);
  // Loose: the wall clock may be stepped by the system meanwhile.
  EXPECT_GE(ZEL_GetHostTick(), beforeStart + 40000 - 2000);
  IntervalManager::CleanInterval(8);
  // An unknown clock type given to StartInterval is thrown as an int.
  EXPECT_THROW(IntervalManager::StartInterval(9, 1000, 5), int);
}

// A 1 us period with a 20 ms pause lets about 20000 deadlines pass. The upper bound adds one
// deadline per microsecond of allowed lateness, which is kLateSlackUs more.
TEST(IntervalManager, TinyPeriodLongPauseDoesNotStepThroughEveryDeadline) {
  IntervalManager::StartInterval(10, 1);
  SleepUntilTick(ZEL_GetHostTick() + 20000);
  // In the class form, the wait returns the skipped count.
  const int skipped = IntervalManager::WaitForNextInterval(10);
  EXPECT_GE(skipped, 19000);
  EXPECT_LT(skipped, 20000 + kLateSlackUs);
  IntervalManager::CleanInterval(10);
}

// ZEL_GetHostTick32Bit splits one reading into its upper and lower 32-bit halves. Joined again,
// the value must lie between the two surrounding reads.
TEST(HostTick, SplitIntoHalvesOfTheSameValue) {
  for (int i = 0; i < 1000; ++i) {
    const long long before = ZEL_GetHostTick();
    int upper = 0;
    int lower = 0;
    ZEL_GetHostTick32Bit(&upper, &lower);
    const long long after = ZEL_GetHostTick();
    // The lower half goes through uint32_t, so a word with its top bit set is not sign-extended
    // over the upper half.
    const long long joined = static_cast<long long>((static_cast<uint64_t>(static_cast<uint32_t>(upper)) << 32) |
                                                    static_cast<uint32_t>(lower));
    ASSERT_GE(joined, before);
    ASSERT_LE(joined, after);
  }
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The host tick is CLOCK_MONOTONIC in microseconds. A reading taken first is not above the tick,
  // and is within kLateSlackUs of it.
  const long long microseconds = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  EXPECT_LE(microseconds, ZEL_GetHostTick());
  EXPECT_GT(microseconds + kLateSlackUs, ZEL_GetHostTick());
  // Null output pointers are accepted without a crash.
  ZEL_GetHostTick32Bit(nullptr, nullptr);  // tolerated
}
