#ifndef ZEL_OS_INDEP_CONFIG_CASEINSENSITIVELESS_H
#define ZEL_OS_INDEP_CONFIG_CASEINSENSITIVELESS_H

#include <string_view>

// Key order of the configuration tables (ci_less): byte-wise after folding
// ASCII upper case to lower case, the shorter string first on a tie, so
// lookups ignore case. The folding is inline rather than through the C
// library's tolower: keys are ASCII, and a lookup must not cost a call per
// character. Transparent, so a table can be searched with a string_view or
// a literal without building a std::string.
struct CaseInsensitiveLess {
  using is_transparent = void;

  static constexpr unsigned char Fold(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
  }

  bool operator()(std::string_view left, std::string_view right) const {
    size_t common = left.size() < right.size() ? left.size() : right.size();
    for (size_t i = 0; i < common; ++i) {
      unsigned char a = Fold(left[i]);
      unsigned char b = Fold(right[i]);
      if (a != b) {
        return a < b;
      }
    }
    return left.size() < right.size();
  }
};

#endif
