#ifndef ZEL_OS_INDEP_COORD_ZKMUMBLESERVER_H
#define ZEL_OS_INDEP_COORD_ZKMUMBLESERVER_H

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <memory>

#include "os_indep/coord/ZKMumbleImpl.h"

class DeviceFactory;

// Hosts this process's hand-over service on a port of the loopback interface
// that the system picks; the port is advertised in the registry as the
// process's mumble port.
class ZKMumbleServer {
 public:
  static constexpr int DEFAULT_TIMEOUT_MS = 1000;

  explicit ZKMumbleServer(DeviceFactory* factory);
  ~ZKMumbleServer();
  ZKMumbleServer(const ZKMumbleServer&) = delete;
  ZKMumbleServer& operator=(const ZKMumbleServer&) = delete;

  // False when no server could be started (the port stays 0).
  bool Init();
  // Bounded by the time-out; Init may follow again.
  void Shutdown();
  int GetMumblePort() const { return port.load(); }
  void SetTimeoutMs(int timeoutMs);

 private:
  void Run();

  ZKMumbleImpl handler;
  std::unique_ptr<grpc::Server> server;
  std::atomic<int> port{0};
  std::atomic<int> timeoutMs{DEFAULT_TIMEOUT_MS};
  boost::thread serverThread;
  // Held by the server thread while it waits on the server.
  boost::timed_mutex runLock;
};

#endif
