// Stream packets as a device pushes them: the Modbus and stream header
// checks, the conversion of the data words and the host buffer they go into,
// with its expansion of the device's skipped scans, then the reads.
//
// Input: a byte for the channel count (1 to 8), one for the samples per
// packet (1 to 64), one for the burst length (0: continuous), one for
// whether auto-recovery is on; the rest is cut into packets of that size.
// A packet whose header fails is dropped, as a stream would stop on it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/ChannelList.h"
#include "os_indep/stream/StreamBucket.h"
#include "os_indep/stream/StreamPacketDecoder.h"

namespace {

// Codes as values, and the device's gap marker in a scan's first channel as
// the dummy value, as the models' calibrators give them.
class CodeCalibrator : public CalibrationStrategy {
 public:
  double CalibrateSample(const unsigned char* bytes, int, const ChannelList*, unsigned channelIndex) override {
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSourceTreeFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader reader(data, size);
  ChannelList channels;
  channels.numChannels = 1 + reader.Byte() % 8;
  for (unsigned i = 0; i < channels.numChannels; ++i) {
    channels.addresses.push_back(2 * i);
    channels.gainIndices.push_back(0);
    channels.resolutionIndices.push_back(1);
  }
  const unsigned samplesPerPacket = 1 + reader.Byte() % 64;
  const unsigned burstScans = reader.Byte() % 4 == 0 ? reader.Byte() : 0;
  const bool autoRecovery = reader.Byte() % 2 == 0;
  const int packetBytes = static_cast<int>(samplesPerPacket) * 2 + StreamPacketDecoder::HEADER_BYTES;

  CodeCalibrator calibrator;
  StreamPacketDecoder decoder(0, 16, &channels, &calibrator, burstScans);
  // A small buffer, so that fuzzed skipped-scan counts also fill it.
  StreamBucket bucket(1, 100.0, samplesPerPacket, &channels, autoRecovery, 0);
  std::vector<double> samples(samplesPerPacket);
  std::vector<double> out(4096);
  uint16_t expectedID = 0;
  while (!reader.Empty()) {
    std::vector<uint8_t> packet = reader.Bytes(static_cast<size_t>(packetBytes));
    if (packet.size() < static_cast<size_t>(packetBytes)) {
      break;
    }
    try {
      int received = -1;
      decoder.CheckModbusHeader(packet.data(), expectedID, packetBytes - 6, &received);
      ++expectedID;
      StreamPacketStatus header = decoder.ParseStreamHeader(packet.data());
      unsigned count = decoder.ExtractSamplesFromType16(packet.data() + StreamPacketDecoder::HEADER_BYTES,
                                                        samplesPerPacket, header.status, samples.data());
      bucket.AddSamples(count, samples.data(), header.backlog, header.skippedScans, header.status);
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
