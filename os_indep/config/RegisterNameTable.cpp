#include "os_indep/config/RegisterNameTable.h"

#include <cstring>

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHashSeed = 0x243F6A8885A308D3ULL;
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ULL;
constexpr size_t kMinSlots = 16;
constexpr size_t kWordsPerBuffer = RegisterNameTable::kMaxKeyLength / 8 + 2;

uint64_t LoadWord(const char* bytes) {
  uint64_t word;
  memcpy(&word, bytes, sizeof(word));
  return word;
}

void StoreWord(char* bytes, uint64_t word) {
  memcpy(bytes, &word, sizeof(word));
}

uint32_t LoadHalf(const char* bytes) {
  uint32_t half;
  memcpy(&half, bytes, sizeof(half));
  return half;
}

// ASCII a-z to A-Z in every byte at once; other bytes, those above 127
// included, stay as they are. Each byte's sums stay below 256, so no carry
// reaches its neighbour.
uint64_t FoldWord(uint64_t word) {
  uint64_t low7 = word & (0x7F * kOnes);
  uint64_t atLeastA = low7 + (0x80 - 'a') * kOnes;
  uint64_t aboveZ = low7 + (0x80 - 'z' - 1) * kOnes;
  uint64_t lower = atLeastA & ~aboveZ & ~word & (0x80 * kOnes);
  return word ^ (lower >> 2);
}

char FoldByte(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// A key shorter than a word, zero-padded to one: two overlapping half-word
// loads (or single bytes) rather than a read past the key's end.
uint64_t LoadShort(const char* bytes, size_t length) {
  if (length >= 4) {
    return static_cast<uint64_t>(LoadHalf(bytes)) | static_cast<uint64_t>(LoadHalf(bytes + length - 4))
                                                        << (8 * (length - 4));
  }
  uint64_t word = 0;
  for (size_t i = 0; i < length; ++i) {
    word |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return word;
}

bool IsBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsQuote(char c) {
  return c == '\'' || c == '"' || c == '\n';
}

bool NeedsTrim(char c) {
  return IsBlank(c) || IsQuote(c);
}

// The trimmed part of an upper-case key, as the map trims names: blanks
// first, then quotes and newlines.
std::string_view Trimmed(const char* key, size_t length) {
  size_t begin = 0;
  size_t end = length;
  while (begin < end && IsBlank(key[begin])) {
    ++begin;
  }
  while (end > begin && IsBlank(key[end - 1])) {
    --end;
  }
  while (begin < end && IsQuote(key[begin])) {
    ++begin;
  }
  while (end > begin && IsQuote(key[end - 1])) {
    --end;
  }
  return std::string_view(key + begin, end - begin);
}

uint64_t Mix(uint64_t a, uint64_t b) {
  unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

}  // namespace

RegisterNameTable::RegisterNameTable() : slots(kMinSlots, Slot{0, 0, 0, {0, 0}}), mask(kMinSlots - 1) {}

// Whole words of the key, the last one overlapping the one before it when
// the length is not a multiple of 8; a key shorter than a word is hashed
// zero-padded. A lookup folds case and hashes the same words in one pass.
uint64_t RegisterNameTable::Hash(const char* bytes, size_t length) noexcept {
  uint64_t hash = kHashSeed ^ length;
  if (length < 8) {
    return Mix(hash ^ LoadShort(bytes, length), kHashMultiplier);
  }
  for (size_t i = 0; i + 8 < length; i += 8) {
    hash = Mix(hash ^ LoadWord(bytes + i), kHashMultiplier);
  }
  return Mix(hash ^ LoadWord(bytes + length - 8), kHashMultiplier);
}

bool RegisterNameTable::KeyEquals(const Slot& slot, const char* padded, size_t length) const noexcept {
  if (slot.keyLength != length) {
    return false;
  }
  const uint64_t* stored = keys.data() + slot.keyOffset;
  for (size_t i = 0; i < length; i += 8) {
    if (stored[i / 8] != LoadWord(padded + i)) {
      return false;
    }
  }
  return true;
}

const RegisterNameTable::Resolved* RegisterNameTable::FindPadded(const char* padded, size_t length,
                                                                 uint64_t hash) const noexcept {
  uint32_t tag = static_cast<uint32_t>(hash >> 32);
  // At most half the slots are taken, so a probe always reaches an empty one.
  for (uint64_t index = hash & mask;; index = (index + 1) & mask) {
    const Slot& slot = slots[index];
    if (slot.keyLength == 0) {
      return nullptr;
    }
    if (slot.tag == tag && KeyEquals(slot, padded, length)) {
      return &slot.resolved;
    }
  }
}

const RegisterNameTable::Resolved* RegisterNameTable::Find(std::string_view key) const noexcept {
  if (key.empty() || key.size() > kMaxKeyLength) {
    return nullptr;
  }
  uint64_t words[kWordsPerBuffer] = {};
  char* buffer = reinterpret_cast<char*>(words);
  memcpy(buffer, key.data(), key.size());
  return FindPadded(buffer, key.size(), Hash(buffer, key.size()));
}

const RegisterNameTable::Resolved* RegisterNameTable::FindName(const char* name) const noexcept {
  size_t length = strlen(name);
  if (length == 0 || length > kMaxKeyLength) {
    return nullptr;
  }
  uint64_t words[kWordsPerBuffer];
  char* buffer = reinterpret_cast<char*>(words);
  // Fold, keep (for the comparison) and hash each word once: Hash's words.
  uint64_t hash = kHashSeed ^ length;
  if (length < 8) {
    uint64_t word = FoldWord(LoadShort(name, length));
    StoreWord(buffer, word);
    hash = Mix(hash ^ word, kHashMultiplier);
  } else {
    for (size_t i = 0; i + 8 < length; i += 8) {
      uint64_t word = FoldWord(LoadWord(name + i));
      StoreWord(buffer + i, word);
      hash = Mix(hash ^ word, kHashMultiplier);
    }
    uint64_t word = FoldWord(LoadWord(name + length - 8));
    StoreWord(buffer + length - 8, word);
    hash = Mix(hash ^ word, kHashMultiplier);
    // The comparison reads whole words: zeros after the key.
    StoreWord(buffer + length, 0);
  }
  if (NeedsTrim(buffer[0]) || NeedsTrim(buffer[length - 1])) {
    return Find(Trimmed(buffer, length));
  }
  return FindPadded(buffer, length, hash);
}

bool RegisterNameTable::MakeKey(const char* name, char* buffer, size_t bufferSize, std::string_view* key) {
  size_t length = strlen(name);
  if (length >= bufferSize) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    buffer[i] = FoldByte(name[i]);
  }
  *key = Trimmed(buffer, length);
  return true;
}

void RegisterNameTable::Insert(std::string_view key, Resolved resolved) {
  if (key.empty() || key.size() > kMaxKeyLength) {
    return;  // never looked up
  }
  size_t offset = keys.size();
  keys.resize(offset + (key.size() + 7) / 8, 0);
  memcpy(keys.data() + offset, key.data(), key.size());
  const char* stored = reinterpret_cast<const char*>(keys.data() + offset);
  uint64_t hash = Hash(stored, key.size());
  if (FindPadded(stored, key.size(), hash) != nullptr) {
    keys.resize(offset);
    return;
  }
  if ((count + 1) * 2 > slots.size()) {
    Grow();
  }
  Place(hash, Slot{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(offset),
                   static_cast<uint32_t>(key.size()), resolved});
  ++count;
}

void RegisterNameTable::Place(uint64_t hash, const Slot& slot) {
  uint64_t index = hash & mask;
  while (slots[index].keyLength != 0) {
    index = (index + 1) & mask;
  }
  slots[index] = slot;
}

void RegisterNameTable::Grow() {
  std::vector<Slot> old(slots.size() * 2, Slot{0, 0, 0, {0, 0}});
  old.swap(slots);
  mask = slots.size() - 1;
  for (const Slot& slot : old) {
    if (slot.keyLength != 0) {
      Place(Hash(reinterpret_cast<const char*>(keys.data() + slot.keyOffset), slot.keyLength), slot);
    }
  }
}
