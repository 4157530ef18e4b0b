/*
 * Simulates a device's output stream, which plays one value per call into a single pending output
 * slot. Enable sizes a ring of raw bits and types from the buffer byte count and resets all state,
 * so it must come first. Append writes incoming words into that ring. Play takes unplayed ring
 * values first, then cycles a loop copied out of the ring by SetLoop, and otherwise counts an
 * underrun. written_ and taken_ only grow and are mapped onto ring slots modulo its size. Emit
 * keeps a capped history as doubles and leaves one output that TakeOutput hands out once.
 */
#include "zelsim/SimStreamOut.h"

#include <algorithm>

#include "zelsim/SimBytes.h"
#include "zelsim/SimStatus.h"

namespace zelsim {

// An F32 keeps its high word in the upper 16 bits and is rebuilt through WordsToFloat; any other
// type converts the raw unsigned bits, so a U16 holding 1000 yields 1000.0.
double SimStreamOut::ToDouble(ValueType type, uint32_t bits) {
  if (type == ValueType::kF32)
    return static_cast<double>(
        SimBytes::WordsToFloat(static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits & 0xFFFF)));
  return static_cast<double>(bits);
}

void SimStreamOut::Enable(uint32_t bufferBytes, uint16_t target, uint8_t targetWords) {
  enabled_ = true;
  bufferBytes_ = bufferBytes;
  target_ = target;
  // A target of one word means 2-byte values; any other word count means 4.
  valueBytes_ = targetWords == 1 ? 2 : 4;
  // The ring has one slot per 16-bit word of the buffer, so it has room for values of either
  // width; a 64-byte buffer gives 32 slots.
  bits_.assign(bufferBytes / 2, 0);
  types_.assign(bufferBytes / 2, ValueType::kF32);
  written_ = taken_ = 0;
  loopBits_.clear();
  loopTypes_.clear();
  loopPos_ = 0;
  played_.clear();
  playedCount_ = underruns_ = 0;
  outputPending_ = false;
}

uint32_t SimStreamOut::FreeValues() const {
  if (!enabled_)
    return 0;
  // The min keeps the subtraction from wrapping when more values wait than the current width
  // allows: 64 bytes at 4 bytes per value gives 16, and 10 waiting leaves 6.
  const std::size_t capacity = bufferBytes_ / valueBytes_;
  return static_cast<uint32_t>(capacity - std::min(capacity, Waiting()));
}

uint16_t SimStreamOut::Append(ValueType type, const uint8_t* data, std::size_t n) {
  if (!enabled_)
    return kDevErrStreamOutNotEnabled;
  // Capacity follows the width of the appended type, and an overflowing batch is refused whole,
  // with nothing stored.
  const std::size_t capacity = bufferBytes_ / BytesPerValue(type);
  if (Waiting() + n > capacity)
    return kDevErrBufferOverflow;
  // The latest append's width is the one FreeValues and LoopError use afterwards.
  valueBytes_ = BytesPerValue(type);
  const std::size_t wordsPerValue = type == ValueType::kU16 ? 1 : 2;
  // data advances 2 bytes per U16 value and 4 otherwise; two words combine with the first one
  // high.
  for (std::size_t i = 0; i < n; ++i, data += 2 * wordsPerValue) {
    uint32_t bits = SimBytes::Get16(data);
    if (wordsPerValue == 2)
      bits = (bits << 16) | SimBytes::Get16(data + 2);
    const std::size_t slot = static_cast<std::size_t>(written_++ % bits_.size());
    bits_[slot] = bits;
    types_[slot] = type;
  }
  return 0;
}

uint16_t SimStreamOut::LoopError(uint32_t loopValues) const {
  if (!enabled_)
    return kDevErrStreamOutNotEnabled;
  // The loop lives in the device buffer.
  return loopValues > bufferBytes_ / valueBytes_ ? kDevErrValueOutOfRange : 0;
}

void SimStreamOut::SetLoop(uint32_t loopValues) {
  // Copies the last n values written, clipped to the number ever written: with written_ 10 and
  // loopValues 4, it takes the values written 7th to 10th. Zero empties the loop, so Play then
  // underruns.
  const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(loopValues, written_));
  loopBits_.resize(n);
  loopTypes_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t slot = static_cast<std::size_t>((written_ - n + i) % bits_.size());
    loopBits_[i] = bits_[slot];
    loopTypes_[i] = types_[slot];
  }
  loopPos_ = 0;
}

void SimStreamOut::Play() {
  if (!enabled_)
    return;
  // Fresh values always win over the loop.
  if (taken_ < written_) {
    const std::size_t slot = static_cast<std::size_t>(taken_++ % bits_.size());
    // When the buffer runs dry again, the loop starts over from its first value.
    loopPos_ = 0;
    Emit(types_[slot], bits_[slot]);
    return;
  }
  if (!loopBits_.empty()) {
    const std::size_t at = loopPos_;
    loopPos_ = loopPos_ + 1 == loopBits_.size() ? 0 : loopPos_ + 1;
    Emit(loopTypes_[at], loopBits_[at]);
    return;
  }
  // With no fresh value and no loop, nothing is emitted.
  ++underruns_;
}

void SimStreamOut::Emit(ValueType type, uint32_t bits) {
  // The history stops at kMaxRecordedValues, while playedCount_ keeps counting.
  if (played_.size() < kMaxRecordedValues)
    played_.push_back(ToDouble(type, bits));
  ++playedCount_;
  output_.target = target_;
  output_.type = type;
  output_.bits = bits;
  // Only one output is held; a second Emit before TakeOutput replaces it.
  outputPending_ = true;
}

bool SimStreamOut::TakeOutput(Output* out) {
  // *out is left untouched when nothing is pending.
  if (!outputPending_)
    return false;
  outputPending_ = false;
  *out = output_;
  return true;
}

}  // namespace zelsim
