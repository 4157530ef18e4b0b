#pragma once

#include <cstdint>

namespace zelsim {

// The samples a simulated device streams: a pure function of the channel address and the scan index,
// so that a host test can predict every word. The scan index counts every scan period since the
// stream was enabled, including the scans the device skipped during auto-recovery, so a test can
// check that the host keeps its data aligned with time.
class StreamSignal {
 public:
  // The word a device sends for a scan it skipped (auto-recovery dummy scan) and after the last
  // scan of a burst; Code never returns it.
  static constexpr uint16_t kDummyWord = 0xFFFF;
  // A ramp of kScanStep per scan, offset by kAddressStep per address, so that swapped channels, lost
  // scans and repeated scans all change the words a test expects.
  static constexpr uint64_t kScanStep = 3;
  static constexpr uint64_t kAddressStep = 1021;
  static constexpr uint64_t kBase = 1000;

  static constexpr uint16_t Code(uint16_t address, uint64_t scanIndex) {
    return static_cast<uint16_t>((scanIndex * kScanStep + address * kAddressStep + kBase) % 0xFFFFu);
  }

  // An Osprey's 24-bit converter code of analog input 0..7 (at address 2 x input or 650 + 2 x input).
  // The high 16 bits are Code of address 2 x input, so ranges and slopes act as on the 16-bit models;
  // the low 8 bits move with scan and input, so a host that drops them is caught. Never 0xFFFFFF.
  static constexpr uint64_t kLowScanStep = 37;
  static constexpr uint64_t kLowInputStep = 101;
  static constexpr uint64_t kLowBase = 17;
  static constexpr uint32_t Code24(uint16_t input, uint64_t scanIndex) {
    const uint32_t high = Code(static_cast<uint16_t>(2 * input), scanIndex);
    const uint32_t low =
        static_cast<uint32_t>((scanIndex * kLowScanStep + input * kLowInputStep + kLowBase) & 0xFF);
    return (high << 8) | low;
  }
};

}  // namespace zelsim
