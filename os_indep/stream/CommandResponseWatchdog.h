#ifndef ZEL_OS_INDEP_STREAM_COMMANDRESPONSEWATCHDOG_H
#define ZEL_OS_INDEP_STREAM_COMMANDRESPONSEWATCHDOG_H

#include <atomic>
#include <cstdint>
#include <vector>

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
  uint64_t GetBadResponseCount() const { return badResponses.load(); }

  // What one request brought.
  struct RequestResult {
    unsigned samples = 0;
    int status = 0;
    int skippedScans = 0;
  };

  // The frames of one response, in order, parsed and converted into out
  // (room for the frames' capacity). Rejects the whole response, converting
  // nothing, when a frame claims more samples than it carries (1264) or holds
  // a device error as its status (thrown as such). Exposed for the fuzz
  // target; used by the thread.
  RequestResult ParseResponse(const uint8_t* bytes, const std::vector<int>& frameSamples, double* out);

 protected:
  int DisableForShutdown() override;

 private:
  void ReadFromDeviceProduceSamples();
  void GetStreamData(unsigned numSamples);
  RequestResult RequestSamples(unsigned numSamples, double* out);
  void WriteCalibratedSamplesToBuffer(unsigned count, const double* samples, int skippedScans, int status);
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
  std::atomic<uint64_t> badResponses{0};
};

#endif
