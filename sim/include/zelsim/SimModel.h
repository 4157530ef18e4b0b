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
  // The older models are simulated on the USB face only (the network fleet refuses them).
  bool usbOnly = false;

  // Throws std::invalid_argument for a name that is not a known model (case-insensitive).
  static SimModel ByName(const std::string& modelName);
};

}  // namespace zelsim
