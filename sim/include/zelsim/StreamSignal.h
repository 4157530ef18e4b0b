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
};

}  // namespace zelsim
