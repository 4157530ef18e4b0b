/*
 * Supplies the POSIX device factory. It opens USB devices under a cross-process lock and the
 * in-process registry, opens TCP connections, and lists broadcast addresses for discovery. The
 * factory is created once through SingletonSlot and installs handlers for fatal signals. On such a
 * signal, SignalHandlerEntry passes it to AsyncHandleSignal, which restores the default handlers
 * and starts one detached thread. That thread (SignalThreadMain) closes every device, flushes the
 * log and sends the signal again, so the process ends by the signal's default action. signalTarget
 * and caughtSignal are the only state the handler shares with that thread.
 */
#include "posix/NixDeviceFactory.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <cstdio>
#include <sstream>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/coord/ZKMetaAgent.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/SingletonSlot.h"
#include "posix/NamedMutexGuard.h"
#include "posix/NixTCPAutoResponseConnection.h"
#include "posix/NixTCPConnection.h"
#include "posix/NixUSBAutoResponseConnection.h"
#include "posix/NixUSBConnection.h"
#include "posix/TCPConnector.h"
#include "posix/ZKUSB.h"
#include "zel.pb.h"

namespace {

// The factory whose handlers are installed; read by the signal handler.
std::atomic<NixDeviceFactory*> signalTarget{nullptr};
// Carries the signal to the closing thread, whose single start argument is already taken by the
// factory pointer.
std::atomic<int> caughtSignal{0};
// If closing the devices after a fatal signal cannot finish (the signal
// arrived while a lock the closing needs was held), the process still ends:
// the alarm's default action terminates it.
const unsigned kSignalCloseGraceSeconds = 10;
// Bound of the wait for the log's last lines before the signal is sent again.
const int kSignalLogFlushMs = 2000;

// Names for log lines; any other number gives "unknown".
const char* SignalName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGTERM:
      return "SIGTERM";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGFPE:
      return "SIGFPE";
    case SIGSEGV:
      return "SIGSEGV";
    default:
      return "unknown";
  }
}

std::string ErrorText(int code) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof(buffer));
  // An empty text stands in when no message came back.
  return text != nullptr ? text : "";
}

// Only the plain handler form is compared; a handler installed with SA_SIGINFO is never counted as
// ours.
bool IsOurHandler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == &NixDeviceFactory::SignalHandlerEntry;
}

bool IsDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Reads whichever union member the flags say is active, for the log line only.
void* HandlerAddress(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) != 0) {
    return reinterpret_cast<void*>(action.sa_sigaction);
  }
  return reinterpret_cast<void*>(action.sa_handler);
}

void* SignalThreadEntry(void* argument) {
  // The signal was stored before pthread_create, so the new thread sees it.
  static_cast<NixDeviceFactory*>(argument)->SignalThreadMain(caughtSignal.load());
  return nullptr;
}

}  // namespace

boost::shared_ptr<DeviceFactory> NixDeviceFactory::GetFactory() {
  // The handlers are installed on the new factory inside the creating lambda, before the slot
  // hands it out.
  return SingletonSlot<DeviceFactory>::Instance().Get([]() {
    boost::shared_ptr<NixDeviceFactory> factory(new NixDeviceFactory());
    factory->InstallSignalHandlers();
    return boost::shared_ptr<DeviceFactory>(factory);
  });
}

NixDeviceFactory::NixDeviceFactory() = default;

NixDeviceFactory::~NixDeviceFactory() {
  if (installedSignalHandlers) {
    RestoreDefaultSignalHandlers();
    NixDeviceFactory* self = this;
    // Clears the target only while it still points to this factory, so a newer factory's target
    // stays.
    signalTarget.compare_exchange_strong(self, nullptr);
  }
  // Requests in flight hold these; let them finish before the registry goes.
  { boost::lock_guard<boost::mutex> lock(usbLock); }
  { boost::lock_guard<boost::mutex> lock(ethernetLock); }
  { boost::lock_guard<boost::mutex> lock(wifiLock); }
}

// Each signal is blocked in this thread while its handler is examined and replaced, and the old
// mask is put back at the end of each pass. The handler is set only over the default action or
// over our own; any other disposition, SIG_IGN included, is written back and logged as a warning.
// Every throw leaves signalTarget and installedSignalHandlers set.
void NixDeviceFactory::InstallSignalHandlers() {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  logger->Log(ZEL_INFO, "Now setting up signal handler for signals.");
  logger->Log(ZEL_INFO, "Signal handler force closes devices and re-raises signal with default handler handling.");
  signalTarget.store(this);
  installedSignalHandlers = true;

  sigset_t installed;
  sigemptyset(&installed);
  for (int signal : HANDLED_SIGNALS) {
    sigset_t block;
    sigset_t previousMask;
    sigemptyset(&block);
    sigaddset(&block, signal);
    int maskError = pthread_sigmask(SIG_BLOCK, &block, &previousMask);
    if (maskError != 0) {
      logger->Log(ZEL_ERROR, "pthread_sigmask returned error " + std::to_string(maskError) + " (" +
                                 ErrorText(maskError) + ")");
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
    }

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = &NixDeviceFactory::SignalHandlerEntry;
    // Signals installed earlier in the loop are blocked while this handler runs.
    action.sa_mask = installed;
    struct sigaction previous;
    memset(&previous, 0, sizeof(previous));
    int installError = 0;
    // If the query fails, nothing is installed, installError holds errno, and the signal is logged
    // at error level.
    bool queried = sigaction(signal, nullptr, &previous) == 0;
    if (!queried) {
      installError = errno;
    } else if (IsDefault(previous) || IsOurHandler(previous)) {
      if (sigaction(signal, &action, nullptr) != 0) {
        installError = errno;
      }
    }
    // For example, a previous SIG_IGN is neither default nor ours, so it counts as already handled
    // and keeps the signal.
    bool alreadyHandled = queried && !IsDefault(previous) && !IsOurHandler(previous);

    if (installError != 0 || alreadyHandled) {
      int level = installError != 0 ? ZEL_ERROR : ZEL_WARNING;
      std::ostringstream text;
      text << "While setting handler for signal: " << signal << " (" << SignalName(signal) << ")";
      if (alreadyHandled) {
        text << "\n    - Detected signal was already being handled";
      }
      if (installError != 0) {
        text << "\n    - Detected error " << installError << " (" << ErrorText(installError) << ")";
      }
      char address[32];
      snprintf(address, sizeof(address), "%p", HandlerAddress(previous));
      text << "\n  Now returning control to previous handler at " << address;
      logger->Log(level, text.str());
      // The application's handler stays in charge of this signal.
      if (queried && sigaction(signal, &previous, nullptr) != 0) {
        int restoreError = errno;
        std::ostringstream failure;
        failure << "Error returning control to previous signal handling for " << signal << " ("
                << SignalName(signal) << ") to handler at " << address << ". Error was " << restoreError << " ("
                << ErrorText(restoreError) << ")";
        logger->Log(ZEL_ERROR, failure.str());
        // The caller's mask is restored before the throw, so the signal does not stay blocked.
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        throw static_cast<int>(ZELE_UNKNOWN_ERROR);
      }
    } else {
      logger->Log(ZEL_INFO,
                  "Enabled handler for signal: " + std::to_string(signal) + " (" + SignalName(signal) + ")");
      // Recorded so that later handlers block this signal while they run.
      sigaddset(&installed, signal);
    }

    maskError = pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    if (maskError != 0) {
      logger->Log(ZEL_ERROR, "pthread_sigmask returned error " + std::to_string(maskError) + " (" +
                                 ErrorText(maskError) + ")");
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
    }
  }
}

// Also called from the handler itself, which is why it only uses sigaction and memset and touches
// no lock.
void NixDeviceFactory::RestoreDefaultSignalHandlers() {
  // Only our own handlers: one the application installed after us stays.
  for (int signal : HANDLED_SIGNALS) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 && IsOurHandler(current)) {
      struct sigaction defaults;
      memset(&defaults, 0, sizeof(defaults));
      defaults.sa_handler = SIG_DFL;
      sigemptyset(&defaults.sa_mask);
      sigaction(signal, &defaults, nullptr);
    }
  }
}

void NixDeviceFactory::SignalHandlerEntry(int signal) {
  // Saved and restored because the code it interrupted may read errno right after the handler
  // returns.
  int savedErrno = errno;
  NixDeviceFactory* factory = signalTarget.load();
  if (factory != nullptr) {
    factory->AsyncHandleSignal(signal);
  } else {
    // With no factory to close devices, the handler only puts back the defaults, so the next
    // delivery takes the default action.
    RestoreDefaultSignalHandlers();
  }
  errno = savedErrno;
}

void NixDeviceFactory::AsyncHandleSignal(int signal) {
  // Only async-signal-safe calls until the thread runs.
  RestoreDefaultSignalHandlers();
  // Only the first signal starts the closing thread; a second one, from another thread or before
  // the defaults took effect, returns here.
  if (signalThreadStarted.exchange(true)) {
    return;
  }
  caughtSignal.store(signal);
  // If the thread is stuck on a lock, SIGALRM's default action ends the process after 10 s.
  alarm(kSignalCloseGraceSeconds);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &SignalThreadEntry, this) == 0) {
    pthread_detach(thread);
  } else {
    // Nothing can close the devices: end the way the signal would have.
    alarm(0);
    // The handlers are defaults again, so this delivery takes the signal's own default action.
    kill(getpid(), signal);
  }
}

void NixDeviceFactory::SignalThreadMain(int signal) {
  // Keep the registry alive while closing, whatever teardown does meanwhile.
  boost::shared_ptr<DeviceFactory> keepAlive = SingletonSlot<DeviceFactory>::Instance().Peek();
  try {
    ForceCloseAll();
    boost::shared_ptr<Logger> logger = Logger::GetLogger();
    logger->Log(ZEL_FATAL, "Caught signal: " + std::to_string(signal) + ", all devices have been closed");
    // The default action ends the process without running the library's
    // teardown: the queued lines (the closing included) are written first.
    logger->WaitUntilWritten(kSignalLogFlushMs);
  } catch (...) {
    // The signal is sent again whatever happened.
  }
  // Cancelled first so that the re-sent signal, not SIGALRM, decides how the process ends.
  alarm(0);
  if (kill(getpid(), signal) != 0) {
    fprintf(stderr, "Could not send signal %d to self process %d, kill failed with: %d\n", signal,
            static_cast<int>(getpid()), errno);
  }
}

// Opens the socket and wraps it without device initialisation. If building the wrapper throws, the
// socket is closed so it does not leak. The same address is kept as the connection's identifier.
boost::shared_ptr<Connection> NixDeviceFactory::TCPOpenSansInit(uint32_t address, int port, int timeoutMs,
                                                                int userHandle) {
  std::string host = DeviceUtilities::ConvertIPToPresentation(address);
  int fd = TCPConnector::OpenTCPConnection(host, port, timeoutMs, 0);
  try {
    return boost::make_shared<NixTCPConnection>(ZEL_CONNECTION_TYPE_NETWORK, port, ZEL_STATE_CONNECTED,
                                                static_cast<int>(address), LowLevelHandle(fd), userHandle);
  } catch (...) {
    TCPConnector::CloseTCPConnection(fd);
    throw;
  }
}

// A USB device gets a second channel over its existing USB connection. A network device gets a new
// TCP connection to port, with the configured stream receive buffer. Any other connection type, or
// a USB connection of another class, throws ZELE_INVALID_CONNECTION_TYPE.
std::unique_ptr<AutoResponseConnection> NixDeviceFactory::GetNewAutoResponseConnection(
    const boost::shared_ptr<ZELDev>& device, int port) {
  boost::shared_ptr<Connection> connection = device->GetConnection();
  int type = connection->GetConnectionType();
  unsigned timeoutMs = static_cast<unsigned>(LibraryConfigurations::GetSendReceiveTimeout(type));
  if (type == ZEL_CONNECTION_TYPE_USB) {
    boost::shared_ptr<NixUSBConnection> usb = boost::dynamic_pointer_cast<NixUSBConnection>(connection);
    if (!usb) {
      throw static_cast<int>(ZELE_INVALID_CONNECTION_TYPE);
    }
    return std::make_unique<NixUSBAutoResponseConnection>(
        usb, device->GetUserHandle(), connection->GetDevAttributes().GetDeviceType(), timeoutMs);
  }
  if (!DeviceUtilities::ConnectionTypeIsNetwork(static_cast<ZEL_ConnectionType>(type))) {
    throw static_cast<int>(ZELE_INVALID_CONNECTION_TYPE);
  }
  boost::shared_ptr<LibraryConfigurations> configs = LibraryConfigurations::GetInstance();
  // The stored address is in native order; htonl turns it back into network order for the
  // presentation text.
  std::string host = DeviceUtilities::ConvertIPToPresentation(htonl(connection->GetNativeEndianIPAddress()));
  int fd = TCPConnector::OpenTCPConnection(host, port, configs->GetOpenTimeout(type),
                                           configs->GetInt("ZEL_STREAM_TCP_RECEIVE_BUFFER_SIZE"));
  try {
    return std::make_unique<NixTCPAutoResponseConnection>(fd, device->GetUserHandle(), timeoutMs);
  } catch (...) {
    TCPConnector::CloseTCPConnection(fd);
    throw;
  }
}

// Returns the broadcast address and name of each IPv4 interface that is up and can broadcast. When
// there is none, or getifaddrs fails, it returns the limited broadcast address alone, so discovery
// always has at least one target.
std::vector<RequestResults::NetworkInterface> NixDeviceFactory::GetNetworkInterfaces() {
  std::vector<RequestResults::NetworkInterface> interfaces;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      // An interface that is down has no route for its broadcast address: a
      // send there fails, and it is no way to reach devices anyway.
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
          (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_BROADCAST) == 0 ||
          entry->ifa_broadaddr == nullptr) {
        continue;
      }
      char text[NI_MAXHOST];
      int status =
          getnameinfo(entry->ifa_broadaddr, sizeof(sockaddr_in), text, sizeof(text), nullptr, 0, NI_NUMERICHOST);
      if (status != 0) {
        Logger::GetLogger()->Logf(ZEL_WARNING, "getnameinfo() for charBroadcast failed: %s\n",
                                  gai_strerror(status));
        continue;
      }
      interfaces.push_back(
          RequestResults::NetworkInterface{text, entry->ifa_name != nullptr ? entry->ifa_name : ""});
    }
    freeifaddrs(list);
  }
  if (interfaces.empty()) {
    interfaces.push_back(RequestResults::NetworkInterface{"255.255.255.255", "INADDR_BROADCAST"});
  }
  return interfaces;
}

std::map<ZEL_DeviceType, std::vector<int>> NixDeviceFactory::GetUSBDeviceLocations() {
  // libusb failing to start (1241) is a failure of the USB search: it is
  // recorded in the request's results, and the network search goes on.
  return ZKUSB_GetAllDevLocations();
}

// Two locks guard the open: the named mutex keeps other processes out, and registryLock keeps
// other threads of this process out. A busy or denied device is first checked against our own
// registry. Otherwise, when RPC is enabled, the holding process is asked about it, and the open is
// retried once if the holder released the device. The named mutex is released before the
// connection is built and initialised. A failed initialisation closes the connection and returns a
// null result, as does a device reported claimed by another process.
boost::shared_ptr<Connection> NixDeviceFactory::OpenOneUSBDeviceHelper(ZEL_DeviceType productId, int usbIdentifier,
                                                                       int pipe, RequestResults* results) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  libusb_device_handle* handle = nullptr;
  int location = -1;
  int userHandle = 0;
  {
    // Held through the open and the retry after a hand-over: another process
    // must not claim the device between our look and our claim.
    NamedMutexGuard usbMutex(NamedMutexGuard::UsbDeviceName(usbIdentifier, productId),
                             LibraryConfigurations::GetInstance()->GetInt(ZEL_RPC_TIMEOUT_MS));
    int code = ZKUSB_OpenDevice(usbIdentifier, productId, &handle, &location);
    if (code == LIBUSB_ERROR_BUSY || code == LIBUSB_ERROR_ACCESS) {
      bool ours = false;
      {
        boost::lock_guard<boost::timed_mutex> lock(registryLock);
        ours = InternalIsUSBDeviceHeld(location, productId);
      }
      if (ours) {
        // The list moved under the search and this is a device we hold.
        throw static_cast<int>(ZELE_DEVICE_ALREADY_OPEN);
      }
      zelmark::ProcessDescription holder;
      zelmark::DeviceResult answer;
      bool answered = LibraryConfigurations::GetInstance()->GetBool(ZEL_RPC_ENABLE) &&
                      GetMetaAgent().GetProcessAndDevice(usbIdentifier, productId, &holder, &answer);
      if (answered && answer.is_device_released()) {
        code = ZKUSB_OpenDevice(usbIdentifier, productId, &handle, &location);
      }
      if (code == LIBUSB_ERROR_BUSY || code == LIBUSB_ERROR_ACCESS) {
        if (answered) {
          DeviceClaimedHelper(holder, answer.device_description(), results);
          // The claim is recorded in results for the caller rather than thrown.
          return boost::shared_ptr<Connection>();
        }
        logger->Logf(ZEL_ERROR, "USB device type %d, identifier %d: %s", productId, usbIdentifier,
                     code == LIBUSB_ERROR_BUSY ? "claimed by another process or driver"
                                               : "access denied (check the device's permissions)");
        throw static_cast<int>(ZELE_DEVICE_HELD_ELSEWHERE);
      }
    }
    // A success that yields no handle is treated like a device that is not there.
    if (code == LIBUSB_ERROR_NOT_FOUND || code == LIBUSB_ERROR_NO_DEVICE || (code == 0 && handle == nullptr)) {
      throw static_cast<int>(ZELE_NO_MATCHING_DEVICE);
    }
    if (code != 0) {
      logger->Logf(ZEL_ERROR, "USB device type %d, identifier %d: open failed with %s", productId, usbIdentifier,
                   LibUsbErrorToString(code).c_str());
      throw static_cast<int>(ZELE_USB_OPEN_FAILED);
    }
    boost::lock_guard<boost::timed_mutex> lock(registryLock);
    // Checked again under the lock: another thread may have opened this bus location since the
    // first look.
    if (InternalIsUSBDeviceHeld(location, productId)) {
      ZKUSB_CloseDevice(handle);
      throw static_cast<int>(ZELE_DEVICE_ALREADY_OPEN);
    }
    // The handle is generated under registryLock; leaving the scope releases both locks.
    userHandle = GenerateHandle();
  }
  boost::shared_ptr<NixUSBConnection> connection;
  try {
    connection = boost::make_shared<NixUSBConnection>(pipe, ZEL_STATE_CONNECTED, usbIdentifier,
                                                      LowLevelHandle(handle), userHandle);
  } catch (...) {
    // The wrapper never took the handle, so it is closed here.
    ZKUSB_CloseDevice(handle);
    throw;
  }
  connection->SetBusLocation(location);
  logger->Logf(ZEL_TRACE, userHandle, "Opening lowlevel USB connection to device type %s, identifier %d",
               std::to_string(productId).c_str(), usbIdentifier);
  if (!InitializeConnection(productId, true, 0, connection, RequestResults::CreateUSBDeviceHintsJson(productId),
                            results)) {
    connection->CloseAnyConnections();
    return boost::shared_ptr<Connection>();
  }
  return connection;
}
