#ifndef ZEL_OS_INDEP_STREAM_COMMANDRESPONSEFRAMEPARSER_H
#define ZEL_OS_INDEP_STREAM_COMMANDRESPONSEFRAMEPARSER_H

#include <atomic>
#include <cstdint>
#include <vector>

class CalibrationStrategy;
struct ChannelList;

// Reads the frames of the command-response stream register as the device
// answers them: per frame, big-endian, the number of valid samples, the
// device's backlog in bytes, the stream status, the skipped scans of an
// auto-recovery, then the sample words (only the valid ones are used). Keeps
// where the next word falls in the scan, so it serves one stream from its
// first response on.
class CommandResponseFrameParser {
 public:
  static constexpr int HEADER_BYTES = 8;

  // What one response brought.
  struct Result {
    unsigned samples = 0;
    // The last non-zero status of the response's frames.
    int status = 0;
    int skippedScans = 0;
    // Scans waiting in the device after the last frame.
    int deviceScanBacklog = 0;
  };

  CommandResponseFrameParser(int handle, const ChannelList* channels, CalibrationStrategy* calibrator);

  // The frames of one response; frameSamples[i] is the sample words frame i
  // carries (its size), out has room for their sum. The whole response is
  // rejected, nothing converted, when a frame claims more samples than it
  // carries (counted, 1264) or holds a device error as its status (thrown as
  // such). Frames after one reporting the burst's end (2944) are not read.
  Result Parse(const uint8_t* bytes, const std::vector<int>& frameSamples, double* out);

  // Responses refused because a frame claimed more samples than it carries.
  uint64_t GetBadResponseCount() const { return badResponses.load(); }

 private:
  const int handle;
  const ChannelList* const channels;
  CalibrationStrategy* const calibrator;
  unsigned channelIndex = 0;
  std::atomic<uint64_t> badResponses{0};
};

#endif
