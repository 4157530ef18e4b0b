/*
 * Polls the device for stream data through command-response register reads, on one reader thread
 * that also converts and writes the samples. Each pass picks a count of whole scans, bounded by
 * what a burst still needs. It splits the count into frames, reads them in one framed access under
 * readerLock, parses them and writes them to the host buffer with their status. deviceSleeper
 * paces the requests using the device's reported backlog. Shutdown takes readerLock so it never
 * lands inside a request.
 */
#include "os_indep/stream/CommandResponseWatchdog.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/OperationalConstraints.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/ChannelList.h"
#include "os_indep/stream/StreamBucket.h"
#include "os_indep/util/Platform.h"

namespace {

constexpr int kFrameHeaderBytes = CommandResponseFrameParser::HEADER_BYTES;

// Bytes of the responses to the frames a request of samplesPerPacket samples
// needs.
size_t ResponseBytesFor(unsigned samplesPerPacket) {
  // Frames are rounded up: one header per started frame plus 2 bytes per sample.
  const unsigned frames = (samplesPerPacket + CommandResponseWatchdog::MAX_SAMPLES_PER_FRAME - 1) /
                          CommandResponseWatchdog::MAX_SAMPLES_PER_FRAME;
  return static_cast<size_t>(frames) * kFrameHeaderBytes + 2u * samplesPerPacket;
}

}  // namespace

CommandResponseWatchdog::CommandResponseWatchdog(const boost::shared_ptr<ZELDev>& owner, StreamBucket* bucket,
                                                 const ChannelList* channels, bool autoRecovery,
                                                 unsigned samplesPerPacket, double deviceScanRate,
                                                 CalibrationStrategy* calibrator, unsigned burstScans)
    : StreamWatchdog(owner, bucket, channels, autoRecovery, deviceScanRate, samplesPerPacket, calibrator,
                     burstScans),
      numChannels(channels->numChannels),
      burstScansToCome(burstScans),
      nextSampleCount(0),
      response(ResponseBytesFor(std::max(samplesPerPacket, numChannels))),
      scratch(std::max(samplesPerPacket, numChannels)),
      parser(handle, channels, calibrator) {
  // Osprey devices are refused before the reader thread is started.
  if (deviceType == ZEL_dtOSPREY) {
    throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
  nextSampleCount = NextSampleCount();
  // The time the device needs to sample one packet: 100 samples of 4 channels at 1000 scans/s is
  // 25 ms.
  const double msPerPacket = 1000.0 * samplesPerPacket / (numChannels * deviceScanRate);
  deviceSleeper = StreamSleeper(msPerPacket, 1, samplesPerPacket, numChannels, "device");
  sleeperTemplate = deviceSleeper;
  StartThread(
      &readerThread, [this]() { ReadFromDeviceProduceSamples(); }, ZEL_THREAD_PRIORITY_HIGHEST);

  std::ostringstream text;
  text << "CommandResponse streaming initialized. "
       << "ZEL buffer size: " << bucket->GetNumWritable() / numChannels << " scans"
       << ", deviceScanRate: " << deviceScanRate << ", msPerPacket: " << static_cast<int>(msPerPacket);
  Logger::GetLogger()->Log(ZEL_TRACE, text.str(), handle);
}

CommandResponseWatchdog::~CommandResponseWatchdog() {
  Teardown();
}

int CommandResponseWatchdog::DisableForShutdown() {
  // Not in the middle of a request: the thread sees the stop after it.
  boost::lock_guard<boost::mutex> reading(readerLock);
  return StreamWatchdog::DisableForShutdown();
}

void CommandResponseWatchdog::ReadFromDeviceProduceSamples() {
  // Before start, after a stop, or once a burst has ended, the pass only sleeps idly, cut short by
  // a stop.
  if (stopRequested.load() || !started.load() || burstDone.load()) {
    deviceSleeper.IdleSleep(&stopRequested);
    return;
  }
  GetStreamData(nextSampleCount);
  // Recomputed after the data arrives, since CountDownBurst has lowered the burst's remainder.
  nextSampleCount = NextSampleCount();
}

void CommandResponseWatchdog::GetStreamData(unsigned numSamples) {
  // Both checks guard the scan alignment that the burst count relies on; the counts
  // NextSampleCount returns always pass them.
  if (numSamples == 0) {
    fprintf(stderr, "numSamples == 0\n");
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  if (numSamples % numChannels != 0) {
    fprintf(stderr, "numSamples (%u) %% channelList->numChannels (%u) != 0\n", numSamples, numChannels);
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  unsigned obtained = 0;
  while (obtained < numSamples && !burstDone.load() && !stopRequested.load()) {
    // Each request asks for at most one packet; a samplesPerPacket of 0 asks for the whole count
    // at once.
    const unsigned chunk = std::min(samplesPerPacket > 0 ? samplesPerPacket : numSamples, numSamples - obtained);
    deviceSleeper.VariableSleep(&stopRequested);
    CommandResponseFrameParser::Result result = RequestSamples(chunk, scratch.data());
    // RequestSamples stored the response's backlog, which the sleeper uses to pace the next
    // request.
    deviceSleeper.UpdateScansBacklog(deviceScanBacklog);
    // Each response goes to the host buffer with its own status, so an
    // auto-recovery's skipped count stays with the dummy scan it belongs to.
    WriteCalibratedSamplesToBuffer(result.samples, scratch.data(), deviceScanBacklog, result.skippedScans,
                                   result.status);
    CountDownBurst(result.samples);
    obtained += result.samples;
    if (result.status == ZELE_STREAM_BURST_COMPLETE) {
      // After the samples: the end of a burst is published only once its
      // data is in.
      burstDone.store(true);
      RecordStopReason(ZELE_STREAM_BURST_COMPLETE);
    } else if (result.samples < chunk) {
      // The device had fewer samples than asked for: ask again once the rest
      // has been sampled, rather than poll it back to back for a few at a
      // time (each poll is a round trip that costs both ends).
      const double missingUs = 1e6 * (chunk - result.samples) / (numChannels * deviceScanRate);
      deviceSleeper.GetChronos().Sleep(
          static_cast<int64_t>(std::min(missingUs, 1000.0 * deviceSleeper.GetExpectedMsPerPacket())),
          &stopRequested);
    }
  }
}

void CommandResponseWatchdog::CountDownBurst(unsigned obtained) {
  // With both remainders at zero nothing is counted.
  if (burstScansToCome == 0 && burstSamplesToCome == 0) {
    return;
  }
  // Takes the obtained samples off a remainder kept as whole scans plus loose samples, borrowing a
  // scan when needed: 10 scans, 0 samples, 4 channels and 6 obtained give 8 scans and 2 samples.
  const unsigned partial = obtained % numChannels;
  const unsigned borrow = burstSamplesToCome < partial ? 1 : 0;
  const int64_t scans = static_cast<int64_t>(burstScansToCome) - borrow - obtained / numChannels;
  const int64_t samples = static_cast<int64_t>(burstSamplesToCome) + (borrow ? numChannels : 0) - partial;
  // Receiving more than the remainder ends the count at zero rather than going negative.
  if (scans < 0 || samples < 0) {
    burstScansToCome = 0;
    burstSamplesToCome = 0;
    return;
  }
  burstScansToCome = static_cast<unsigned>(scans);
  burstSamplesToCome = static_cast<unsigned>(samples);
}

unsigned CommandResponseWatchdog::NextSampleCount() const {
  const unsigned left = burstSamplesToCome + numChannels * burstScansToCome;
  const bool counting = burstSamplesToCome != 0 || burstScansToCome != 0;
  // A full packet unless a burst has less left, then trimmed to whole scans: 100 samples with 3
  // channels gives 99, and 2 samples with 3 channels gives 0, then 3.
  unsigned count = counting && left < samplesPerPacket ? left : samplesPerPacket;
  count -= count % numChannels;
  // A packet smaller than one scan still asks for a whole scan.
  return count > 0 ? count : numChannels;
}

CommandResponseFrameParser::Result CommandResponseWatchdog::RequestSamples(unsigned numSamples, double* out) {
  std::vector<int> addresses;
  std::vector<int> registers;
  std::vector<int> frameSamples;
  size_t bytes = 0;
  // Splits the request into frames of at most MAX_SAMPLES_PER_FRAME samples, each read from
  // STREAM_DATA_CR as its samples plus the header registers.
  for (unsigned remaining = numSamples; remaining > 0;) {
    const int samples = static_cast<int>(std::min<unsigned>(remaining, MAX_SAMPLES_PER_FRAME));
    addresses.push_back(STREAM_DATA_CR);
    registers.push_back(samples + FRAME_HEADER_REGISTERS);
    frameSamples.push_back(samples);
    bytes += 2u * static_cast<size_t>(samples + FRAME_HEADER_REGISTERS);
    remaining -= static_cast<unsigned>(samples);
  }
  // The response buffer was sized at construction; a larger request is refused before any device
  // access.
  if (bytes > response.size()) {
    Logger::GetLogger()->Log(ZEL_ERROR,
                             "Please contact Zelmark: AddFramesToIntent -- byteDataOffset > byteDataSize", handle);
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }

  // readerLock is held through the access and the parse, so DisableForShutdown waits for both. The
  // stop checks run under the lock, so a shutdown that took it first is seen here.
  boost::lock_guard<boost::mutex> reading(readerLock);
  // The device is held weakly; a device already gone counts as a stopped stream.
  boost::shared_ptr<ZELDev> owner = device.lock();
  if (!started.load() || stopRequested.load() || !owner) {
    throw static_cast<int>(ZELE_STREAM_STOPPED);
  }
  UserIntent intent;
  intent.SetDevice(owner);
  OperationalConstraints constraints;
  constraints.SetAllowsChunkedFeedbacks(true);
  constraints.SetAllowsSingleDirectionPackets(false);
  intent.SetOperationalConstraints(constraints);
  const int error = ZEL_FrameBasedReadBytes(&intent, static_cast<int>(addresses.size()), addresses.data(),
                                            registers.data(), response.data());
  if (error != 0) {
    Logger::GetLogger()->Log(ZEL_ERROR, "Stream sample request failure: " + std::to_string(error), handle);
    // Access errors are thrown as their codes, as are the parser's rejections.
    throw error;
  }
  CommandResponseFrameParser::Result result = parser.Parse(response.data(), frameSamples, out);
  // Kept for GetStreamData, which passes it to the sleeper and the host buffer.
  deviceScanBacklog = result.deviceScanBacklog;
  Logger::GetLogger()->Logf(ZEL_TRACE, handle,
                            "End CommandResponse stream request iteration. numSamplesReturned: %d, "
                            "streamStatus: %d, numSkippedScans: %d",
                            static_cast<int>(result.samples), result.status, result.skippedScans);
  return result;
}
