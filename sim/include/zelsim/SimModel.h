#pragma once

#include <cstdint>
#include <string>

namespace zelsim {

// What distinguishes one model from another as seen over the wire: the Avian models, and the older
// Robin, Plover and Egret, which answer as Avian devices do but which the library refuses.
struct SimModel {
  std::string name;        // lower case: "heron", "wren", "osprey", "lark", "pipit", "robin", ...
  uint16_t productId = 0;  // also the device type code
  float firmware = 0.0f;
  uint32_t defaultSerial = 0;
  uint16_t usbMaxPacket = 64;
  uint16_t ethernetMaxPacket = 1040;
  uint16_t wifiMaxPacket = 500;
  // Stream limits: the scan rate a device really uses is the requested one, at most maxScanRate and
  // at most maxSamplesPerSecond / number of addresses. The device buffers this many stream bytes.
  double maxScanRate = 200000.0;
  double maxSamplesPerSecond = 1000000.0;
  uint32_t streamBufferBytes = 32768;
  // Stream packet type: 16 (Heron, Wren), 17 (Osprey: the analog inputs as interleaved 24-bit
  // values); 0 = streaming not simulated for this model.
  uint8_t streamType = 16;

  // The older models are simulated on the USB face only (the network fleet refuses them).
  bool usbOnly = false;

  // Throws std::invalid_argument for a name that is not a known model (case-insensitive).
  static SimModel ByName(const std::string& modelName);
};

}  // namespace zelsim
