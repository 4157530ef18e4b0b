#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelsim {

// The device side of one stream-out: the buffer the host fills through STREAM_OUT#_BUFFER_U16/U32/F32,
// the loop set by STREAM_OUT#_SET_LOOP, and what a running stream played from them (one value per
// scan-list entry 4800 + index per scan).
// Not thread-safe: the owning SimStream guards it with its lock.
class SimStreamOut {
 public:
  static constexpr int kNumStreamOuts = 4;
  static constexpr uint32_t kMinBufferBytes = 32;
  static constexpr uint32_t kMaxBufferBytes = 32768;
  // The recording of played values keeps the first this many values since ENABLE (32 MiB); later
  // values are played and counted (PlayedCount) but not kept, so long benchmark runs stay bounded.
  static constexpr std::size_t kMaxRecordedValues = std::size_t{1} << 22;

  // The buffer register written: its values take 2 (U16) or 4 bytes of the device buffer.
  enum class ValueType : uint8_t { kU16, kU32, kF32 };

  // A value played and the target register it goes to (the register map writes it there).
  struct Output {
    uint16_t target = 0;
    ValueType type = ValueType::kF32;
    uint32_t bits = 0;  // the value as written to the buffer register
  };

  static constexpr bool ValidBufferBytes(uint32_t bytes) {
    return bytes >= kMinBufferBytes && bytes <= kMaxBufferBytes && (bytes & (bytes - 1)) == 0;
  }
  static constexpr std::size_t BytesPerValue(ValueType type) { return type == ValueType::kU16 ? 2 : 4; }
  static double ToDouble(ValueType type, uint32_t bits);

  // STREAM_OUT#_ENABLE = 1: a fresh buffer of bufferBytes (valid), no loop, an empty recording;
  // targetWords (1 or 2) sets the value width until the first buffer write.
  void Enable(uint32_t bufferBytes, uint16_t target, uint8_t targetWords);
  void Disable() { enabled_ = false; }
  bool Enabled() const { return enabled_; }

  // Values waiting to be played.
  std::size_t Waiting() const { return static_cast<std::size_t>(written_ - taken_); }
  // BUFFER_STATUS: capacity in values (for the width last written, before any write the target's)
  // minus the values waiting; 0 when not enabled.
  uint32_t FreeValues() const;
  // Appends n values (big-endian, 1 or 2 words each by type): 0, or the device error that refused
  // them all (not enabled, more than the free space).
  uint16_t Append(ValueType type, const uint8_t* data, std::size_t n);
  // SET_LOOP = 1 with LOOP_NUM_VALUES = loopValues: 0, or the device error that refuses it.
  uint16_t LoopError(uint32_t loopValues) const;
  // The last loopValues values written (all written when fewer) become the loop; 0 clears it.
  void SetLoop(uint32_t loopValues);

  // One scan-list entry of one scan: plays the next value, else the loop from its start, else an
  // under-run (counted; the output keeps its value). Nothing when not enabled.
  void Play();
  // The last value played since the previous call, if any.
  bool TakeOutput(Output* out);

  const std::vector<double>& Played() const { return played_; }
  uint64_t PlayedCount() const { return playedCount_; }
  uint64_t Underruns() const { return underruns_; }

 private:
  void Emit(ValueType type, uint32_t bits);

  bool enabled_ = false;
  uint32_t bufferBytes_ = 0;
  std::size_t valueBytes_ = 4;
  uint16_t target_ = 0;
  // Ring of bufferBytes_ / 2 slots, enough for a full buffer of any width: slot k % size holds value
  // k written since ENABLE, so the last Capacity() values written (the loop's source) are always there.
  std::vector<uint32_t> bits_;
  std::vector<ValueType> types_;
  uint64_t written_ = 0;
  uint64_t taken_ = 0;
  std::vector<uint32_t> loopBits_;
  std::vector<ValueType> loopTypes_;
  std::size_t loopPos_ = 0;
  std::vector<double> played_;
  uint64_t playedCount_ = 0;
  uint64_t underruns_ = 0;
  bool outputPending_ = false;
  Output output_;
};

}  // namespace zelsim
