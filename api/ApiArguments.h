#ifndef ZEL_API_APIARGUMENTS_H
#define ZEL_API_APIARGUMENTS_H

#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"

namespace zel {
namespace api {

// The count check every multi-value call makes before any device work:
// logs "<argument> must be greater than 0" and throws 1255.
inline void ThrowIfCountBelowOne(int count, const char* argumentName) {
  if (count < 1) {
    Logger::GetLogger()->Log(ZEL_ERROR, std::string(argumentName) + " must be greater than 0");
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
}

// Feedback frames take at least 4 command bytes after the 8-byte header, and
// the header's 16-bit length field bounds any packet to 65535 + 6 bytes.
constexpr long long kFeedbackHeaderBytes = 8;
constexpr long long kFeedbackFrameBytes = 4;
constexpr long long kLargestPacketBytes = 65535 + 6;
// One call's packets take their transaction ids from one 16-bit counter; a
// call spanning more packets than that could not tell its own stale replies
// from current ones.
constexpr long long kMostPacketsPerCall = 65535;

inline long long MostFramesPerPacket(long long maxBytes) {
  if (maxBytes > kLargestPacketBytes) {
    maxBytes = kLargestPacketBytes;
  }
  long long frames = (maxBytes - kFeedbackHeaderBytes) / kFeedbackFrameBytes;
  return frames < 1 ? 1 : frames;
}

// Counts no packet could ever carry are refused at once (1255), before
// anything is allocated for them.
inline void ThrowIfBeyond(long long count, long long most, const char* argumentName) {
  if (count > most) {
    Logger::GetLogger()->Log(ZEL_ERROR, std::string(argumentName) + " of " + std::to_string(count) +
                                            " exceeds the most a device can be sent, " + std::to_string(most));
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
}

// Frames of a call that may be split into several packets of maxBytes.
inline void ThrowIfMoreFramesThanACallCarries(int numFrames, int maxBytes) {
  ThrowIfBeyond(numFrames, kMostPacketsPerCall * MostFramesPerPacket(maxBytes), "NumFrames");
}

// Frames of a call that is one packet (built or decoded by the caller).
inline void ThrowIfMoreFramesThanAPacketCarries(int numFrames) {
  ThrowIfBeyond(numFrames, MostFramesPerPacket(kLargestPacketBytes), "NumFrames");
}

}  // namespace api
}  // namespace zel

#endif
