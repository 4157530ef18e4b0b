// Stream packets as a device pushes them: the Modbus and stream header
// checks, the conversion of the data words (type 16, or the Osprey's type 17
// with its interleaved analog block, dummy scans and burst filler), or the
// frames a polled (WiFi) device answers, and the host buffer they go into,
// with its expansion of the device's skipped scans, then the reads.
//
// Input: a byte for the channel count (1 to 8; bit 7 set: type 17; else bit
// 6 set: command-response frames of the samples-per-packet size), one for
// the samples per packet (1 to 64), one for the burst length (0:
// continuous), one for whether auto-recovery is on; for type 17 one byte per
// channel choosing its address; the rest is cut into packets of that size.
// A packet whose header fails is dropped, as a stream would stop on it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/ChannelList.h"
#include "os_indep/stream/CommandResponseFrameParser.h"
#include "os_indep/stream/StreamBucket.h"
#include "os_indep/stream/StreamPacketDecoder.h"

namespace {

// Codes as values, and the device's gap marker in a scan's first channel as
// the dummy value, as the models' calibrators give them.
class CodeCalibrator : public CalibrationStrategy {
 public:
  double CalibrateSample(const unsigned char* bytes, int length, const ChannelList*,
                         unsigned channelIndex) override {
    if (length == 4) {
      inDummy = false;
      return bytes[0] | bytes[1] << 8 | bytes[2] << 16;
    }
    uint16_t word = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    if (word == 0xFFFF && (channelIndex == 0 || inDummy)) {
      inDummy = true;
      return -9999.0;
    }
    inDummy = false;
    return word;
  }
  void PrepareForStream(const boost::shared_ptr<ZELDev>&) override {}

 private:
  bool inDummy = false;
};

// Analog inputs by both addresses, one without a block input, a temperature
// channel and 16-bit registers.
constexpr unsigned kOspreyAddresses[] = {0, 2, 4, 6, 8, 10, 12, 14, 650, 652, 664, 16, 600, 700, 2000, 6000};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSourceTreeFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader reader(data, size);
  ChannelList channels;
  const uint8_t layout = reader.Byte();
  const int streamType =
      (layout & 0x80) != 0 ? StreamPacketDecoder::STREAM_TYPE_OSPREY : StreamPacketDecoder::STREAM_TYPE_AVIAN;
  channels.numChannels = 1 + layout % 8;
  const unsigned samplesPerPacket = 1 + reader.Byte() % 64;
  const unsigned burstScans = reader.Byte() % 4 == 0 ? reader.Byte() : 0;
  const bool autoRecovery = reader.Byte() % 2 == 0;
  for (unsigned i = 0; i < channels.numChannels; ++i) {
    if (streamType == StreamPacketDecoder::STREAM_TYPE_OSPREY) {
      channels.addresses.push_back(
          kOspreyAddresses[reader.Byte() % (sizeof(kOspreyAddresses) / sizeof(unsigned))]);
    } else {
      channels.addresses.push_back(2 * i);
    }
    channels.gainIndices.push_back(0);
    channels.resolutionIndices.push_back(1);
  }
  const int packetBytes = static_cast<int>(samplesPerPacket) * 2 + StreamPacketDecoder::HEADER_BYTES;

  CodeCalibrator calibrator;
  StreamPacketDecoder decoder(0, streamType, &channels, &calibrator, burstScans);
  // A small buffer, so that fuzzed skipped-scan counts also fill it.
  StreamBucket bucket(1, 100.0, samplesPerPacket, &channels, autoRecovery, 0);
  std::vector<double> samples(StreamPacketDecoder::OutputCapacity(streamType, samplesPerPacket, channels));
  std::vector<double> out(4096);
  uint16_t expectedID = 0;
  const bool commandResponse = streamType == StreamPacketDecoder::STREAM_TYPE_AVIAN && (layout & 0x40) != 0;
  CommandResponseFrameParser frames(0, &channels, &calibrator);
  const std::vector<int> frameSamples = {static_cast<int>(samplesPerPacket)};
  const size_t frameBytes = CommandResponseFrameParser::HEADER_BYTES + 2 * samplesPerPacket;
  while (!reader.Empty()) {
    const size_t chunk = commandResponse ? frameBytes : static_cast<size_t>(packetBytes);
    std::vector<uint8_t> packet = reader.Bytes(chunk);
    if (packet.size() < chunk) {
      break;
    }
    try {
      if (commandResponse) {
        CommandResponseFrameParser::Result result = frames.Parse(packet.data(), frameSamples, samples.data());
        bucket.AddSamples(result.samples, samples.data(), result.deviceScanBacklog, result.skippedScans,
                          result.status);
      } else {
        int received = -1;
        decoder.CheckModbusHeader(packet.data(), expectedID, packetBytes - 6, &received);
        ++expectedID;
        StreamPacketStatus header = decoder.ParseStreamHeader(packet.data());
        const uint8_t* words = packet.data() + StreamPacketDecoder::HEADER_BYTES;
        unsigned count =
            streamType == StreamPacketDecoder::STREAM_TYPE_OSPREY
                ? decoder.ExtractSamplesFromType17(words, samplesPerPacket, header, samples.data(), samples.size())
                : decoder.ExtractSamplesFromType16(words, samplesPerPacket, header.status, samples.data());
        bucket.AddSamples(count, samples.data(), header.backlog, header.skippedScans, header.status);
      }
    } catch (int) {
    }
    unsigned returned = 0;
    int deviceBacklog = 0;
    int status = 0;
    int hostBacklog = 0;
    try {
      bucket.AccessDataAvailable(static_cast<unsigned>(out.size()), out.data(), &returned, &deviceBacklog, &status,
                                 &hostBacklog);
    } catch (int) {
    }
  }
  return 0;
}
