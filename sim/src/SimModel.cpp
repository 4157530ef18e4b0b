#include "zelsim/SimModel.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zelsim {

SimModel SimModel::ByName(const std::string& modelName) {
  std::string lower(modelName);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Known {
    const char* name;
    uint16_t productId;
    float firmware;
    uint32_t defaultSerial;
  };
  static const Known kModels[] = {
      {"heron", 7, 1.0290f, 470010001},
      {"wren", 4, 1.0240f, 440010001},
      {"osprey", 8, 1.0400f, 480010001},
      {"lark", 13, 1.0100f, 130010001},
      {"pipit", 2, 1.0120f, 20010001},
      // Older models: the library recognises them by their USB product ID and refuses them.
      {"robin", 3, 1.0000f, 30010001},
      {"plover", 6, 1.3000f, 60010001},
      {"egret", 9, 1.0000f, 90010001},
  };
  for (const Known& known : kModels) {
    if (lower == known.name) {
      SimModel m;
      m.name = lower;
      m.productId = known.productId;
      m.firmware = known.firmware;
      m.defaultSerial = known.defaultSerial;
      m.usbOnly = known.productId == 3 || known.productId == 6 || known.productId == 9;
      // Heron and Wren stream packets of type 16, the Osprey type 17; the others do not stream here.
      m.streamType = known.productId == 7 || known.productId == 4 ? 16 : known.productId == 8 ? 17 : 0;
      return m;
    }
  }
  throw std::invalid_argument("unknown device model '" + modelName +
                              "' (heron, wren, osprey, lark, pipit, robin, plover, egret)");
}

}  // namespace zelsim
