#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "zelsim/SimRegisterMap.h"
#include "zelsim/SimStatus.h"

namespace zelsim {

// Turns one Modbus TCP framed command (function 76, 3 or 16) into the device's answer.
class SimCommandProcessor {
 public:
  struct Context {
    SimRegisterMap& registers;
    int maxPacketBytes;
    // Injected exception for a request touching [first, first + count - 1], or an ok status.
    std::function<SimStatus(uint16_t first, int count)> injectedFault;
    // Stores the error in an error-information block and returns that block's number (0..15).
    std::function<int(const SimStatus&, uint16_t transactionId)> recordError;
  };

  static constexpr uint8_t kFeedback = 76;
  static constexpr uint8_t kReadHolding = 3;
  static constexpr uint8_t kWriteMultiple = 16;
  static constexpr std::size_t kHeaderBytes = 8;

  // Returns the answer, or an empty vector when a device would stay silent.
  static std::vector<uint8_t> Process(const uint8_t* packet, std::size_t size, Context& context);

  static std::vector<uint8_t> ExceptionAnswer(const uint8_t* header, uint8_t codeByte);

 private:
  static std::vector<uint8_t> Feedback(const uint8_t* packet, std::size_t size, Context& context);
  static std::vector<uint8_t> ReadHolding(const uint8_t* packet, std::size_t size, Context& context);
  static std::vector<uint8_t> WriteMultiple(const uint8_t* packet, std::size_t size, Context& context);
  static std::vector<uint8_t> Fail(const uint8_t* packet, const SimStatus& status, Context& context);
};

}  // namespace zelsim
