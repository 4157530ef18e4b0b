#ifndef ZEL_OS_INDEP_UTIL_CHRONOS_H
#define ZEL_OS_INDEP_UTIL_CHRONOS_H

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>

// Sleeps that can be cut short and a clock that tests can set. The stream and
// coordination threads sleep through one of these so that a stop request
// never waits for a long sleep to run out.
class Chronos {
 public:
  Chronos();

  // Sleeps in slices (SLICE_US, longer for long sleeps, at most MAX_SLICE_US)
  // so that a set stopFlag ends the sleep within about one slice. A null
  // stopFlag sleeps the whole time. In test
  // mode every sleep only records its time (see GetLastSleepTime).
  void Sleep(int64_t microseconds, const std::atomic<bool>* stopFlag);
  void SleepMS(int64_t milliseconds, const std::atomic<bool>* stopFlag);

  // Without a stop flag.
  void SleepForMicroseconds(int64_t microseconds);
  void SleepForMilliseconds(int64_t milliseconds);

  // The current UTC date and time with microseconds, or in test mode the time
  // given to SetNextTime.
  boost::posix_time::ptime GetTime();

  void SetTestMode(bool testMode);
  void SetNextTime(const boost::posix_time::ptime& time);
  // The last sleep requested in test mode, in microseconds.
  int64_t GetLastSleepTime() const;

  static constexpr int64_t SLICE_US = 200;
  static constexpr int64_t MAX_SLICE_US = 10000;

 private:
  std::atomic<bool> testMode;
  std::atomic<int64_t> lastSleepTime;
  boost::mutex nextTimeLock;
  boost::posix_time::ptime nextTime;
};

#endif
