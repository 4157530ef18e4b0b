/*
 * Parses one command-response read of several frames into calibrated samples. A first pass
 * validates every frame header; a second converts the valid words with the calibrator and collects
 * status, backlog and skipped scans into a Result. channelIndex persists between calls, so a scan
 * split across responses keeps its channel order.
 */
#include "os_indep/stream/CommandResponseFrameParser.h"

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/ChannelList.h"
#include "os_indep/stream/StreamPacketDecoder.h"

CommandResponseFrameParser::CommandResponseFrameParser(int handle, const ChannelList* channels,
                                                       CalibrationStrategy* calibrator)
    : handle(handle), channels(channels), calibrator(calibrator) {}

CommandResponseFrameParser::Result CommandResponseFrameParser::Parse(const uint8_t* bytes,
                                                                     const std::vector<int>& frameSamples,
                                                                     double* out) {
  // Every frame is checked before any is converted: a frame claiming more
  // samples than it carries would have us read past it, and converting the
  // frames before it would leave a response half taken.
  const uint8_t* frame = bytes;
  for (int capacity : frameSamples) {
    // Each frame takes HEADER_BYTES plus its full capacity whatever its valid count, so the next
    // frame is located from capacity.
    const int valid = StreamPacketDecoder::BigEndian16(frame);
    if (valid > capacity) {
      badResponses.fetch_add(1);
      Logger::GetLogger()->Logf(
          ZEL_ERROR, handle, "CommandResponse frame reports %d samples but carries at most %d", valid, capacity);
      throw static_cast<int>(ZELE_INCORRECT_NUM_RESPONSE_BYTES);
    }
    const int status = StreamPacketDecoder::BigEndian16(frame + 4);
    if (!StreamPacketDecoder::IsStreamStatus(status)) {
      // A status that is not a stream status is the device's error code and is thrown unchanged.
      throw status;
    }
    frame += HEADER_BYTES + 2 * capacity;
  }

  const unsigned numChannels = channels->numChannels;
  Result result;
  frame = bytes;
  for (int capacity : frameSamples) {
    const int valid = StreamPacketDecoder::BigEndian16(frame);
    const int status = StreamPacketDecoder::BigEndian16(frame + 4);
    // Backlog bytes become scans at 2 bytes per sample: 480 bytes with 4 channels is 60 scans.
    // Each frame overwrites the value, so the last frame's backlog is kept.
    result.deviceScanBacklog = StreamPacketDecoder::BigEndian16(frame + 2) / static_cast<int>(2 * numChannels);
    if (status != 0) {
      result.status = status;
    }
    if (status == ZELE_STREAM_AUTO_RECOVERY_END) {
      result.skippedScans = StreamPacketDecoder::BigEndian16(frame + 6);
    }
    const uint8_t* words = frame + HEADER_BYTES;
    // Each big-endian word becomes a host-order uint16 before CalibrateSample, which expects host
    // order; the channel index wraps, so 3 channels go 0, 1, 2, 0.
    for (int i = 0; i < valid; ++i) {
      const uint16_t word = StreamPacketDecoder::BigEndian16(words + 2 * i);
      out[result.samples++] =
          calibrator->CalibrateSample(reinterpret_cast<const unsigned char*>(&word), 2, channels, channelIndex);
      channelIndex = channelIndex + 1 == numChannels ? 0 : channelIndex + 1;
    }
    // Frames after the burst's end are neither read nor converted, and no skipped count is
    // reported for it.
    if (status == ZELE_STREAM_BURST_COMPLETE) {
      result.skippedScans = 0;
      break;
    }
    frame += HEADER_BYTES + 2 * capacity;
  }
  return result;
}
