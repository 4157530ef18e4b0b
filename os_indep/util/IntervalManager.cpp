#include "os_indep/util/IntervalManager.h"

#include <errno.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>

#include <chrono>
#include <climits>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/log/Logger.h"

boost::mutex IntervalManager::intervalLock;
std::map<int, boost::shared_ptr<IntervalManager::Interval>> IntervalManager::intervals;
std::atomic<int> IntervalManager::clockTypeForNew(IntervalManager::CLOCK_STEADY);
bool IntervalManager::firstUse = true;

namespace {

const int64_t kNsPerSecond = 1000000000;

bool IsValidClockType(long clockType) {
  return clockType == IntervalManager::CLOCK_STEADY || clockType == IntervalManager::CLOCK_SYSTEM;
}

clockid_t ClockIdOf(int clockType) {
  if (clockType == IntervalManager::CLOCK_STEADY) {
    return CLOCK_MONOTONIC;
  }
  if (clockType == IntervalManager::CLOCK_SYSTEM) {
    return CLOCK_REALTIME;
  }
  throw ZELE_INVALID_VALUE;
}

int64_t NowNs(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// Sleeps until the clock reaches deadlineNs. An absolute deadline makes a
// wake-up by a signal simply sleep again for what is left, and a wall clock
// that is set forward or back moves the wake-up with it.
void SleepUntil(clockid_t clock, int64_t deadlineNs) {
  timespec deadline;
  deadline.tv_sec = static_cast<time_t>(deadlineNs / kNsPerSecond);
  deadline.tv_nsec = static_cast<long>(deadlineNs % kNsPerSecond);
  // The kernel may defer a normal thread's wake-up by its timer slack (50 us
  // by default), which would make up most of the lateness; lift it for this
  // sleep only and give the caller's thread its own slack back.
  const int previousSlack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (previousSlack > 1) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  }
  int result;
  while ((result = clock_nanosleep(clock, TIMER_ABSTIME, &deadline, nullptr)) == EINTR) {
  }
  if (previousSlack > 1) {
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previousSlack), 0, 0, 0);
  }
  if (result != 0) {
    char text[128];
    const char* message = strerror_r(result, text, sizeof(text));
    Logger::GetLogger()->Logf(ZEL_ERROR, "boost::system::system_error: %s\n", message);
    throw ZELE_UNKNOWN_ERROR;
  }
}

}  // namespace

int IntervalManager::ClockTypeForNewInterval() {
  // The configuration store keeps a rejected value stored; the last accepted
  // one stays in force then.
  const int configured = LibraryConfigurations::GetInstance()->GetInt(ZEL_INTERVAL_CLOCK_TYPE);
  return IsValidClockType(configured) ? configured : clockTypeForNew.load();
}

void IntervalManager::StartInterval(int handle, int periodMicroseconds) {
  StartInterval(handle, periodMicroseconds, ClockTypeForNewInterval());
}

void IntervalManager::StartInterval(int handle, int periodMicroseconds, int clockType) {
  if (periodMicroseconds < 0) {
    Logger::GetLogger()->Logf(ZEL_ERROR, "Interval period must not be negative: %d", periodMicroseconds);
    throw ZELE_INVALID_VALUE;
  }
  boost::shared_ptr<Interval> interval(new Interval());
  interval->periodNs = static_cast<int64_t>(periodMicroseconds) * 1000;
  interval->clockType = clockType;
  interval->lastDeadlineNs = NowNs(ClockIdOf(clockType));

  boost::mutex::scoped_lock guard(intervalLock);
  if (firstUse) {
    Logger::GetLogger()->Logf(ZEL_INFO, "std::chrono::high_resolution_clock::is_steady: %d",
                              static_cast<int>(std::chrono::high_resolution_clock::is_steady));
    firstUse = false;
  }
  intervals[handle] = interval;
}

int IntervalManager::WaitForNextInterval(int handle) {
  boost::shared_ptr<Interval> interval;
  int64_t periodNs;
  int64_t lastDeadlineNs;
  int clockType;
  {
    boost::mutex::scoped_lock guard(intervalLock);
    auto found = intervals.find(handle);
    if (found == intervals.end()) {
      throw ZELE_INVALID_INTERVAL_HANDLE;
    }
    interval = found->second;
    periodNs = interval->periodNs;
    lastDeadlineNs = interval->lastDeadlineNs;
    clockType = interval->clockType;
  }
  if (periodNs == 0) {
    return 0;
  }
  const clockid_t clock = ClockIdOf(clockType);
  const int64_t now = NowNs(clock);
  int64_t deadline = lastDeadlineNs + periodNs;
  int64_t skipped = 0;
  if (deadline < now) {
    // Counted, not stepped: a tiny period after a long pause would otherwise
    // loop billions of times.
    skipped = (now - deadline + periodNs - 1) / periodNs;
    deadline += skipped * periodNs;
  }
  {
    boost::mutex::scoped_lock guard(intervalLock);
    interval->lastDeadlineNs = deadline;
  }
  SleepUntil(clock, deadline);
  return skipped > INT_MAX ? INT_MAX : static_cast<int>(skipped);
}

void IntervalManager::CleanInterval(int handle) {
  boost::mutex::scoped_lock guard(intervalLock);
  if (intervals.erase(handle) == 0) {
    throw ZELE_INVALID_INTERVAL_HANDLE;
  }
}

void IntervalManager::SetIntervalClockType(long clockType) {
  if (!IsValidClockType(clockType)) {
    Logger::GetLogger()->Logf(ZEL_ERROR, "Invalid interval clock type: %ld", clockType);
    throw ZELE_INVALID_VALUE;
  }
  clockTypeForNew.store(static_cast<int>(clockType));
}

void IntervalManager::ClockTypeChanged(int clockType) {
  SetIntervalClockType(clockType);
}

int IntervalManager::GetIntervalClockType() {
  return clockTypeForNew.load();
}
