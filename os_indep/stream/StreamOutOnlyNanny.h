#ifndef ZEL_OS_INDEP_STREAM_STREAMOUTONLYNANNY_H
#define ZEL_OS_INDEP_STREAM_STREAMOUTONLYNANNY_H

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "os_indep/stream/StreamNanny.h"

class ZELDev;

// A stream whose scan list holds only stream-out targets: the device plays
// its outputs at the scan rate and sends nothing back, so there is nothing to
// read (1308).
class StreamOutOnlyNanny : public StreamNanny {
 public:
  explicit StreamOutOnlyNanny(const boost::shared_ptr<ZELDev>& device);
  ~StreamOutOnlyNanny() override;

  void SetScansPerRead(int) override {}
  void Start() override;
  void Stop() override;
  void ForceAbort() override;
  bool IsUsingDefaultCalibration() override { return false; }
  int GetReasonUsingDefaultValues() override { return 0; }
  int GetData(double*, int*, int*) override;
  int GetData(int, double*, int*, int*) override;
  int GetDataNoWait(int, double*, int*, int*) override;
  void SetCallback(void (*)(void*), void*) override;
  void GetHostReceiveBuffer(unsigned* size, unsigned* waiting) override;

 private:
  void DisableDeviceStream();

  boost::weak_ptr<ZELDev> device;
  bool running = false;
};

#endif
