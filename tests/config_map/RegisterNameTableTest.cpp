#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/RegisterNameTable.h"

namespace {

using Resolved = RegisterNameTable::Resolved;

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// Keys of every length across the word boundaries the lookup folds and
// hashes by, many sharing all but their last (overlapped) byte, and enough
// of them that probes run past taken slots: each must come back as itself,
// in any case, and a near miss must not.
TEST(RegisterNameTableTest, EveryKeyIsFoundAsItselfAndNearMissesAreNot) {
  std::map<std::string, Resolved> reference;
  for (int length = 1; length <= 40; ++length) {
    for (char last = 'A'; last <= 'Z'; ++last) {
      std::string key(static_cast<size_t>(length - 1), 'N');
      key += last;
      reference[key] = Resolved{length * 100 + (last - 'A'), length % 4};
    }
  }
  for (int n = 0; n < 3000; ++n) {
    reference["AIN" + std::to_string(n) + "_RANGE"] = Resolved{n, ZEL_FLOAT32};
  }
  reference[std::string(RegisterNameTable::kMaxKeyLength, 'M')] = Resolved{7, ZEL_UINT16};
  RegisterNameTable table;
  for (const auto& entry : reference) {
    table.Insert(entry.first, entry.second);
  }
  ASSERT_EQ(reference.size(), table.Size());
  for (const auto& entry : reference) {
    for (const std::string& asked : {entry.first, Lower(entry.first)}) {
      const Resolved* found = table.FindName(asked.c_str());
      ASSERT_NE(nullptr, found) << asked;
      EXPECT_EQ(entry.second.address, found->address) << asked;
      EXPECT_EQ(entry.second.type, found->type) << asked;
    }
    ASSERT_NE(nullptr, table.Find(entry.first));
    EXPECT_EQ(entry.second.address, table.Find(entry.first)->address);
    EXPECT_EQ(nullptr, table.FindName((entry.first + "#").c_str())) << entry.first;
    EXPECT_EQ(nullptr, table.FindName((entry.first + "0").substr(1).c_str())) << entry.first;
  }
  EXPECT_EQ(nullptr, table.FindName(""));
  EXPECT_EQ(nullptr, table.FindName(std::string(RegisterNameTable::kMaxKeyLength + 1, 'M').c_str()));
}

TEST(RegisterNameTableTest, NamesAreFoldedAndTrimmedAsTheMapKeysThem) {
  RegisterNameTable table;
  table.Insert("AIN0", Resolved{0, ZEL_FLOAT32});
  table.Insert("DIO#_EF_READ_A", Resolved{3000, ZEL_UINT32});
  table.Insert(" AIN0 ", Resolved{99, ZEL_UINT16});
  table.Insert("\xE9T\xC9", Resolved{5, ZEL_UINT16});
  table.Insert("AIN0", Resolved{1, ZEL_UINT16});  // a second entry of a key does not replace the first
  const struct {
    const char* name;
    int address;  // -1: not found
  } cases[] = {
      {"ain0", 0},
      {"  Ain0\t", 0},
      {"'AIN0'", 0},
      {"\"ain0\"\n", 0},
      {" ' AIN0 ' ", 99},
      {"dio#_ef_read_a", 3000},
      {" 'dio#_EF_read_a'", 3000},
      {"\xE9T\xC9", 5},
      {"\xE9t\xC9", 5},
      {"\xC9T\xC9", -1},  // bytes above 127 are not folded
      {"AIN0 X", -1},
      {"AI N0", -1},
      {"   ", -1},
      {"''", -1},
      {"AIN0\x01", -1},
  };
  for (const auto& c : cases) {
    const Resolved* found = table.FindName(c.name);
    if (c.address < 0) {
      EXPECT_EQ(nullptr, found) << c.name;
    } else {
      ASSERT_NE(nullptr, found) << c.name;
      EXPECT_EQ(c.address, found->address) << c.name;
    }
  }
  EXPECT_EQ(4U, table.Size());
}

}  // namespace
