// A feedback response handed in by the application (ZEL_UpdateValues),
// decoded against frames it describes.
//
// Input: one byte the frame count, two bytes per frame (type, direction and
// count), then the response bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "include/ZelmarkDaq.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSourceTreeFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kTypes[] = {ZEL_UINT16, ZEL_UINT32, ZEL_INT32, ZEL_FLOAT32,
                               ZEL_UINT64, ZEL_STRING, ZEL_BYTE,  7};
  fuzz::Reader reader(data, size);
  int numFrames = 1 + reader.Byte() % 8;
  std::vector<int> types;
  std::vector<int> directions;
  std::vector<int> counts;
  size_t values = 0;
  for (int i = 0; i < numFrames; ++i) {
    uint8_t shape = reader.Byte();
    types.push_back(kTypes[shape & 7]);
    directions.push_back((shape >> 3) & 1);
    counts.push_back(static_cast<int>(reader.Byte() % 64) - 2);
    values += counts.back() > 0 ? static_cast<size_t>(counts.back()) : 0;
  }
  // The response buffer is as large as any packet the frames describe could
  // be, as a caller's buffer must be.
  std::vector<uint8_t> response = reader.Rest();
  response.resize(8 + 8 * values + 16, 0);
  std::vector<double> out(values + 1);
  ZEL_UpdateValues(response.data(), types.data(), directions.data(), counts.data(), numFrames, out.data());
  return 0;
}
