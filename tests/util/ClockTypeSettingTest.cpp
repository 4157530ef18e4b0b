#include <gtest/gtest.h>

#include "include/ZelmarkDaq.h"
#include "os_indep/util/IntervalManager.h"

// The setting reaches the interval manager through the store's callback; a
// rejected value stays stored but does not change the clock of new intervals.
TEST(IntervalManager, ClockTypeSettingOfTheConfigurationStore) {
  ASSERT_EQ(ZEL_WriteLibraryConfigS(ZEL_INTERVAL_CLOCK_TYPE, 2), 0);
  EXPECT_EQ(IntervalManager::GetIntervalClockType(), IntervalManager::CLOCK_SYSTEM);
  EXPECT_EQ(ZEL_WriteLibraryConfigS(ZEL_INTERVAL_CLOCK_TYPE, 3), ZELE_INVALID_VALUE);
  EXPECT_EQ(IntervalManager::GetIntervalClockType(), IntervalManager::CLOCK_SYSTEM);

  // New intervals still run on an accepted clock.
  ASSERT_EQ(ZEL_StartInterval(20, 1000), 0);
  int skipped = -1;
  EXPECT_EQ(ZEL_WaitForNextInterval(20, &skipped), 0);
  EXPECT_EQ(ZEL_CleanInterval(20), 0);

  ASSERT_EQ(ZEL_WriteLibraryConfigS(ZEL_INTERVAL_CLOCK_TYPE, 1), 0);
  EXPECT_EQ(IntervalManager::GetIntervalClockType(), IntervalManager::CLOCK_STEADY);
}
