#ifndef ZEL_POSIX_NIXDEVICEFACTORY_H
#define ZEL_POSIX_NIXDEVICEFACTORY_H

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <csignal>

#include "os_indep/device/DeviceFactory.h"

// The Linux device registry. The process-wide instance also owns the
// fatal-signal handling: on one of the handled signals every device is
// force-closed from a thread of its own and the signal is sent again with the
// default handling, so the process ends the way it would have without us.
class NixDeviceFactory : public DeviceFactory {
 public:
  // The signals handled, in the order their handlers are installed. SIGTSTP
  // is not among them: a program suspended with Ctrl-Z and resumed must find
  // its devices still open.
  static constexpr int HANDLED_SIGNALS[] = {SIGHUP, SIGINT,  SIGQUIT, SIGILL, SIGABRT,
                                            SIGBUS, SIGTERM, SIGPIPE, SIGFPE, SIGSEGV};
  static constexpr int NUM_HANDLED_SIGNALS = 10;

  // The process-wide registry, created on first use with the signal handlers.
  static boost::shared_ptr<DeviceFactory> GetFactory();

  NixDeviceFactory();
  ~NixDeviceFactory() override;

  void AsyncHandleSignal(int signal) override;

  // Installs the handler for every handled signal whose disposition is the
  // default; 1221 when the mask cannot be changed or a previous handler
  // cannot be put back.
  void InstallSignalHandlers();
  // Puts the default disposition back for the signals we handle.
  static void RestoreDefaultSignalHandlers();

  // The installed handler (async-signal context).
  static void SignalHandlerEntry(int signal);
  // The signal thread: force-closes every device, then sends the signal
  // again with its default handling.
  void SignalThreadMain(int signal);

  std::unique_ptr<AutoResponseConnection> GetNewAutoResponseConnection(const boost::shared_ptr<ZELDev>& device,
                                                                       int port) override;

 protected:
  boost::shared_ptr<Connection> TCPOpenSansInit(uint32_t address, int port, int timeoutMs,
                                                int userHandle) override;
  std::vector<RequestResults::NetworkInterface> GetNetworkInterfaces() override;
  std::map<ZEL_DeviceType, std::vector<int>> GetUSBDeviceLocations() override;
  boost::shared_ptr<Connection> OpenOneUSBDeviceHelper(ZEL_DeviceType productId, int usbIdentifier, int pipe,
                                                       RequestResults* results) override;

 private:
  bool installedSignalHandlers = false;
  // Set once by the handler; the thread is detached and ends the process.
  std::atomic<bool> signalThreadStarted{false};
};

#endif
