#ifndef ZEL_OS_INDEP_CONFIG_CASEINSENSITIVELESS_H
#define ZEL_OS_INDEP_CONFIG_CASEINSENSITIVELESS_H

#include <cctype>
#include <string>

// Key order of the configuration tables (ci_less): byte-wise after tolower,
// the shorter string first on a tie, so lookups ignore case.
struct CaseInsensitiveLess {
  bool operator()(const std::string& left, const std::string& right) const {
    size_t common = left.size() < right.size() ? left.size() : right.size();
    for (size_t i = 0; i < common; ++i) {
      int a = tolower(static_cast<unsigned char>(left[i]));
      int b = tolower(static_cast<unsigned char>(right[i]));
      if (a != b) {
        return a < b;
      }
    }
    return left.size() < right.size();
  }
};

#endif
