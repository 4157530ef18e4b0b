#ifndef ZEL_OS_INDEP_STREAM_STREAMPACKETDECODER_H
#define ZEL_OS_INDEP_STREAM_STREAMPACKETDECODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

class CalibrationStrategy;
struct ChannelList;

// What a stream packet says beyond its samples.
struct StreamPacketStatus {
  int backlog = 0;
  int status = 0;
  // Scans the device skipped (with status 2941), else 0.
  int skippedScans = 0;
};

// Reads the packets an auto-response device pushes: checks of the Modbus
// and stream headers, and the conversion of the data words into values. Keeps
// where the next word falls in the scan and how much of a burst is still to
// come, so it serves one stream from its first packet on.
class StreamPacketDecoder {
 public:
  static constexpr int HEADER_BYTES = 16;
  static constexpr int STREAM_FUNCTION = 76;

  StreamPacketDecoder(int handle, int expectedStreamType, const ChannelList* channels,
                      CalibrationStrategy* calibrator, unsigned burstScans);

  // The Modbus header: throws 1279 (transaction ID), 1280 (protocol), 1283
  // (function) or 1254 (length), each logged. *transactionID receives the ID
  // found, also when it throws.
  void CheckModbusHeader(const uint8_t* packet, uint16_t expectedID, int expectedLength, int* transactionID) const;
  // The stream header: throws 1221 for another stream type, and a status
  // that is not a stream status (a device error) as its code.
  StreamPacketStatus ParseStreamHeader(const uint8_t* packet) const;
  // Converts numWords data words of a type-16 packet into out (room for
  // numWords values); returns how many values were kept (a burst's filler
  // after its last scan is dropped).
  unsigned ExtractSamplesFromType16(const uint8_t* data, unsigned numWords, int status, double* out);

  // Converts numWords data words of a type-17 (Osprey) packet into out, room
  // for capacity values (see OutputCapacity); returns how many values were
  // written: exactly one per channel in scan-list order, the analog inputs
  // taken from the scan's interleaved block, a dummy scan of -9999 values at
  // the auto-recovery index of a 2941 packet, nothing after a burst's last
  // scan. Gathering and dummy-byte consumption continue across packets.
  // Throws 1221 for a dummy-scan byte other than 0xFF or a full out, 1250
  // for an analog channel of an input the block does not carry, and what
  // the calibrator throws.
  unsigned ExtractSamplesFromType17(const uint8_t* data, unsigned numWords, const StreamPacketStatus& header,
                                    double* out, size_t capacity);

  // Values one packet of samplesPerPacket words can yield: one per word for
  // type 16; for type 17 up to a scan per scan's words, plus the scans a
  // packet can end or begin, plus a dummy scan.
  static size_t OutputCapacity(int streamType, unsigned samplesPerPacket, const ChannelList& channels);
  // Data words one Osprey scan occupies: one per channel that is not
  // AIN-only, plus the 12 words of the interleaved analog block when any
  // channel is AIN-only.
  static unsigned OspreyWordsPerScan(const ChannelList& channels);

  static constexpr int STREAM_TYPE_AVIAN = 16;
  static constexpr int STREAM_TYPE_OSPREY = 17;
  static constexpr unsigned INTERLEAVED_BYTES = 24;
  static constexpr unsigned INTERLEAVED_INPUTS = 8;

  // 0, or one of the device's stream statuses (auto-recovery active or
  // ended, burst complete); anything else is a device error.
  static bool IsStreamStatus(int status);
  static uint16_t BigEndian16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

 private:
  // One value out, the channel index advanced, the burst counted down.
  void Emit(double value, double* out, unsigned* count, size_t capacity);
  bool BurstDone() const { return burst && burstScansToCome == 0 && burstSamplesToCome == 0; }
  void ConsumeAutoRecoverBytes(const uint8_t* data, unsigned numBytes, unsigned* position);
  void TransposeInterleaved();
  double CalibrateInput(unsigned channel);

  const int handle;
  const int expectedStreamType;
  const ChannelList* const channels;
  CalibrationStrategy* const calibrator;
  const bool burst;
  unsigned channelIndex = 0;
  unsigned burstScansToCome;
  unsigned burstSamplesToCome = 0;

  // Type 17. Per channel: AIN-only (taken from the interleaved block) and
  // its input; the first AIN-only channel of the scan gathers the block.
  std::vector<uint8_t> ainOnly;
  std::vector<unsigned> inputs;
  unsigned firstAinOnly = 0;
  unsigned wordsPerScan = 0;
  uint8_t interleaved[INTERLEAVED_BYTES] = {};
  unsigned interleavedFilled = 0;
  uint32_t inputCodes[INTERLEAVED_INPUTS] = {};
  bool consumingAutoRecover = false;
  unsigned autoRecoverBytes = 9999;
};

#endif
