#ifndef ZEL_TESTS_SUPPORT_REGISTRYPROBEPROCESS_H
#define ZEL_TESTS_SUPPORT_REGISTRYPROBEPROCESS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

namespace testsupport {

// A port no one listens on now: the kernel's pick, released again.
inline int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  socklen_t length = sizeof(address);
  EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  close(fd);
  return ntohs(address.sin_port);
}

// Whether something accepts TCP connections on this loopback port.
inline bool AcceptsLoopbackConnections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

// One library instance in a process of its own (tests/support/RegistryProbe.cpp,
// found through ZEL_REGISTRY_PROBE), spoken to line by line; stopped by its
// pid when this object goes.
class RegistryProbeProcess {
 public:
  RegistryProbeProcess(const char* program, int heartbeatPort, const std::string& folder, bool rpcEnabled,
                       int rpcTimeoutMs)
      : child(program,
              {std::to_string(heartbeatPort), folder, rpcEnabled ? "1" : "0", std::to_string(rpcTimeoutMs)}),
        folder(folder) {
    ready = Trimmed(child.Line());
  }

  // The answer to one command line, or "no line" when none came within the bound.
  std::string Ask(const std::string& command, int boundMs = 10000) {
    child.Say(command + "\n");
    return Trimmed(child.Line(boundMs));
  }
  // The pids in its copy of the registry.
  std::set<int> Registry() {
    std::istringstream words(Ask("list"));
    std::string head;
    words >> head;
    std::set<int> pids;
    int pid = 0;
    while (words >> pid) {
      pids.insert(pid);
    }
    return pids;
  }
  struct State {
    int running = -1;
    int anchor = -1;
    int threads = -1;
  };
  State GetState() {
    std::istringstream words(Ask("state"));
    std::string head;
    State state;
    words >> head >> state.running >> state.anchor >> state.threads;
    return state;
  }
  bool IsAnchor() { return GetState().anchor == 1; }
  std::string Log() const {
    std::ifstream file(folder + "/zel_" + std::to_string(Pid()) + ".log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  int Pid() const { return child.Pid(); }
  ChildProcess& Process() { return child; }
  const std::string& Ready() const { return ready; }

  // True once every probe lists the pids of all of them.
  static bool AllSeeEachOther(const std::vector<RegistryProbeProcess*>& probes, int boundMs) {
    std::vector<int> pids;
    for (RegistryProbeProcess* probe : probes) {
      pids.push_back(probe->Pid());
    }
    return WaitUntil(
        [&]() {
          return std::all_of(probes.begin(), probes.end(), [&](RegistryProbeProcess* probe) {
            std::set<int> listed = probe->Registry();
            return std::all_of(pids.begin(), pids.end(), [&](int pid) { return listed.count(pid) != 0; });
          });
        },
        boundMs, 100);
  }

 private:
  static std::string Trimmed(std::string line) {
    while (!line.empty() && line.back() == '\n') {
      line.pop_back();
    }
    return line;
  }

  ChildProcess child;
  std::string folder;
  std::string ready;
};

}  // namespace testsupport

#endif
