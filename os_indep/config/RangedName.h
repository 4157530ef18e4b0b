#ifndef ZEL_OS_INDEP_CONFIG_RANGEDNAME_H
#define ZEL_OS_INDEP_CONFIG_RANGEDNAME_H

#include <functional>
#include <string>

// A register name, plain (DAC0) or ranged (AIN#(0:13), DIO#(0:22)_EF_READ_A):
// a ranged name stands for the elements S..E, named by putting the index,
// plain or zero-padded to widths 4, 3 and 2, in place of the '#'.
class RangedName {
 public:
  // Longest prefix or suffix of a ranged name.
  static constexpr size_t MAX_PART_SIZE = 256;
  // Most elements one ranged name may stand for: a bound on what one
  // register of a file can make the map allocate.
  static constexpr long MAX_ELEMENTS = 65536;

  // Parses an upper-case name. A ranged name with bad bounds (not decimal,
  // last below first, too many elements) throws 1293.
  explicit RangedName(const std::string& upperName);

  bool IsRanged() const { return ranged; }
  const std::string& GetText() const { return text; }
  int GetFirst() const { return first; }
  int GetLast() const { return last; }
  int GetNumElements() const { return ranged ? last - first + 1 : 1; }

  // Calls visit(name, elementOffset) for every name the register is known
  // under (for a plain name just itself with offset 0). A prefix or suffix
  // longer than MAX_PART_SIZE throws 1221.
  void Expand(const std::function<void(const std::string&, int)>& visit) const;
  // True when upperName is one of the expanded names; gives its offset.
  bool Match(const std::string& upperName, int* elementOffset) const;

 private:
  std::string text;
  bool ranged = false;
  std::string prefix;
  std::string suffix;
  int first = 0;
  int last = 0;
};

#endif
