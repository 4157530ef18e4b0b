#ifndef ZEL_OS_INDEP_STREAM_APERIODICSTREAMOUT_H
#define ZEL_OS_INDEP_STREAM_APERIODICSTREAMOUT_H

#include "os_indep/stream/StreamOut.h"

// A stream-out fed as it plays: the sender forwards the queue to the device in
// chunks of half its buffer, each when the device has room for it.
class AperiodicStreamOut : public StreamOut {
 public:
  explicit AperiodicStreamOut(int handle) : StreamOut(handle, 0) {}
  ~AperiodicStreamOut() override;

 protected:
  void SamplesToDevice() override;

 private:
  // Waits until the device has room for count values: sleeps for the time
  // the device needs to use up what is missing, then asks it again.
  void WaitForDeviceRoom(int count);
};

#endif
