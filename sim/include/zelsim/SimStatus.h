#pragma once

#include <cstdint>

namespace zelsim {

// The device's own error codes, recorded in the error-information blocks.
enum SimDeviceError : uint16_t {
  kDevErrStreamNotRunning = 2620,
  kDevErrStreamAlreadyRunning = 2621,
  kDevErrStreamBadConfig = 2622,
  kDevErrAddressNotMapped = 2701,
  kDevErrReadOnly = 2702,
  kDevErrValueOutOfRange = 2703,
  kDevErrCommandTooLarge = 2704,
  kDevErrResponseTooLarge = 2705,
  kDevErrMalformedCommand = 2706,
  kDevErrBufferOverflow = 2707,
  kDevErrNotSimulated = 2708,
  kDevErrInjected = 2709,
  kDevErrWriteOnly = 2710,
  kDevErrStreamOutNotEnabled = 2711,
};

// Modbus exception codes the device answers with.
enum SimModbusCode : uint8_t {
  kMbIllegalFunction = 1,
  kMbIllegalAddress = 2,
  kMbIllegalValue = 3,
  kMbDeviceFailure = 4,
};

// Outcome of one register access: ok, or the exception to answer with.
struct SimStatus {
  uint8_t modbusCode = 0;
  uint16_t deviceError = 0;
  uint16_t address = 0;

  bool Ok() const { return modbusCode == 0; }
  static SimStatus Fail(uint8_t code, uint16_t deviceError, uint16_t address) {
    SimStatus s;
    s.modbusCode = code;
    s.deviceError = deviceError;
    s.address = address;
    return s;
  }
};

}  // namespace zelsim
