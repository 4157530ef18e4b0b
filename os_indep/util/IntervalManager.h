#ifndef ZEL_OS_INDEP_UTIL_INTERVALMANAGER_H
#define ZEL_OS_INDEP_UTIL_INTERVALMANAGER_H

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <map>

// Numbered interval timers chosen by the application. Each wait sleeps until
// the next point of the grid start + k * period, so a late caller never shifts
// later deadlines and learns how many it missed.
class IntervalManager {
 public:
  static constexpr int CLOCK_STEADY = 1;  // monotonic clock
  static constexpr int CLOCK_SYSTEM = 2;  // wall clock

  // Creates or replaces the interval of handle, starting now, on the clock
  // type of ZEL_INTERVAL_CLOCK_TYPE. A negative period is refused with
  // ZELE_INVALID_VALUE and leaves any interval of the handle as it was.
  static void StartInterval(int handle, int periodMicroseconds);
  static void StartInterval(int handle, int periodMicroseconds, int clockType);

  // Sleeps until the next deadline and returns how many deadlines had already
  // passed. ZELE_INVALID_INTERVAL_HANDLE for an unknown handle.
  static int WaitForNextInterval(int handle);

  // ZELE_INVALID_INTERVAL_HANDLE for an unknown handle.
  static void CleanInterval(int handle);

  // Change callback of ZEL_INTERVAL_CLOCK_TYPE: values other than 1 and 2
  // throw ZELE_INVALID_VALUE and leave the clock type of new intervals as it
  // was. Running intervals keep their clock.
  static void SetIntervalClockType(long clockType);
  static void ClockTypeChanged(int clockType);
  static int GetIntervalClockType();

 private:
  struct Interval {
    int64_t periodNs;
    int clockType;
    int64_t lastDeadlineNs;  // on the interval's own clock
  };

  static int ClockTypeForNewInterval();

  static boost::mutex intervalLock;
  static std::map<int, boost::shared_ptr<Interval>> intervals;
  static std::atomic<int> clockTypeForNew;
  static bool firstUse;
};

#endif
