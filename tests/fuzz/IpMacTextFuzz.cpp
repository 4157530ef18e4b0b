// IP and MAC address texts, and the round trip through their numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "include/ZelmarkDaq.h"

// Feeds the fuzz bytes as one text to the IP and MAC parsers, so parsing stops at the first zero
// byte; whenever a text parses, its number is printed into a 16- or 18-byte buffer and must parse
// back to the same number, or the run aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  unsigned int ip = 0;
  if (ZEL_IPToNumber(text.c_str(), &ip) == 0) {
    char back[16];
    unsigned int again = 0;
    if (ZEL_NumberToIP(ip, back) != 0 || ZEL_IPToNumber(back, &again) != 0 || again != ip) {
      abort();
    }
  }
  unsigned long long mac = 0;
  if (ZEL_MACToNumber(text.c_str(), &mac) == 0) {
    char back[18];
    unsigned long long again = 0;
    if (ZEL_NumberToMAC(mac, back) != 0 || ZEL_MACToNumber(back, &again) != 0 || again != mac) {
      abort();
    }
  }
  return 0;
}
