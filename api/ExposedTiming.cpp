// Host tick and interval timing.
#include <time.h>

#include <cstdint>

#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/util/IntervalManager.h"

extern "C" {

// No frame: neither can fail, and they are called in tight loops.
ZEL_API long long ZEL_GetHostTick(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Microseconds on the monotonic clock, unaffected by wall-clock changes. For example, 2 s and
  // 1,500,000 ns give 2,001,500.
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

ZEL_API void ZEL_GetHostTick32Bit(int* TickUpper, int* TickLower) {
  // The tick is split into its high and low 32 bits. For example, 0x100000005 gives upper 1 and
  // lower 5. A null pointer skips just its half.
  const uint64_t tick = static_cast<uint64_t>(ZEL_GetHostTick());
  if (TickUpper != nullptr) {
    *TickUpper = static_cast<int>(static_cast<uint32_t>(tick >> 32));
  }
  if (TickLower != nullptr) {
    *TickLower = static_cast<int>(static_cast<uint32_t>(tick & 0xFFFFFFFFu));
  }
}

ZEL_API int ZEL_StartInterval(int IntervalHandle, int Microseconds) {
  ZEL_EXPOSED_FRAME({
    IntervalManager::StartInterval(IntervalHandle, Microseconds);
    return 0;
  });
}

ZEL_API int ZEL_WaitForNextInterval(int IntervalHandle, int* SkippedIntervals) {
  // `SkippedIntervals` is written only when the wait returns normally.
  ZEL_EXPOSED_FRAME({
    if (SkippedIntervals == nullptr) {
      return ZELE_NULL_POINTER;
    }
    *SkippedIntervals = IntervalManager::WaitForNextInterval(IntervalHandle);
    return 0;
  });
}

ZEL_API int ZEL_CleanInterval(int IntervalHandle) {
  ZEL_EXPOSED_FRAME({
    IntervalManager::CleanInterval(IntervalHandle);
    return 0;
  });
}

}  // extern "C"
