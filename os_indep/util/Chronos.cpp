#include "os_indep/util/Chronos.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

int64_t MonotonicMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A slice cut short by a signal is resumed for the time it still had.
void SleepSlice(int64_t microseconds) {
  timespec request;
  request.tv_sec = static_cast<time_t>(microseconds / 1000000);
  request.tv_nsec = static_cast<long>((microseconds % 1000000) * 1000);
  timespec remaining;
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
    request = remaining;
  }
}

}  // namespace

Chronos::Chronos() : testMode(false), lastSleepTime(0), nextTime(boost::posix_time::not_a_date_time) {}

void Chronos::Sleep(int64_t microseconds, const std::atomic<bool>* stopFlag) {
  if (testMode.load()) {
    lastSleepTime.store(microseconds);
    return;
  }
  const int64_t start = MonotonicMicroseconds();
  // A stop is seen within an eighth of the sleep, never later than
  // MAX_SLICE_US: fine slices on long sleeps would wake a stream's threads
  // thousands of times a second for nothing.
  const int64_t slice = std::max(SLICE_US, std::min(microseconds / 8, MAX_SLICE_US));
  // Each slice is the smaller of a full slice and what is left, measured on
  // the clock, so oversleeping slices do not add up and the last one is short.
  for (;;) {
    if (stopFlag != nullptr && stopFlag->load()) {
      return;
    }
    const int64_t remaining = microseconds - (MonotonicMicroseconds() - start);
    if (remaining <= 0) {
      return;
    }
    SleepSlice(std::min(remaining, slice));
  }
}

void Chronos::SleepMS(int64_t milliseconds, const std::atomic<bool>* stopFlag) {
  Sleep(milliseconds * 1000, stopFlag);
}

void Chronos::SleepForMicroseconds(int64_t microseconds) {
  Sleep(microseconds, nullptr);
}

void Chronos::SleepForMilliseconds(int64_t milliseconds) {
  SleepForMicroseconds(milliseconds * 1000);
}

boost::posix_time::ptime Chronos::GetTime() {
  if (testMode.load()) {
    boost::mutex::scoped_lock guard(nextTimeLock);
    return nextTime;
  }
  return boost::posix_time::microsec_clock::universal_time();
}

void Chronos::SetTestMode(bool mode) {
  testMode.store(mode);
}

void Chronos::SetNextTime(const boost::posix_time::ptime& time) {
  boost::mutex::scoped_lock guard(nextTimeLock);
  nextTime = time;
}

int64_t Chronos::GetLastSleepTime() const {
  return lastSleepTime.load();
}
