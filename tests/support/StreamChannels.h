#ifndef ZEL_TESTS_SUPPORT_STREAMCHANNELS_H
#define ZEL_TESTS_SUPPORT_STREAMCHANNELS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/ChannelList.h"

namespace zel {
namespace test {

// A stream's channel list as the stream start builds it: gain index 0 unless
// given, resolution index 1.
inline ChannelList MakeChannelList(const std::vector<unsigned>& addresses, const std::vector<int>& gains = {}) {
  ChannelList list;
  list.numChannels = static_cast<unsigned>(addresses.size());
  list.addresses = addresses;
  list.gainIndices = gains.empty() ? std::vector<int>(addresses.size(), 0) : gains;
  list.resolutionIndices.assign(addresses.size(), 1);
  return list;
}

// One 16-bit stream word (host order) through the calibrator.
inline double ConvertWord(CalibrationStrategy& calibrator, uint16_t word, const ChannelList& channels,
                          unsigned index) {
  return calibrator.CalibrateSample(reinterpret_cast<const unsigned char*>(&word), 2, &channels, index);
}

// One 24-bit analog code in a 32-bit host-order word through the calibrator.
inline double ConvertCode(CalibrationStrategy& calibrator, uint32_t code, const ChannelList& channels,
                          unsigned index) {
  return calibrator.CalibrateSample(reinterpret_cast<const unsigned char*>(&code), 4, &channels, index);
}

// 16-bit words come out as this offset plus the word, 24-bit codes as the code.
inline constexpr double kWordOffset = 1e8;

// Codes as values, recording what each conversion was given.
class RecordingCalibrator : public CalibrationStrategy {
 public:
  struct Call {
    int length;
    unsigned channelIndex;
  };
  double CalibrateSample(const unsigned char* bytes, int length, const ChannelList*,
                         unsigned channelIndex) override {
    calls.push_back({length, channelIndex});
    if (length == 4) {
      uint32_t code;
      memcpy(&code, bytes, sizeof(code));
      return code;
    }
    uint16_t word;
    memcpy(&word, bytes, sizeof(word));
    return kWordOffset + word;
  }
  void PrepareForStream(const boost::shared_ptr<ZELDev>&) override {}

  std::vector<Call> calls;
};

}  // namespace test
}  // namespace zel

#endif
