#include "os_indep/stream/StreamPacketDecoder.h"

#include <cmath>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/ChannelList.h"

namespace {

constexpr int kProtocolID = 1;
constexpr double kDummyValue = -9999.0;

inline bool IsDummy(double value) {
  return std::fabs(value - kDummyValue) < 0.01;
}

bool IsStreamStatus(int status) {
  return status == 0 || status == ZELE_STREAM_AUTO_RECOVERY_ACTIVE || status == ZELE_STREAM_AUTO_RECOVERY_END ||
         status == ZELE_STREAM_BURST_COMPLETE;
}

}  // namespace

StreamPacketDecoder::StreamPacketDecoder(int handle, int expectedStreamType, const ChannelList* channels,
                                         CalibrationStrategy* calibrator, unsigned burstScans)
    : handle(handle),
      expectedStreamType(expectedStreamType),
      channels(channels),
      calibrator(calibrator),
      burst(burstScans > 0),
      burstScansToCome(burstScans) {}

void StreamPacketDecoder::CheckModbusHeader(const uint8_t* packet, uint16_t expectedID, int expectedLength,
                                            int* transactionID) const {
  int id = BigEndian16(packet);
  int protocolID = BigEndian16(packet + 2);
  int length = BigEndian16(packet + 4);
  int function = packet[7];
  *transactionID = id;
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  if (id != expectedID) {
    logger->Logf(ZEL_ERROR, handle, "TransactionID was %d, but was expected to be %d", id, expectedID);
    throw static_cast<int>(ZELE_TRANSACTION_ID_ERR);
  }
  if (protocolID != kProtocolID) {
    logger->Logf(ZEL_ERROR, handle, "Protocol was %d, but was expected to be %d", protocolID, kProtocolID);
    throw static_cast<int>(ZELE_PROTOCOL_ID_ERR);
  }
  if (function != STREAM_FUNCTION) {
    logger->Logf(ZEL_ERROR, handle, "Function ID was %d, but was expected to be %d", function, STREAM_FUNCTION);
    throw static_cast<int>(ZELE_FUNCTION_ERR);
  }
  if (length != expectedLength) {
    logger->Logf(ZEL_ERROR, handle, "Modbus length was %d, but was expected to be %d", length, expectedLength);
    throw static_cast<int>(ZELE_INCORRECT_MODBUS_LENGTH);
  }
}

StreamPacketStatus StreamPacketDecoder::ParseStreamHeader(const uint8_t* packet) const {
  int streamType = packet[8];
  if (streamType != expectedStreamType) {
    Logger::GetLogger()->Logf(ZEL_ERROR, handle, "Unexpected stream type: %d, expected %d", streamType,
                              expectedStreamType);
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  StreamPacketStatus header;
  header.backlog = BigEndian16(packet + 10);
  header.status = BigEndian16(packet + 12);
  if (!IsStreamStatus(header.status)) {
    throw header.status;
  }
  header.skippedScans = header.status == ZELE_STREAM_AUTO_RECOVERY_END ? BigEndian16(packet + 14) : 0;
  return header;
}

unsigned StreamPacketDecoder::ExtractSamplesFromType16(const uint8_t* data, unsigned numWords, int status,
                                                       double* out) {
  unsigned kept = 0;
  const unsigned numChannels = channels->numChannels;
  const bool burstEnding = status == ZELE_STREAM_BURST_COMPLETE;
  for (unsigned i = 0; i < numWords; ++i) {
    uint16_t word = BigEndian16(data + 2 * i);
    double value =
        calibrator->CalibrateSample(reinterpret_cast<const unsigned char*>(&word), 2, channels, channelIndex);
    bool dummy = IsDummy(value);
    // The device fills the last packet of a burst with dummy words.
    if (burstEnding && dummy && burstScansToCome == 0 && burstSamplesToCome == 0) {
      continue;
    }
    out[kept++] = value;
    channelIndex = channelIndex + 1 == numChannels ? 0 : channelIndex + 1;
    if (burst && !dummy) {
      if (burstSamplesToCome > 0) {
        --burstSamplesToCome;
      } else {
        if (burstScansToCome > 0) {
          --burstScansToCome;
        }
        burstSamplesToCome = numChannels - 1;
      }
    }
  }
  return kept;
}
