#ifndef ZEL_OS_INDEP_DEVICE_DEVICEFACTORY_H
#define ZEL_OS_INDEP_DEVICE_DEVICEFACTORY_H

// The process-wide registry of open devices and their user handles.
class DeviceFactory {
 public:
  virtual ~DeviceFactory() = default;

  // Stops reconnection and device threads and force-closes every device; run
  // once by the library teardown.
  virtual void Shutdown() = 0;
};

#endif
