#ifndef ZEL_OS_INDEP_CONFIG_REGISTERNAMETABLE_H
#define ZEL_OS_INDEP_CONFIG_REGISTERNAMETABLE_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Register names (upper case, as the map keys them) to address and type, for
// the lookups every command by name makes. Built once per load, read-only
// afterwards.
//
// A lookup of a caller's name folds its case and hashes it a word at a time
// in a buffer on the stack: no string is built and no allocation made. The
// table is open-addressed over a power-of-two array of slots, each holding
// part of its key's hash, so a probe that misses rarely touches a key; keys
// live together in one zero-padded arena and compare a word at a time.
class RegisterNameTable {
 public:
  struct Resolved {
    int address;
    int type;
  };

  // Longest name looked up here; the map refuses longer ones anyway.
  static constexpr size_t kMaxKeyLength = 256;

  RegisterNameTable();

  // The first entry of a key stays. Empty keys are never found.
  void Insert(std::string_view key, Resolved resolved);
  size_t Size() const { return count; }

  // An exact key (already upper case and trimmed); null when absent.
  const Resolved* Find(std::string_view key) const noexcept;
  // A caller's name: ASCII case folded and trimmed as the map trims names.
  // Null when absent or longer than kMaxKeyLength.
  const Resolved* FindName(const char* name) const noexcept;

  // The lookup key of a name: upper case (ASCII), then blanks and then
  // quotes and newlines trimmed from both ends, written into buffer of
  // bufferSize bytes; false when it does not fit.
  static bool MakeKey(const char* name, char* buffer, size_t bufferSize, std::string_view* key);

 private:
  struct Slot {
    uint32_t tag;  // high half of the key's hash
    uint32_t keyOffset;
    uint32_t keyLength;  // 0: empty slot
    Resolved resolved;
  };

  static uint64_t Hash(const char* bytes, size_t length) noexcept;
  // The key in the caller's buffer, zero-padded to whole words.
  const Resolved* FindPadded(const char* padded, size_t length, uint64_t hash) const noexcept;
  bool KeyEquals(const Slot& slot, const char* padded, size_t length) const noexcept;
  void Place(uint64_t hash, const Slot& slot);
  void Grow();

  std::vector<Slot> slots;
  uint64_t mask;
  size_t count = 0;
  std::vector<uint64_t> keys;  // the key bytes, each key zero-padded to whole words
};

#endif
