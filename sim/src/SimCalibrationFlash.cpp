/*
 * Simulates a device's calibration flash and its installed-options word behind a small register
 * window that Owns claims. The constructor lays out factory constant blocks by product ID, then
 * applies the setup's words. Flash contents are a list of address-tagged byte blocks, and bytes
 * outside all of them read as 0xFF. The host writes the 32-bit pointer through Write. Each Read at
 * kFlashRead then returns bytes from the pointer and advances it, so consecutive reads walk
 * through the flash.
 */
#include "zelsim/SimBytes.h"
#include "zelsim/SimCalibration.h"

namespace zelsim {

namespace {
constexpr uint16_t kProductWren = 4;
constexpr uint16_t kProductHeron = 7;
constexpr uint16_t kProductOsprey = 8;

std::vector<uint8_t> WordBlock(const uint32_t* values, std::size_t count) {
  std::vector<uint8_t> bytes(4 * count);
  for (std::size_t i = 0; i < count; ++i)
    SimBytes::Put32(bytes.data() + 4 * i, values[i]);
  return bytes;
}

std::vector<uint8_t> FloatBlock(const float* values, std::size_t count) {
  std::vector<uint8_t> bytes(4 * count);
  for (std::size_t i = 0; i < count; ++i)
    SimBytes::Put32(bytes.data() + 4 * i, SimBytes::FloatBits(values[i]));
  return bytes;
}
}  // namespace

SimCalibrationFlash::SimCalibrationFlash(uint16_t productId, const SimFlashSetup& setup) {
  // A non-negative setup value overrides the product's default. Only a Heron gets a default here
  // (the high-resolution option); other products keep the member's initial value.
  if (setup.installedOptions >= 0) {
    installedOptions_ = static_cast<uint32_t>(setup.installedOptions);
  } else if (productId == kProductHeron) {
    installedOptions_ = SimCalibration::kHighResolutionOption;
  }
  // A blank setup creates no blocks, so every byte reads 0xFF until setup words add some.
  if (!setup.blank && productId == kProductHeron) {
    blocks_.push_back({SimCalibration::kAvianCalFlashAddress,
                       FloatBlock(SimCalibration::kHeronFactory, SimCalibration::kNumHeronConstants)});
  } else if (!setup.blank && productId == kProductWren) {
    blocks_.push_back({SimCalibration::kAvianCalFlashAddress,
                       FloatBlock(SimCalibration::kWrenFactory, SimCalibration::kNumWrenConstants)});
  } else if (!setup.blank && productId == kProductOsprey) {
    blocks_.push_back({SimCalibration::kOspreyCalFlashAddress, WordBlock(&SimCalibration::kOspreyCalCode, 1)});
    blocks_.push_back({SimCalibration::kOspreyWordsFlashAddress,
                       WordBlock(SimCalibration::kOspreyFactoryWords, SimCalibration::kNumOspreyWords)});
    blocks_.push_back({SimCalibration::kOspreyFloatsFlashAddress,
                       FloatBlock(SimCalibration::kOspreyFactory.data(), SimCalibration::kNumOspreyFloats)});
  }
  // Setup words are applied after the factory blocks, so they patch factory constants wherever the
  // addresses overlap.
  for (const auto& word : setup.words)
    WriteWord(word.first, word.second);
}

// Each of the four bytes is stored in every block that covers its address, so overlapping blocks
// stay in agreement. A byte that no block covers becomes a new one-byte block.
void SimCalibrationFlash::WriteWord(uint32_t address, uint32_t value) {
  uint8_t bytes[4];
  SimBytes::Put32(bytes, value);
  for (uint32_t i = 0; i < 4; ++i) {
    bool stored = false;
    for (Block& block : blocks_) {
      if (address + i >= block.address && address + i - block.address < block.bytes.size()) {
        block.bytes[address + i - block.address] = bytes[i];
        stored = true;
      }
    }
    if (!stored)
      blocks_.push_back({address + i, std::vector<uint8_t>(1, bytes[i])});
  }
}

bool SimCalibrationFlash::Owns(uint16_t start) {
  // Claims every start from kFlashPointer through the second register of kFlashRead, plus both
  // registers of the installed-options word.
  return (start >= SimCalibration::kFlashPointer && start <= SimCalibration::kFlashRead + 1) ||
         start == SimCalibration::kInstalledOptions || start == SimCalibration::kInstalledOptions + 1;
}

uint8_t SimCalibrationFlash::FlashByte(uint32_t address) const {
  for (const Block& block : blocks_) {
    if (address >= block.address && address - block.address < block.bytes.size())
      return block.bytes[address - block.address];
  }
  return 0xFF;
}

SimStatus SimCalibrationFlash::Read(uint16_t start, int count, uint8_t* out) {
  if (count <= 0)
    return SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, start);
  if (start == SimCalibration::kFlashRead) {
    // Whole 32-bit values only: the flash is read a word at a time.
    if (count % 2 != 0)
      return SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, start);
    // Each register carries two flash bytes. For example, count 4 at pointer P returns bytes
    // P..P+7 and leaves the pointer at P+8.
    for (int i = 0; i < 2 * count; ++i)
      out[i] = FlashByte(pointer_ + static_cast<uint32_t>(i));
    pointer_ += static_cast<uint32_t>(2 * count);
    return SimStatus();
  }
  // A 32-bit register read whole or in part; nothing beyond it is mapped.
  const uint16_t first =
      start >= SimCalibration::kFlashPointer ? SimCalibration::kFlashPointer : SimCalibration::kInstalledOptions;
  // A read that starts in the second half of kFlashRead, or runs past the chosen word's two
  // registers, is refused with the address just after that word.
  if (start == SimCalibration::kFlashRead + 1 || start + count > first + 2)
    return SimStatus::Fail(kMbIllegalAddress, kDevErrAddressNotMapped, static_cast<uint16_t>(first + 2));
  uint8_t word[4];
  SimBytes::Put32(word, first == SimCalibration::kFlashPointer ? pointer_ : installedOptions_);
  // A read that starts at the word's second register skips its first two bytes. For example, start
  // = first + 1 with count 1 returns bytes 2 and 3.
  const int offset = 2 * (start - first);
  for (int i = 0; i < 2 * count; ++i)
    out[i] = word[offset + i];
  return SimStatus();
}

SimStatus SimCalibrationFlash::Write(uint16_t start, int count, const uint8_t* data) {
  if (count <= 0)
    return SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, start);
  // Only the pointer is writable, and only as a whole 32-bit value written to both of its
  // registers.
  if (start != SimCalibration::kFlashPointer)
    return SimStatus::Fail(kMbIllegalAddress, kDevErrReadOnly, start);
  if (count != 2)
    return SimStatus::Fail(kMbIllegalValue, kDevErrMalformedCommand, start);
  pointer_ = SimBytes::Get32(data);
  return SimStatus();
}

}  // namespace zelsim
