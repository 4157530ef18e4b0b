#ifndef ZEL_OS_INDEP_STREAM_STREAMPACKETDECODER_H
#define ZEL_OS_INDEP_STREAM_STREAMPACKETDECODER_H

#include <cstdint>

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

  static uint16_t BigEndian16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

 private:
  const int handle;
  const int expectedStreamType;
  const ChannelList* const channels;
  CalibrationStrategy* const calibrator;
  const bool burst;
  unsigned channelIndex = 0;
  unsigned burstScansToCome;
  unsigned burstSamplesToCome = 0;
};

#endif
