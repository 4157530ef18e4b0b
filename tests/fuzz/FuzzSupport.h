#ifndef ZEL_TESTS_FUZZ_FUZZSUPPORT_H
#define ZEL_TESTS_FUZZ_FUZZSUPPORT_H

#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"

namespace fuzz {

// Keeps every fuzz run away from the installed data directory: the log goes
// to a file of its own and is switched off, the register map and error texts
// come from the source tree.
inline void UseSourceTreeFiles() {
  std::string log = "/tmp/zel_fuzz_" + std::to_string(getpid()) + ".log";
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, log.c_str());
  ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, 1);
  std::string constants = std::string(ZEL_FUZZ_SOURCE_DIR) + "/data/zel_constants.json";
  if (ZEL_LoadConstantsFromFile(constants.c_str()) != 0) {
    abort();
  }
}

// Keys that name files are left out of fuzzed configuration: a fuzzer must
// not write or read files wherever its input points.
inline bool NamesAFile(const std::string& key) {
  std::string upper;
  for (char c : key) {
    upper.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
  }
  return upper.find("FILE") != std::string::npos;
}

// Splits fuzz input into texts at zero bytes (at most `count`; the last takes
// the rest), so one input drives several text arguments.
inline std::vector<std::string> SplitTexts(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> texts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && texts.size() < count) {
      texts.emplace_back();
    } else {
      texts.back().push_back(static_cast<char>(data[i]));
    }
  }
  texts.resize(count);
  return texts;
}

// Reads input front to back; past the end it gives zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data(data), size(size), offset(0) {}
  uint8_t Byte() { return offset < size ? data[offset++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  std::vector<uint8_t> Bytes(size_t wanted) {
    size_t available = size - offset < wanted ? size - offset : wanted;
    std::vector<uint8_t> out(data + offset, data + offset + available);
    offset += available;
    return out;
  }
  std::vector<uint8_t> Rest() { return Bytes(size - offset); }
  bool Empty() const { return offset >= size; }

 private:
  const uint8_t* data;
  size_t size;
  size_t offset;
};

}  // namespace fuzz

#endif
