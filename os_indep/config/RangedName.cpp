/*
 * Parses a register name that may carry a '#(first:last)' range into a prefix, a suffix and two
 * bounds. It can then list every name the range stands for, or check whether a given name is one
 * of them. Expand and Match both rely on the fields the constructor sets; a plain name leaves
 * ranged false, so both fall back to the whole text.
 */
#include "os_indep/config/RangedName.h"

#include <cerrno>
#include <cstdlib>

#include "include/ZelmarkDaq.h"

namespace {

bool ParseBound(const std::string& digits, int* out) {
  // Nine digits at most keeps atoi inside int range.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *out = atoi(digits.c_str());
  return true;
}

}  // namespace

// Unless '#', '(', ':' and ')' all appear in that order, the name stays plain. For example,
// "DIO#(0:22)_EF_READ_A" gives prefix "DIO", suffix "_EF_READ_A", first 0 and last 22.
RangedName::RangedName(const std::string& upperName) : text(upperName) {
  size_t hash = text.find('#');
  if (hash == std::string::npos) {
    return;
  }
  size_t open = text.find('(', hash + 1);
  if (open == std::string::npos) {
    return;
  }
  size_t colon = text.find(':', open + 1);
  if (colon == std::string::npos) {
    return;
  }
  size_t close = text.find(')', colon + 1);
  if (close == std::string::npos) {
    return;
  }
  if (!ParseBound(text.substr(open + 1, colon - open - 1), &first) ||
      !ParseBound(text.substr(colon + 1, close - colon - 1), &last) || last < first ||
      static_cast<long>(last) - first + 1 > MAX_ELEMENTS) {
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  ranged = true;
  prefix = text.substr(0, hash);
  suffix = text.substr(hash + 1, open - hash - 1) + text.substr(close + 1);
}

void RangedName::Expand(const std::function<void(const std::string&, int)>& visit) const {
  if (!ranged) {
    visit(text, 0);
    return;
  }
  if (prefix.size() > MAX_PART_SIZE || suffix.size() > MAX_PART_SIZE) {
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  for (int index = first; index <= last; ++index) {
    std::string number = std::to_string(index);
    int offset = index - first;
    visit(prefix + number + suffix, offset);
    // Index 5 yields AIN5, AIN05, AIN005 and AIN0005, all with the same offset; index 100 adds
    // only AIN0100.
    for (size_t width : {size_t(2), size_t(3), size_t(4)}) {
      if (number.size() < width) {
        visit(prefix + std::string(width - number.size(), '0') + number + suffix, offset);
      }
    }
  }
}

bool RangedName::Match(const std::string& upperName, int* elementOffset) const {
  if (!ranged) {
    if (upperName == text) {
      *elementOffset = 0;
      return true;
    }
    return false;
  }
  // At least one character must sit between the prefix and the suffix.
  if (upperName.size() <= prefix.size() + suffix.size() || upperName.compare(0, prefix.size(), prefix) != 0 ||
      upperName.compare(upperName.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string digits = upperName.substr(prefix.size(), upperName.size() - prefix.size() - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  size_t nonZero = digits.find_first_not_of('0');
  std::string stripped = nonZero == std::string::npos ? "0" : digits.substr(nonZero);
  // Only the widths the expansion produces name an element.
  if (stripped.size() > 9 || (digits.size() > 4 && digits.size() != stripped.size())) {
    return false;
  }
  int index = atoi(stripped.c_str());
  if (index < first || index > last) {
    return false;
  }
  *elementOffset = index - first;
  return true;
}
