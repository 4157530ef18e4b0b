#ifndef ZEL_OS_INDEP_STREAM_STREAMNANNY_H
#define ZEL_OS_INDEP_STREAM_STREAMNANNY_H

// The stream manager of one device. Every operation is called with the
// device's stream lock held.
class StreamNanny {
 public:
  virtual ~StreamNanny() = default;
  // Orderly stop: disables the device stream, flushes and joins the threads.
  virtual void Stop() = 0;
  // Stop from the force-close path: never waits for the device.
  virtual void ForceAbort() = 0;
};

#endif
