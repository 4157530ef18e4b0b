#include "zelsim/SimModel.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zelsim {

SimModel SimModel::ByName(const std::string& modelName) {
  std::string lower(modelName);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  SimModel m;
  m.name = lower;
  if (lower == "heron") {
    m.productId = 7;
    m.firmware = 1.0290f;
    m.defaultSerial = 470010001;
  } else if (lower == "wren") {
    m.productId = 4;
    m.firmware = 1.0240f;
    m.defaultSerial = 440010001;
  } else if (lower == "osprey") {
    m.productId = 8;
    m.firmware = 1.0400f;
    m.defaultSerial = 480010001;
  } else if (lower == "lark") {
    m.productId = 13;
    m.firmware = 1.0100f;
    m.defaultSerial = 130010001;
  } else if (lower == "pipit") {
    m.productId = 2;
    m.firmware = 1.0120f;
    m.defaultSerial = 20010001;
  } else {
    throw std::invalid_argument("unknown device model '" + modelName + "' (heron, wren, osprey, lark, pipit)");
  }
  return m;
}

}  // namespace zelsim
