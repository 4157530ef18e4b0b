#pragma once

#include <string>

#include "zelsim/SimDeviceConfig.h"

namespace zelsim {

// Parses the command-line form of a device:
//   model[:address][:key=value|flag]...
// e.g. "heron:127.0.0.2:serial=470010001:wifi:delay_ms=50". Keys are listed in sim/README.md.
class SimDeviceSpecParser {
 public:
  // Throws std::invalid_argument with a message naming the bad part.
  static SimDeviceConfig Parse(const std::string& spec);
};

}  // namespace zelsim
