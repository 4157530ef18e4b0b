#ifndef ZEL_OS_INDEP_STREAM_COMMANDRESPONSEWATCHDOG_H
#define ZEL_OS_INDEP_STREAM_COMMANDRESPONSEWATCHDOG_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "os_indep/stream/CommandResponseFrameParser.h"
#include "os_indep/stream/StreamWatchdog.h"

// The watchdog of a stream the host polls for (WiFi): the device samples into
// its own stream buffer and one thread fetches the samples with ordinary
// feedback reads of the command-response register, converts them and adds
// them to the host buffer. The reads share the device's command connection
// with the application's own register accesses.
class CommandResponseWatchdog : public StreamWatchdog {
 public:
  // The register whose frames carry the device's buffered samples.
  static constexpr int STREAM_DATA_CR = 4500;
  // Sample words one frame carries at most, and the frame's header registers.
  static constexpr int MAX_SAMPLES_PER_FRAME = 125;
  static constexpr int FRAME_HEADER_REGISTERS = 4;

  // Throws 1267 on an Osprey. Starts the thread, which idles until Start.
  CommandResponseWatchdog(const boost::shared_ptr<ZELDev>& device, StreamBucket* bucket,
                          const ChannelList* channels, bool autoRecovery, unsigned samplesPerPacket,
                          double deviceScanRate, CalibrationStrategy* calibrator, unsigned burstScans);
  ~CommandResponseWatchdog() override;

  // Responses refused because a frame claimed more samples than it carries.
  uint64_t GetBadResponseCount() const { return parser.GetBadResponseCount(); }

 protected:
  int DisableForShutdown() override;

 private:
  void ReadFromDeviceProduceSamples();
  void GetStreamData(unsigned numSamples);
  CommandResponseFrameParser::Result RequestSamples(unsigned numSamples, double* out);
  void CountDownBurst(unsigned samplesObtained);
  unsigned NextSampleCount() const;

  const unsigned numChannels;
  unsigned burstScansToCome;
  unsigned burstSamplesToCome = 0;
  unsigned nextSampleCount;
  int deviceScanBacklog = 0;
  std::vector<uint8_t> response;
  std::vector<double> scratch;
  boost::mutex readerLock;
  CommandResponseFrameParser parser;
};

#endif
