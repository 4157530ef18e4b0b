#pragma once

#include <cstdint>
#include <string>

#include "zelsim/FaultPlan.h"
#include "zelsim/SimCalibration.h"
#include "zelsim/SimModel.h"

namespace zelsim {

// kUsb: the device as seen on its USB face (64-byte packets, connection type 10).
enum class SimMedium { kEthernet, kWifi, kUsb };

// Everything needed to bring one simulated device up. Zero/empty fields take the model's or the
// medium's default.
struct SimDeviceConfig {
  std::string model = "heron";
  std::string address;    // IPv4 loopback address; empty = the fleet picks a free one
  uint32_t serial = 0;    // 0 = model default
  std::string name;       // empty = "<MODEL>-<serial>"
  float firmware = 0.0f;  // 0 = model default
  SimMedium medium = SimMedium::kEthernet;
  int tcpPort = 502;       // 0 = any free port
  int udpPort = -1;        // -1 = 52362 on Ethernet, 502 on WiFi; 0 = any free port
  int streamPort = 702;    // TCP stream port (auto-response stream data); 0 = any free port
  int maxPacketBytes = 0;  // 0 = model default for the medium
  FaultPlan faults;
  // Calibration flash contents and installed-options word.
  SimFlashSetup flash;
  // Range registers take any positive value instead of only the model's ranges, as firmware that does
  // not check them would: for tests of what the host makes of a range it does not expect.
  bool anyRange = false;
  // Go away this long after start (0 = never) and come back after awayForMs.
  int awayAtMs = 0;
  int awayForMs = 0;

  static constexpr int kEthernetUdpPort = 52362;
  static constexpr int kWifiUdpPort = 502;
  static constexpr int kTcpPort = 502;
  static constexpr int kStreamPort = 702;

  int ResolvedUdpPort() const {
    if (udpPort >= 0)
      return udpPort;
    return medium == SimMedium::kWifi ? kWifiUdpPort : kEthernetUdpPort;
  }
};

}  // namespace zelsim
