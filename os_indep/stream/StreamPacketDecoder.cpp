/*
 * Turns the raw packets a device pushes during a stream into calibrated values. CheckModbusHeader
 * and ParseStreamHeader validate a packet's first bytes and throw int error codes.
 * ExtractSamplesFromType16 or ExtractSamplesFromType17 then convert its data words through the
 * CalibrationStrategy. Every value goes through Emit, which keeps channelIndex and the burst
 * countdown, so one decoder must see the packets of one stream in order. In type 17 packets,
 * ordinary channels are single words and all AIN-only channels of a scan share one 24-byte
 * interleaved block; the block is gathered across packet boundaries, bit-transposed into per-input
 * codes and calibrated per channel, and auto-recovery dummy bytes are skipped across packets too.
 */
#include "os_indep/stream/StreamPacketDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/ChannelList.h"

namespace {

// CheckModbusHeader compares the protocol field at bytes 2-3 with this value.
constexpr int kProtocolID = 1;
constexpr unsigned kFirstAltAinAddress = 650;
constexpr uint8_t kAutoRecoverByte = 0xFF;
// Written for every channel of a dummy scan; IsDummy accepts any value within 0.01 of it.
constexpr double kDummyValue = -9999.0;

inline bool IsDummy(double value) {
  return std::fabs(value - kDummyValue) < 0.01;
}

}  // namespace

StreamPacketDecoder::StreamPacketDecoder(int handle, int expectedStreamType, const ChannelList* channels,
                                         CalibrationStrategy* calibrator, unsigned burstScans)
    : handle(handle),
      expectedStreamType(expectedStreamType),
      channels(channels),
      calibrator(calibrator),
      burst(burstScans > 0),
      burstScansToCome(burstScans) {
  // Builds per-channel tables in scan-list order: ainOnly marks channels read from the interleaved
  // block, inputs the block input each would read; addresses at or above 650 are offset by 650
  // before halving, so address 4 and address 654 both give input 2.
  for (unsigned address : channels->addresses) {
    const bool analog = DeviceUtilities::AddressIsAINOnly(static_cast<int>(address));
    ainOnly.push_back(analog ? 1 : 0);
    inputs.push_back(address >= kFirstAltAinAddress ? (address - kFirstAltAinAddress) / 2 : address / 2);
  }
  // Index of the first AIN-only channel, or the number of addresses when there is none; in
  // ExtractSamplesFromType17 only this channel consumes the block's bytes, and later AIN-only
  // channels reuse the codes it decoded.
  firstAinOnly = static_cast<unsigned>(std::find(ainOnly.begin(), ainOnly.end(), 1) - ainOnly.begin());
  wordsPerScan = OspreyWordsPerScan(*channels);
}

unsigned StreamPacketDecoder::OspreyWordsPerScan(const ChannelList& channels) {
  unsigned other = 0;
  bool anyAinOnly = false;
  for (unsigned address : channels.addresses) {
    if (DeviceUtilities::AddressIsAINOnly(static_cast<int>(address))) {
      anyAinOnly = true;
    } else {
      ++other;
    }
  }
  // E.g. two ordinary channels plus any number of AIN-only ones give 2 + 24 / 2 = 14 words; an
  // empty list gives 0.
  return other + (anyAinOnly ? INTERLEAVED_BYTES / 2 : 0);
}

size_t StreamPacketDecoder::OutputCapacity(int streamType, unsigned samplesPerPacket,
                                           const ChannelList& channels) {
  // Other stream types yield at most one value per word.
  if (streamType != STREAM_TYPE_OSPREY) {
    return samplesPerPacket;
  }
  // Every complete scan takes wordsPerScan words; a packet may also finish a
  // scan begun in the one before, begin one it does not finish, and hold a
  // dummy scan. A scan of many analog channels yields more values than words.
  const unsigned wordsPerScan = std::max(1u, OspreyWordsPerScan(channels));
  // The max(1u, ...) keeps an empty channel list from dividing by zero. E.g. 100 words and 20
  // channels, all AIN-only: 12 words per scan, 100 / 12 + 3 = 11 scans, capacity max(100, 220) =
  // 220.
  const size_t scans = samplesPerPacket / wordsPerScan + 3;
  return std::max<size_t>(samplesPerPacket, scans * channels.numChannels);
}

void StreamPacketDecoder::CheckModbusHeader(const uint8_t* packet, uint16_t expectedID, int expectedLength,
                                            int* transactionID) const {
  // Fields are big-endian: transaction ID at bytes 0-1, protocol at 2-3, length at 4-5, function
  // code at byte 7; byte 6 is not checked.
  int id = BigEndian16(packet);
  int protocolID = BigEndian16(packet + 2);
  int length = BigEndian16(packet + 4);
  int function = packet[7];
  *transactionID = id;
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  // The checks run in this order, so a packet wrong in several fields reports only the first
  // failing one.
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

bool StreamPacketDecoder::IsStreamStatus(int status) {
  return status == 0 || status == ZELE_STREAM_AUTO_RECOVERY_ACTIVE || status == ZELE_STREAM_AUTO_RECOVERY_END ||
         status == ZELE_STREAM_BURST_COMPLETE;
}

StreamPacketStatus StreamPacketDecoder::ParseStreamHeader(const uint8_t* packet) const {
  // Byte 8 holds the stream type, bytes 10-11 the backlog, 12-13 the status, and only for the
  // auto-recovery-end status bytes 14-15 the skipped scans.
  int streamType = packet[8];
  if (streamType != expectedStreamType) {
    Logger::GetLogger()->Logf(ZEL_ERROR, handle, "Unexpected stream type: %d, expected %d", streamType,
                              expectedStreamType);
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  StreamPacketStatus header;
  header.backlog = BigEndian16(packet + 10);
  header.status = BigEndian16(packet + 12);
  if (!StreamPacketDecoder::IsStreamStatus(header.status)) {
    // A device error is thrown as the int status itself, the same form as the other errors thrown
    // here.
    throw header.status;
  }
  header.skippedScans = header.status == ZELE_STREAM_AUTO_RECOVERY_END ? BigEndian16(packet + 14) : 0;
  return header;
}

unsigned StreamPacketDecoder::ExtractSamplesFromType16(const uint8_t* data, unsigned numWords, int status,
                                                       double* out) {
  unsigned kept = 0;
  const bool burstEnding = status == ZELE_STREAM_BURST_COMPLETE;
  // Each word is calibrated for the channel Emit last advanced to, so channelIndex carries over
  // from the previous packet.
  for (unsigned i = 0; i < numWords; ++i) {
    uint16_t word = BigEndian16(data + 2 * i);
    double value =
        calibrator->CalibrateSample(reinterpret_cast<const unsigned char*>(&word), 2, channels, channelIndex);
    bool dummy = IsDummy(value);
    // The device fills the last packet of a burst with dummy words.
    if (burstEnding && dummy && burstScansToCome == 0 && burstSamplesToCome == 0) {
      continue;
    }
    // Capacity is numWords and at most one value is emitted per word, so out cannot overflow here.
    Emit(value, out, &kept, numWords);
  }
  return kept;
}

void StreamPacketDecoder::Emit(double value, double* out, unsigned* count, size_t capacity) {
  // Throws before writing, so a capacity too small surfaces as error 1221 rather than a write past
  // out.
  if (*count >= capacity) {
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  out[(*count)++] = value;
  const unsigned numChannels = channels->numChannels;
  // Wraps to 0 after the last channel: with 3 channels the index runs 0, 1, 2, 0.
  channelIndex = channelIndex + 1 == numChannels ? 0 : channelIndex + 1;
  // The first real value of a scan takes one scan off burstScansToCome and leaves numChannels - 1
  // samples to come; dummy values never count. E.g. burstScans 2 with 3 channels: after 6 values
  // both counters are 0 and BurstDone holds.
  if (burst && !IsDummy(value)) {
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

void StreamPacketDecoder::ConsumeAutoRecoverBytes(const uint8_t* data, unsigned numBytes, unsigned* position) {
  // A dummy scan's filler covers as many bytes as one real scan.
  const unsigned dummyBytes = 2 * wordsPerScan;
  // Stops at the packet end with autoRecoverBytes kept, so the next packet resumes skipping where
  // this one stopped.
  while (*position < numBytes && autoRecoverBytes < dummyBytes) {
    const uint8_t byte = data[*position];
    if (byte != kAutoRecoverByte) {
      Logger::GetLogger()->Logf(ZEL_WARNING, handle,
                                "During auto-recovery, expected scan arByteOffset [%u] to be 0xFF, but was %x",
                                autoRecoverBytes, static_cast<unsigned>(byte));
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
    }
    ++*position;
    ++autoRecoverBytes;
  }
  // Sample decoding resumes only once every filler byte has been seen.
  if (autoRecoverBytes >= dummyBytes) {
    consumingAutoRecover = false;
  }
}

void StreamPacketDecoder::TransposeInterleaved() {
  // Byte j of the block carries bit 23 - j of every input, input b in bit b:
  // each third of the block is an 8x8 bit matrix to transpose (bit b of
  // source byte i becomes bit 7 - i of input b's byte), high byte first.
  for (uint32_t& code : inputCodes) {
    // The codes are rebuilt for every block, since the loop below only ORs bits in.
    code = 0;
  }
  // E.g. source byte 0 = 0x01 in the first third sets bit 7 of transposed[0], which lands in bit
  // 23 of inputCodes[0]: the block's first byte carries the most significant bits.
  for (unsigned third = 0; third < 3; ++third) {
    uint8_t transposed[INTERLEAVED_INPUTS] = {};
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned source = interleaved[8 * third + i];
      for (unsigned b = 0; b < INTERLEAVED_INPUTS; ++b) {
        transposed[b] = static_cast<uint8_t>(transposed[b] | (((source >> b) & 1u) << (7 - i)));
      }
    }
    for (unsigned b = 0; b < INTERLEAVED_INPUTS; ++b) {
      inputCodes[b] |= static_cast<uint32_t>(transposed[b]) << (8 * (2 - third));
    }
  }
}

double StreamPacketDecoder::CalibrateInput(unsigned channel) {
  const unsigned input = inputs[channel];
  // Only inputs 0-7 have bits in the block; a channel mapping past them cannot be served.
  if (input >= INTERLEAVED_INPUTS) {
    Logger::GetLogger()->Logf(ZEL_ERROR, handle, "Stream channel %u (address %u) is no interleaved analog input",
                              channel, channels->addresses[channel]);
    throw static_cast<int>(ZELE_INVALID_ADDRESS);
  }
  const uint32_t code = inputCodes[input];
  // The code is passed as its 4 host-order bytes with size 4, while the single words elsewhere are
  // passed with size 2.
  return calibrator->CalibrateSample(reinterpret_cast<const unsigned char*>(&code), 4, channels, channel);
}

unsigned StreamPacketDecoder::ExtractSamplesFromType17(const uint8_t* data, unsigned numWords,
                                                       const StreamPacketStatus& header, double* out,
                                                       size_t capacity) {
  const unsigned numChannels = channels->numChannels;
  // An empty channel list emits nothing and leaves all carried state as it was.
  if (numChannels == 0) {
    return 0;
  }
  const unsigned numBytes = 2 * numWords;
  // With status 2941 the backlog field is the word at which the device's
  // dummy scan begins.
  bool dummyPending = header.status == ZELE_STREAM_AUTO_RECOVERY_END;
  // Backlog counts words, so it is doubled to compare with the byte position.
  const unsigned long dummyPosition = 2ul * static_cast<unsigned>(header.backlog);
  unsigned position = 0;
  unsigned count = 0;
  // Each pass does one step: skip filler bytes, emit the dummy scan, or emit one channel's value.
  // The loop ends when the bytes run out or the burst is done, leaving a partial block and the
  // channel position for the next packet.
  for (;;) {
    if (consumingAutoRecover) {
      if (position >= numBytes) {
        break;
      }
      ConsumeAutoRecoverBytes(data, numBytes, &position);
      continue;
    }
    // The dummy scan goes in only on a scan boundary (no partial block, channel 0) and only when
    // position equals that byte exactly.
    if (dummyPending && position == dummyPosition && interleavedFilled == 0 && channelIndex == 0) {
      dummyPending = false;
      for (unsigned i = 0; i < numChannels; ++i) {
        Emit(kDummyValue, out, &count, capacity);
      }
      // Restarting the count makes the following 2 x wordsPerScan bytes be checked as 0xFF filler,
      // in this packet or the next ones.
      autoRecoverBytes = 0;
      consumingAutoRecover = true;
      continue;
    }
    // The device fills the rest of a burst's last packet: never values.
    if (BurstDone()) {
      break;
    }
    const unsigned channel = channelIndex;
    // These channels need no bytes, so they are emitted even after the packet's bytes run out,
    // completing the scan from the block decoded earlier.
    if (ainOnly[channel] && channel != firstAinOnly) {
      // Its input came with this scan's block.
      Emit(CalibrateInput(channel), out, &count, capacity);
      continue;
    }
    if (position >= numBytes) {
      break;
    }
    if (!ainOnly[channel]) {
      if (numBytes - position < 2) {
        break;
      }
      const uint16_t word = BigEndian16(data + position);
      position += 2;
      Emit(calibrator->CalibrateSample(reinterpret_cast<const unsigned char*>(&word), 2, channels, channel), out,
           &count, capacity);
      continue;
    }
    // The block may be split across packets: take what is missing from it or what is left of the
    // packet, e.g. 16 bytes gathered and 10 left take 8.
    const unsigned take = std::min(INTERLEAVED_BYTES - interleavedFilled, numBytes - position);
    memcpy(interleaved + interleavedFilled, data + position, take);
    interleavedFilled += take;
    position += take;
    // Only a complete block is decoded; until then the first AIN-only channel emits nothing and
    // the channel index stays put.
    if (interleavedFilled == INTERLEAVED_BYTES) {
      TransposeInterleaved();
      interleavedFilled = 0;
      Emit(CalibrateInput(channel), out, &count, capacity);
    }
  }
  return count;
}
