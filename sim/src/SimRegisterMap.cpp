/*
 * Simulates the device's Modbus register space as a flat words_ array of 16-bit registers, with a
 * parallel cells_ table. For every word, cells_ records the access, kind, channel index, and the
 * start and width of the register the word belongs to. The constructor defines each mapped
 * register and seeds its defaults from the Identity. Read checks the whole span, then refreshes
 * computed registers (AIN values, DIO bits, stream status) from live state before copying words
 * out. Write builds each touched register's new words, validates them all, then applies them, so
 * side effects such as DIO changes, the "all channels" registers and stream start or stop happen
 * only for frames that are wholly accepted. Calibration flash, the command-response data register,
 * the byte buffer and the stream-out buffers bypass this path. When stream_ reports pending
 * stream-out values, they are written to their target registers first, during both Read and Write.
 */
#include "zelsim/SimRegisterMap.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "zelsim/SimBytes.h"

namespace zelsim {

namespace {
// The low kNumDio bits. Writes to DIO state and direction are masked to this.
constexpr uint32_t kDioMask = (1u << SimRegisterMap::kNumDio) - 1;
constexpr float kDefaultRange = 10.0f;
constexpr uint16_t kMaxResolutionIndex = 12;
constexpr float kMaxSettlingUs = 50000.0f;

constexpr uint16_t kHeronProductId = 7;
constexpr uint16_t kWrenProductId = 4;
constexpr uint16_t kOspreyProductId = 8;
constexpr float kOspreyDefaultRange = 11.0f;
constexpr int kWrenWideChannels = 8;  // AIN0..7 of a Wren have the 10 V range only
// Default range for a Wren's AIN8 and up, which cannot take 10 V.
constexpr float kWrenNarrowDefault = 2.4f;

// The tolerance is relative to x, so the window around 0.01 is a thousand times narrower than the
// one around 10.
bool Near(float v, float x) {
  return std::fabs(v - x) <= x * SimRegisterMap::kRangeTolerance;
}
// isfinite rules out NaN and infinity. The valid range is 0..50000 µs inclusive.
bool ValidSettling(float v) {
  return std::isfinite(v) && v >= 0.0f && v <= kMaxSettlingUs;
}
}  // namespace

// The default range is 11 on an Osprey. On a Wren, channels 8 and up get 2.4, and everything else
// gets 10. Floats and 32-bit values take two words, and resolution indices take one.
SimRegisterMap::SimRegisterMap(const Identity& identity)
    : words_(kNumRegisters, 0),
      cells_(kNumRegisters),
      flash_(identity.productId, identity.flash),
      identity_(identity) {
  const float defaultRange = identity.productId == kOspreyProductId ? kOspreyDefaultRange : kDefaultRange;
  for (int n = 0; n < kNumAin; ++n) {
    const uint8_t ch = static_cast<uint8_t>(n);
    Define(static_cast<uint16_t>(kAin0 + 2 * n), 2, Access::kReadOnly, Kind::kAin, ch);
    Define(static_cast<uint16_t>(kAinRange0 + 2 * n), 2, Access::kReadWrite, Kind::kAinRange, ch);
    const bool wrenNarrow = identity.productId == kWrenProductId && n >= kWrenWideChannels;
    SetFloat(static_cast<uint16_t>(kAinRange0 + 2 * n), wrenNarrow ? kWrenNarrowDefault : defaultRange);
    Define(static_cast<uint16_t>(kAinResolution0 + n), 1, Access::kReadWrite, Kind::kAinResolution, ch);
    Define(static_cast<uint16_t>(kAinSettling0 + 2 * n), 2, Access::kReadWrite, Kind::kAinSettling, ch);
  }
  // A write here is copied to every channel that accepts the value (see Apply).
  Define(kAinAllRange, 2, Access::kReadWrite, Kind::kAllRange);
  SetFloat(kAinAllRange, defaultRange);
  Define(kAinAllResolution, 1, Access::kReadWrite, Kind::kAllResolution);
  Define(kAinAllSettling, 2, Access::kReadWrite, Kind::kAllSettling);

  Define(kDac0, 2, Access::kReadWrite);
  Define(kDac1, 2, Access::kReadWrite);
  for (int n = 0; n < kNumDio; ++n) {
    Define(static_cast<uint16_t>(kDio0 + n), 1, Access::kReadWrite, Kind::kDioLine, static_cast<uint8_t>(n));
  }
  Define(kDioState, 2, Access::kReadWrite, Kind::kDioState);
  Define(kDioDirection, 2, Access::kReadWrite, Kind::kDioDirection);
  Define(kStreamScanRate, 2, Access::kReadWrite, Kind::kStreamScanRate);
  Define(kStreamNumAddresses, 2, Access::kReadWrite, Kind::kStreamNumAddresses);
  // Samples per packet, target, data type and scan count are stored as written. StreamStartError
  // and StreamSettings read them when a stream starts.
  Define(kStreamSamplesPerPacket, 2, Access::kReadWrite);
  Define(kStreamSettlingUs, 2, Access::kReadWrite, Kind::kStreamSettling);
  Define(kStreamTarget, 2, Access::kReadWrite);
  Define(kStreamDataType, 2, Access::kReadWrite);
  Define(kStreamNumScans, 2, Access::kReadWrite);
  Define(kStreamLastTransactionId, 2, Access::kReadOnly, Kind::kStreamLastTransactionId);
  // Each scan-list entry is two words. Validate requires the high word to be zero, so an entry
  // holds a 16-bit register address.
  for (int i = 0; i < kMaxStreamAddresses; ++i)
    Define(static_cast<uint16_t>(kStreamScanList0 + 2 * i), 2, Access::kReadWrite, Kind::kStreamScanListEntry);
  Define(kStreamEnable, 2, Access::kReadWrite, Kind::kStreamEnable);
  // Each stream-out has one register per setting (target, size, loop values, a write-only loop
  // trigger, status, enable) and three write-only buffer registers. The buffer register's width
  // and address select the value type in WriteStreamOutBuffer.
  for (int i = 0; i < SimStreamOut::kNumStreamOuts; ++i) {
    const uint8_t out = static_cast<uint8_t>(i);
    Define(static_cast<uint16_t>(kStreamOutTarget0 + 2 * i), 2, Access::kReadWrite, Kind::kStreamOutTarget, out);
    Define(static_cast<uint16_t>(kStreamOutBufferBytes0 + 2 * i), 2, Access::kReadWrite,
           Kind::kStreamOutBufferBytes, out);
    Define(static_cast<uint16_t>(kStreamOutLoopValues0 + 2 * i), 2, Access::kReadWrite);
    Define(static_cast<uint16_t>(kStreamOutSetLoop0 + 2 * i), 2, Access::kWriteOnly, Kind::kStreamOutSetLoop, out);
    Define(static_cast<uint16_t>(kStreamOutStatus0 + 2 * i), 2, Access::kReadOnly, Kind::kStreamOutStatus, out);
    Define(static_cast<uint16_t>(kStreamOutEnable0 + 2 * i), 2, Access::kReadWrite, Kind::kStreamOutEnable, out);
    Define(static_cast<uint16_t>(kStreamOutBufferU16_0 + i), 1, Access::kWriteOnly, Kind::kStreamOutBuffer, out);
    Define(static_cast<uint16_t>(kStreamOutBufferU32_0 + 2 * i), 2, Access::kWriteOnly, Kind::kStreamOutBuffer,
           out);
    Define(static_cast<uint16_t>(kStreamOutBufferF32_0 + 2 * i), 2, Access::kWriteOnly, Kind::kStreamOutBuffer,
           out);
  }

  Define(kConnectionType, 2, Access::kReadOnly);
  Set32(kConnectionType, identity.connectionType);
  Define(kUsbMaxPacket, 1, Access::kReadOnly);
  words_[kUsbMaxPacket] = identity.usbMaxPacket;
  Define(kEthernetMaxPacket, 1, Access::kReadOnly);
  words_[kEthernetMaxPacket] = identity.ethernetMaxPacket;
  Define(kWifiMaxPacket, 1, Access::kReadOnly);
  words_[kWifiMaxPacket] = identity.wifiMaxPacket;

  // kNumErrorBlocks blocks of four read-only words, which RecordError fills.
  for (int n = 0; n < kNumErrorBlocks * 4; ++n) {
    Define(static_cast<uint16_t>(kErrorBlock0 + n), 1, Access::kReadOnly);
  }
  Define(kTest, 2, Access::kReadOnly);
  Set32(kTest, kTestValue);
  Define(kTestUint16, 1, Access::kReadWrite);
  Define(kTestUint32, 2, Access::kReadWrite);
  Define(kTestInt32, 2, Access::kReadWrite);
  Define(kTestFloat32, 2, Access::kReadWrite);
  // One address that acts as a byte FIFO through the special paths in Read and Write.
  Define(kTestByteBuffer, 1, Access::kReadWrite, Kind::kByteBuffer);

  Define(kFirmwareVersion, 2, Access::kReadOnly);
  SetFloat(kFirmwareVersion, identity.firmware);
  Define(kSerialNumber, 2, Access::kReadOnly);
  Set32(kSerialNumber, identity.serial);
  // The name is one 50-byte text, NUL padded; it is the only identity field the user may change.
  Define(kDeviceName, kDeviceNameRegisters, Access::kReadWrite);
  // Two characters are packed per register, the first in the high byte, so "AB" becomes 0x4142. At
  // most 2*kDeviceNameRegisters-1 bytes are copied, and words_ starts zeroed, so the last byte
  // stays NUL.
  const std::size_t nameLen = std::min<std::size_t>(identity.name.size(), 2 * kDeviceNameRegisters - 1);
  for (std::size_t i = 0; i < nameLen; ++i) {
    uint16_t& w = words_[kDeviceName + i / 2];
    const uint8_t c = static_cast<uint8_t>(identity.name[i]);
    w = static_cast<uint16_t>(i % 2 == 0 ? (w & 0x00FF) | (c << 8) : (w & 0xFF00) | c);
  }
  Define(kProductId, 1, Access::kReadOnly);
  words_[kProductId] = identity.productId;
}

// Every word of a register is stamped with the same start and width. An access landing on its
// second word can therefore find the register's first word and whole extent.
void SimRegisterMap::Define(uint16_t start, int numWords, Access access, Kind kind, uint8_t index) {
  for (int i = 0; i < numWords; ++i) {
    Cell& c = cells_[start + i];
    c.access = access;
    c.kind = kind;
    c.index = index;
    c.numWords = static_cast<uint8_t>(numWords);
    c.start = start;
  }
}

// The high word is stored first: 0x00010002 becomes words 0x0001, 0x0002. Get32 reads back in the
// same order.
void SimRegisterMap::Set32(uint16_t address, uint32_t value) {
  words_[address] = static_cast<uint16_t>(value >> 16);
  words_[address + 1] = static_cast<uint16_t>(value & 0xFFFF);
}

void SimRegisterMap::SetFloat(uint16_t address, float value) {
  Set32(address, SimBytes::FloatBits(value));
}

uint32_t SimRegisterMap::Get32(uint16_t address) const {
  return (static_cast<uint32_t>(words_[address]) << 16) | words_[address + 1];
}

float SimRegisterMap::GetFloat(uint16_t address) const {
  return SimBytes::WordsToFloat(words_[address], words_[address + 1]);
}

// Synthetic reading of 0.25 per channel step, capped at the range. Channel 5 reads 1.5, but reads
// 1.0 under a range of 1.0.
float SimRegisterMap::AinValue(int channel, float range) {
  return std::min((channel + 1) * 0.25f, range);
}

// Only computed kinds are rewritten here, and stored kinds keep their words. Stream-dependent
// registers read as 0 when there is no stream_.
void SimRegisterMap::Refresh(const Cell& cell) {
  switch (cell.kind) {
    case Kind::kAin:
      SetFloat(cell.start, AinValue(cell.index, GetFloat(static_cast<uint16_t>(kAinRange0 + 2 * cell.index))));
      break;
    case Kind::kDioLine:
      words_[cell.start] = static_cast<uint16_t>((dioState_ >> cell.index) & 1u);
      break;
    case Kind::kDioState:
      Set32(cell.start, dioState_);
      break;
    case Kind::kDioDirection:
      Set32(cell.start, dioDirection_);
      break;
    case Kind::kStreamScanRate:
      SetFloat(cell.start, static_cast<float>(EffectiveScanRate()));
      break;
    case Kind::kStreamEnable:
      Set32(cell.start, stream_ != nullptr && stream_->Running() ? 1u : 0u);
      break;
    case Kind::kStreamLastTransactionId:
      Set32(cell.start, stream_ != nullptr ? stream_->NextTransactionId() : 0u);
      break;
    case Kind::kStreamOutStatus:
      Set32(cell.start, stream_ != nullptr ? stream_->StreamOutFreeValues(cell.index) : 0u);
      break;
    case Kind::kStreamOutEnable:
      Set32(cell.start, stream_ != nullptr && stream_->StreamOutEnabled(cell.index) ? 1u : 0u);
      break;
    default:
      break;
  }
}

// Takes the smallest of the requested rate, the model's maximum scan rate, and its sample budget
// shared among the addresses. For example, a request of 100000 with a maximum of 50000, a budget
// of 100000 and 4 addresses gives 25000. Zero addresses count as 1. A non-positive or NaN request
// gives 0, which StreamStartError refuses.
double SimRegisterMap::EffectiveScanRate() const {
  const double requested = requestedScanRate_;
  if (!std::isfinite(requested) || requested <= 0.0)
    return 0.0;
  const uint32_t numAddresses = std::max<uint32_t>(1, Get32(kStreamNumAddresses));
  return std::min({requested, identity_.maxScanRate, identity_.maxSamplesPerSecond / numAddresses});
}

// Non-positive and non-finite ranges are always refused. An anyRange identity, or a product other
// than Heron, Wren and Osprey, accepts any positive range. On a Wren, channels 0..7 take only 10,
// and the rest take 2.4 or 3.2.
bool SimRegisterMap::RangeAccepted(int channel, float v) const {
  if (!std::isfinite(v) || v <= 0.0f)
    return false;
  if (identity_.anyRange)
    return true;
  if (identity_.productId == kHeronProductId)
    return Near(v, 10.0f) || Near(v, 1.0f) || Near(v, 0.1f) || Near(v, 0.01f);
  if (identity_.productId == kWrenProductId)
    return channel < kWrenWideChannels ? Near(v, 10.0f) : Near(v, 2.4f) || Near(v, 3.2f);
  if (identity_.productId == kOspreyProductId)
    return std::any_of(std::begin(kOspreyRanges), std::end(kOspreyRanges), [v](float r) { return Near(v, r); });
  return true;
}

// Checks run in this order: a model that does not stream is "not simulated" whatever the
// configuration. Next come the WiFi and command-response pairing rules. The command-response
// target needs only 1..kMaxStreamAddresses addresses and a positive rate. A WiFi target is not
// simulated. Other targets must be Ethernet or USB with a valid address count, a positive rate and
// a usable samples-per-packet value. Zero is allowed only when every scan entry is a stream-out
// entry.
uint16_t SimRegisterMap::StreamStartError() const {
  const uint32_t target = Get32(kStreamTarget);
  if (identity_.streamType == 0)
    return kDevErrNotSimulated;
  const uint32_t numAddresses = Get32(kStreamNumAddresses);
  uint32_t numStreamIn = 0;
  for (uint32_t i = 0; i < numAddresses && i < kMaxStreamAddresses; ++i) {
    const uint32_t address = Get32(static_cast<uint16_t>(kStreamScanList0 + 2 * i));
    numStreamIn += SimStream::IsStreamOutEntry(static_cast<uint16_t>(address)) ? 0 : 1;
  }
  // A WiFi device streams only command-response; the Osprey does not stream command-response.
  const bool commandResponse = target == SimStream::kTargetCommandResponse;
  if ((identity_.connectionType == kConnectionWifi && !commandResponse) ||
      (commandResponse && identity_.streamType != SimStream::kType16))
    return kDevErrStreamBadConfig;
  if (commandResponse) {
    // The host reads samples in frames of its choosing: samples per packet plays no part.
    return numAddresses < 1 || numAddresses > kMaxStreamAddresses || EffectiveScanRate() <= 0.0
               ? kDevErrStreamBadConfig
               : 0;
  }
  if (target == SimStream::kTargetWifi)
    return kDevErrNotSimulated;
  const uint32_t samplesPerPacket = Get32(kStreamSamplesPerPacket);
  // 16 header bytes and 2 bytes per sample: 1040 bytes allows 512 samples. Packets smaller than 16
  // bytes allow 0.
  const uint32_t maxSamples = static_cast<uint32_t>(std::max(0, identity_.maxPacketBytes - 16) / 2);
  if ((target != SimStream::kTargetEthernet && target != SimStream::kTargetUsb) || numAddresses < 1 ||
      numAddresses > kMaxStreamAddresses || EffectiveScanRate() <= 0.0 ||
      (samplesPerPacket == 0 && numStreamIn > 0) || samplesPerPacket > maxSamples)
    return kDevErrStreamBadConfig;
  return 0;
}

// Called from Apply only after Validate has capped the address count at kMaxStreamAddresses, so
// the scan-list loop stays inside the defined entries.
SimStreamSettings SimRegisterMap::StreamSettings() const {
  SimStreamSettings s;
  s.scanRate = static_cast<float>(EffectiveScanRate());
  const uint32_t numAddresses = Get32(kStreamNumAddresses);
  for (uint32_t i = 0; i < numAddresses; ++i)
    s.addresses.push_back(static_cast<uint16_t>(Get32(static_cast<uint16_t>(kStreamScanList0 + 2 * i))));
  s.samplesPerPacket = Get32(kStreamSamplesPerPacket);
  s.target = Get32(kStreamTarget);
  s.burstScans = Get32(kStreamNumScans);
  s.streamType = identity_.streamType;
  s.keepUsbAfterStop = identity_.streamType == SimStream::kType17;
  return s;
}

// The access of every word is checked before any state changes, so a refused read has no side
// effects. Count 0 or less is malformed.
SimStatus SimRegisterMap::Read(uint16_t start, int count, uint8_t* out) {
  if (count <= 0)
    return SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, start);
  if (SimCalibrationFlash::Owns(start))
    return flash_.Read(start, count, out);
  if (start == kStreamDataCr)
    return ReadCommandResponse(count, out);
  // Drains up to 2*count bytes from the front of the FIFO and zero-fills the rest. For example, 3
  // bytes buffered and count 2 returns those 3 bytes and one 0, leaving the FIFO empty.
  if (cells_[start].kind == Kind::kByteBuffer && cells_[start].access != Access::kNone) {
    const std::size_t wanted = 2 * static_cast<std::size_t>(count);
    const std::size_t available = std::min(wanted, byteBuffer_.size());
    std::copy(byteBuffer_.begin(), byteBuffer_.begin() + static_cast<std::ptrdiff_t>(available), out);
    byteBuffer_.erase(byteBuffer_.begin(), byteBuffer_.begin() + static_cast<std::ptrdiff_t>(available));
    std::fill(out + available, out + wanted, 0);
    return SimStatus();
  }
  if (start + count > kNumRegisters)
    return SimStatus::Fail(kMbIllegalAddress, kDevErrAddressNotMapped, start);
  for (int i = 0; i < count; ++i) {
    const Access access = cells_[start + i].access;
    if (access == Access::kNone)
      return SimStatus::Fail(kMbIllegalAddress, kDevErrAddressNotMapped, static_cast<uint16_t>(start + i));
    if (access == Access::kWriteOnly)
      return SimStatus::Fail(kMbIllegalAddress, kDevErrWriteOnly, static_cast<uint16_t>(start + i));
  }
  if (stream_ != nullptr && stream_->OutputsPending())
    ApplyStreamOutOutputs();
  // Tracking the register start refreshes a two-word register once per read, even if the read
  // begins at its second word, because Refresh always rewrites the register from its start.
  int lastRefreshed = -1;
  for (int i = 0; i < count; ++i) {
    const Cell& cell = cells_[start + i];
    if (cell.start != lastRefreshed) {
      Refresh(cell);
      lastRefreshed = cell.start;
    }
    SimBytes::Put16(out + 2 * i, words_[start + i]);
  }
  return SimStatus();
}

// Flash is delegated, and the command-response data register is refused as read-only. The byte
// buffer takes the whole frame or nothing. Stream-out buffers are written only by frames starting
// exactly at them; any other frame touching one is refused in the check loop.
SimStatus SimRegisterMap::Write(uint16_t start, int count, const uint8_t* data) {
  if (count <= 0)
    return SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, start);
  if (SimCalibrationFlash::Owns(start))
    return flash_.Write(start, count, data);
  if (start == kStreamDataCr)
    return SimStatus::Fail(kMbIllegalAddress, kDevErrReadOnly, start);
  // A byte-buffer write needs read-write access, while a read accepts any mapped access.
  if (cells_[start].kind == Kind::kByteBuffer && cells_[start].access == Access::kReadWrite) {
    const std::size_t bytes = 2 * static_cast<std::size_t>(count);
    if (byteBuffer_.size() + bytes > kByteBufferCapacity) {
      return SimStatus::Fail(kMbIllegalValue, kDevErrBufferOverflow, start);
    }
    byteBuffer_.insert(byteBuffer_.end(), data, data + bytes);
    return SimStatus();
  }
  if (stream_ != nullptr && stream_->OutputsPending())
    ApplyStreamOutOutputs();
  if (cells_[start].kind == Kind::kStreamOutBuffer && cells_[start].start == start)
    return WriteStreamOutBuffer(cells_[start], count, data);
  if (start + count > kNumRegisters)
    return SimStatus::Fail(kMbIllegalAddress, kDevErrAddressNotMapped, start);
  for (int i = 0; i < count; ++i) {
    const Cell& cell = cells_[start + i];
    const uint16_t address = static_cast<uint16_t>(start + i);
    // A stream-out buffer register is written by frames that start at it, whatever their length.
    if (cell.access == Access::kNone || cell.kind == Kind::kStreamOutBuffer)
      return SimStatus::Fail(kMbIllegalAddress, kDevErrAddressNotMapped, address);
    if (cell.access == Access::kReadOnly)
      return SimStatus::Fail(kMbIllegalAddress, kDevErrReadOnly, address);
  }
  // Assemble each touched register as it would look after the frame, check all, then commit,
  // so that a refused frame leaves the device unchanged.
  std::vector<std::pair<const Cell*, std::vector<uint16_t>>> pending;
  // newWords starts from the current words, so a frame covering only part of a register keeps the
  // rest. A one-word write at a float's second word replaces only newWords[1], and Validate judges
  // the whole float.
  for (int i = 0; i < count;) {
    const Cell& cell = cells_[start + i];
    std::vector<uint16_t> newWords(words_.begin() + cell.start, words_.begin() + cell.start + cell.numWords);
    // Offset into the register when the frame begins partway through it.
    int w = start + i - cell.start;
    for (; w < cell.numWords && i < count; ++w, ++i) {
      newWords[w] = SimBytes::Get16(data + 2 * i);
    }
    const SimStatus s = Validate(cell, newWords);
    if (!s.Ok())
      return s;
    pending.emplace_back(&cell, std::move(newWords));
  }
  // Applied in frame order only after every register passed. Side effects such as starting a
  // stream run here.
  for (const auto& p : pending)
    Apply(*p.first, p.second);
  return SimStatus();
}

// The frame covers the header words plus n samples, with n from 1 to kCrMaxSamples. A missing
// stream, or a stream that refuses the read, reports "stream not running".
SimStatus SimRegisterMap::ReadCommandResponse(int count, uint8_t* out) {
  const int n = count - static_cast<int>(SimStream::kCrHeaderWords);
  if (n < 1 || n > static_cast<int>(SimStream::kCrMaxSamples))
    return SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, kStreamDataCr);
  if (stream_ == nullptr || !stream_->ReadCommandResponse(static_cast<std::size_t>(n), out))
    return SimStatus::Fail(kMbIllegalValue, kDevErrStreamNotRunning, kStreamDataCr);
  return SimStatus();
}

// Judges candidate words without changing state. Kinds not listed accept any value.
SimStatus SimRegisterMap::Validate(const Cell& cell, const std::vector<uint16_t>& nw) const {
  const auto fail = [&cell](uint16_t code, uint16_t err) { return SimStatus::Fail(code, err, cell.start); };
  switch (cell.kind) {
    case Kind::kDioLine:
      if (nw[0] > 1)
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      break;
    case Kind::kAinRange:
    case Kind::kAllRange:
      if (!RangeAccepted(cell.index, SimBytes::WordsToFloat(nw[0], nw[1])))
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      break;
    case Kind::kStreamNumAddresses: {
      const uint32_t n = (static_cast<uint32_t>(nw[0]) << 16) | nw[1];
      if (n < 1 || n > kMaxStreamAddresses)
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      break;
    }
    case Kind::kStreamScanListEntry:
      if (nw[0] != 0)
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      break;
    case Kind::kStreamSettling:
      if (!ValidSettling(SimBytes::WordsToFloat(nw[0], nw[1])))
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      break;
    case Kind::kStreamOutTarget:
      if (!StreamOutTargetWritable((static_cast<uint32_t>(nw[0]) << 16) | nw[1]))
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      break;
    case Kind::kStreamOutBufferBytes:
      if (!SimStreamOut::ValidBufferBytes((static_cast<uint32_t>(nw[0]) << 16) | nw[1]))
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      break;
    // The loop length is read from the stored loop-values register, so a value written earlier in
    // the same frame is not yet seen here.
    case Kind::kStreamOutSetLoop: {
      const uint32_t v = (static_cast<uint32_t>(nw[0]) << 16) | nw[1];
      if (v > 1)
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      if (v == 1 && stream_ == nullptr)
        return fail(kMbIllegalValue, kDevErrNotSimulated);
      const uint16_t err =
          v == 1 ? stream_->StreamOutLoopError(
                       cell.index, Get32(static_cast<uint16_t>(kStreamOutLoopValues0 + 2 * cell.index)))
                 : 0;
      if (err != 0)
        return fail(kMbIllegalValue, err);
      break;
    }
    case Kind::kStreamOutEnable: {
      const uint32_t v = (static_cast<uint32_t>(nw[0]) << 16) | nw[1];
      if (v > 1)
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      if (v == 1 && stream_ == nullptr)
        return fail(kMbIllegalValue, kDevErrNotSimulated);
      // Buffer size and target are likewise taken from stored registers, so they must be set by
      // earlier frames.
      if (v == 1 && (!SimStreamOut::ValidBufferBytes(
                         Get32(static_cast<uint16_t>(kStreamOutBufferBytes0 + 2 * cell.index))) ||
                     !StreamOutTargetWritable(Get32(static_cast<uint16_t>(kStreamOutTarget0 + 2 * cell.index)))))
        return fail(kMbIllegalValue, kDevErrStreamBadConfig);
      break;
    }
    case Kind::kAinResolution:
    case Kind::kAllResolution:
      if (nw[0] > kMaxResolutionIndex)
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      break;
    case Kind::kAinSettling:
    case Kind::kAllSettling:
      if (!ValidSettling(SimBytes::WordsToFloat(nw[0], nw[1]))) {
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      }
      break;
    // 0 is accepted only while running. 1 is accepted only when stopped, with a stream present,
    // and when StreamStartError gives 0. Any other value is out of range.
    case Kind::kStreamEnable: {
      const uint32_t v = (static_cast<uint32_t>(nw[0]) << 16) | nw[1];
      const bool running = stream_ != nullptr && stream_->Running();
      if (v == 0)
        return running ? SimStatus() : fail(kMbIllegalValue, kDevErrStreamNotRunning);
      if (v != 1)
        return fail(kMbIllegalValue, kDevErrValueOutOfRange);
      if (stream_ == nullptr)
        return fail(kMbIllegalValue, kDevErrNotSimulated);
      if (running)
        return fail(kMbIllegalValue, kDevErrStreamAlreadyRunning);
      const uint16_t err = StreamStartError();
      if (err != 0)
        return fail(kMbIllegalValue, err);
      break;
    }
    default:
      break;
  }
  return SimStatus();
}

// The words are copied first, and the side effects below read them back from words_.
void SimRegisterMap::Apply(const Cell& cell, const std::vector<uint16_t>& nw) {
  std::copy(nw.begin(), nw.end(), words_.begin() + cell.start);
  switch (cell.kind) {
    case Kind::kDioLine:
      dioDirection_ |= 1u << cell.index;
      dioState_ = (dioState_ & ~(1u << cell.index)) | (static_cast<uint32_t>(nw[0]) << cell.index);
      break;
    case Kind::kDioState:
      dioState_ = Get32(cell.start) & kDioMask;
      break;
    case Kind::kDioDirection:
      dioDirection_ = Get32(cell.start) & kDioMask;
      break;
    case Kind::kAllRange:
      // Channels whose range cannot take the value (a Wren's AIN8 and up at 10 V) keep theirs.
      for (int n = 0; n < kNumAin; ++n) {
        if (RangeAccepted(n, GetFloat(cell.start)))
          Set32(static_cast<uint16_t>(kAinRange0 + 2 * n), Get32(cell.start));
      }
      break;
    case Kind::kStreamScanRate:
      requestedScanRate_ = GetFloat(cell.start);
      break;
    case Kind::kStreamEnable:
      // stream_ is non-null here: Validate lets 1 through only with a stream, and 0 only while one
      // is running.
      if (Get32(cell.start) == 1)
        stream_->Start(StreamSettings());
      else
        stream_->Stop();
      break;
    case Kind::kStreamOutSetLoop:
      if (Get32(cell.start) == 1)
        stream_->SetStreamOutLoop(cell.index,
                                  Get32(static_cast<uint16_t>(kStreamOutLoopValues0 + 2 * cell.index)));
      break;
    case Kind::kStreamOutEnable:
      if (Get32(cell.start) == 1) {
        const uint16_t target =
            static_cast<uint16_t>(Get32(static_cast<uint16_t>(kStreamOutTarget0 + 2 * cell.index)));
        // Passes the target register's width so the stream-out yields one- or two-word values to
        // match.
        stream_->EnableStreamOut(cell.index, Get32(static_cast<uint16_t>(kStreamOutBufferBytes0 + 2 * cell.index)),
                                 target, cells_[target].numWords);
      } else if (stream_ != nullptr) {
        stream_->DisableStreamOut(cell.index);
      }
      break;
    case Kind::kAllResolution:
      // One resolution word is copied to every channel.
      for (int n = 0; n < kNumAin; ++n)
        words_[kAinResolution0 + n] = nw[0];
      break;
    case Kind::kAllSettling:
      for (int n = 0; n < kNumAin; ++n)
        Set32(static_cast<uint16_t>(kAinSettling0 + 2 * n), Get32(cell.start));
      break;
    default:
      break;
  }
}

// The target must be the first word of a read-write plain or DIO register of at most two words,
// outside kStreamScanRate..kStreamEnable+1. For example, kDac0 is accepted but its second word is
// not.
bool SimRegisterMap::StreamOutTargetWritable(uint32_t address) const {
  if (address >= kNumRegisters)
    return false;
  const Cell& cell = cells_[address];
  const bool output = cell.kind == Kind::kPlain || cell.kind == Kind::kDioLine || cell.kind == Kind::kDioState ||
                      cell.kind == Kind::kDioDirection;
  // The stream registers (4000..4999) are plain cells too, but no output.
  return cell.access == Access::kReadWrite && cell.start == address && cell.numWords <= 2 && output &&
         (address < kStreamScanRate || address >= kStreamEnable + 2);
}

// The width picks U16. Among two-word buffers, addresses at or above the F32 block are F32. The
// count must be a whole number of values: a 6-register U32 frame carries 3 values.
SimStatus SimRegisterMap::WriteStreamOutBuffer(const Cell& cell, int count, const uint8_t* data) {
  using Type = SimStreamOut::ValueType;
  const Type type = cell.numWords == 1                    ? Type::kU16
                    : cell.start >= kStreamOutBufferF32_0 ? Type::kF32
                                                          : Type::kU32;
  // Every value is one register of the buffer's type, repeated at the same address.
  if (count % cell.numWords != 0)
    return SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, cell.start);
  if (stream_ == nullptr)
    return SimStatus::Fail(kMbIllegalValue, kDevErrNotSimulated, cell.start);
  const uint16_t err =
      stream_->WriteStreamOut(cell.index, type, data, static_cast<std::size_t>(count / cell.numWords));
  return err == 0 ? SimStatus() : SimStatus::Fail(kMbIllegalValue, err, cell.start);
}

// Each taken value is written like a host write to its target register. Two-word targets get the
// raw 32 bits. One-word targets get F32 values rounded and clamped to 0..65535, with non-finite
// values becoming 0: 3.6 gives 4 and 70000 gives 65535. Other types saturate at 0xFFFF.
void SimRegisterMap::ApplyStreamOutOutputs() {
  using Type = SimStreamOut::ValueType;
  std::array<SimStreamOut::Output, SimStreamOut::kNumStreamOuts> outputs;
  const int n = stream_->TakeStreamOutOutputs(outputs);
  for (int k = 0; k < n; ++k) {
    const SimStreamOut::Output& o = outputs[static_cast<std::size_t>(k)];
    const Cell& cell = cells_[o.target];
    std::vector<uint16_t> nw(cell.numWords, 0);
    if (cell.numWords == 2) {
      nw[0] = static_cast<uint16_t>(o.bits >> 16);
      nw[1] = static_cast<uint16_t>(o.bits & 0xFFFF);
    } else if (o.type == Type::kF32) {
      const double v = SimStreamOut::ToDouble(o.type, o.bits);
      nw[0] = std::isfinite(v) ? static_cast<uint16_t>(std::clamp(std::round(v), 0.0, 65535.0)) : 0;
    } else {
      nw[0] = static_cast<uint16_t>(std::min<uint32_t>(o.bits, 0xFFFF));
    }
    // A value the output cannot take (a digital line given 2) leaves it as it was.
    if (cell.start == o.target && Validate(cell, nw).Ok())
      Apply(cell, nw);
  }
}

// Blocks wrap modulo kNumErrorBlocks, so block kNumErrorBlocks+1 overwrites block 1. Each block
// holds the device error, Modbus code, address and transaction ID, in that order.
void SimRegisterMap::RecordError(int block, uint16_t deviceError, uint16_t modbusCode, uint16_t address,
                                 uint16_t transactionId) {
  const uint16_t base = static_cast<uint16_t>(kErrorBlock0 + 4 * (block % kNumErrorBlocks));
  words_[base] = deviceError;
  words_[base + 1] = modbusCode;
  words_[base + 2] = address;
  words_[base + 3] = transactionId;
}

}  // namespace zelsim
