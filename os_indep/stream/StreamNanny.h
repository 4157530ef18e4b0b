#ifndef ZEL_OS_INDEP_STREAM_STREAMNANNY_H
#define ZEL_OS_INDEP_STREAM_STREAMNANNY_H

#include <boost/thread/thread.hpp>

// The stream manager of one device. Every operation is called with the
// device's stream lock held.
class StreamNanny {
 public:
  virtual ~StreamNanny() = default;

  // 1255 below 1; also sets the read time-out.
  virtual void SetScansPerRead(int scansPerRead) = 0;
  // Enables the device stream.
  virtual void Start() = 0;
  // Orderly stop: disables the device stream, flushes and joins the threads.
  virtual void Stop() = 0;
  // Stop from the force-close path: never waits for the device.
  virtual void ForceAbort() = 0;
  virtual bool IsUsingDefaultCalibration() = 0;
  virtual int GetReasonUsingDefaultValues() = 0;
  // One read of ScansPerRead scans by the scans-return mode; returns the
  // number of values copied or throws the code.
  virtual int GetData(double* data, int* deviceScanBacklog, int* hostScanBacklog) = 0;
  virtual int GetData(int numSamples, double* data, int* deviceScanBacklog, int* hostScanBacklog) = 0;
  virtual int GetDataNoWait(int numSamples, double* data, int* deviceScanBacklog, int* hostScanBacklog) = 0;
  virtual void SetCallback(void (*function)(void*), void* context) = 0;
  virtual void GetHostReceiveBuffer(unsigned* size, unsigned* waiting) = 0;
  // The callback thread that SetCallback or Stop let go of. The application's
  // callback may be waiting for the stream lock in a read, so the thread is
  // joined only after the caller has released that lock.
  virtual boost::thread TakeRetiredCallbackThread() { return boost::thread(); }
};

#endif
