/*
 * Tests RegisterMapSnapshot on its own: the covering-register index against a plain scan in file
 * order, the key normalisation of MakeKey, and the AddName and FindName pair.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/RegisterMapSnapshot.h"

namespace {

// Builds a register from its name, start address and type, held in the shared_ptr form the
// snapshot takes.
std::shared_ptr<ModbusRegister> Register(const char* name, uint32_t address, int type) {
  return std::make_shared<ModbusRegister>(name, address, type);
}

// The index must give what a scan of the registers in file order gives,
// overlaps and ranged registers included, for every address.
TEST(RegisterMapSnapshotTest, CoveringRegisterIsTheFirstAScanWouldFind) {
  // SHADOW and OVERLAP start inside AIN#(0:13) but come later, so a scan finds AIN for their
  // addresses. HIGH ends at the 16-bit top, and BEYOND lies past it.
  std::vector<std::shared_ptr<ModbusRegister>> registers = {
      Register("AIN#(0:13)", 0, ZEL_FLOAT32),   Register("OVERLAP", 4, ZEL_UINT32),
      Register("NAME#(0:9)", 100, ZEL_STRING),  Register("WORD#(0:3)", 200, ZEL_UINT16),
      Register("SHADOW#(0:1)", 2, ZEL_FLOAT32), Register("HIGH", 65534, ZEL_UINT32),
      Register("BEYOND", 70000, ZEL_UINT16),
  };
  RegisterMapSnapshot snapshot(0, registers);
  // The range covers negative addresses and runs past BEYOND, so gaps, both ends of every span and
  // out-of-map values are all compared.
  for (int address = -2; address < 70010; ++address) {
    const ModbusRegister* scanned = nullptr;
    for (const auto& entry : registers) {
      // Negative addresses are never passed to Covers, because the cast to uint32_t would wrap
      // them into large addresses. The expected result for them stays null.
      if (address >= 0 && entry->Covers(static_cast<uint32_t>(address))) {
        scanned = entry.get();
        break;
      }
    }
    ASSERT_EQ(scanned, snapshot.FindCoveringRegister(address)) << address;
  }
  EXPECT_EQ(nullptr, RegisterMapSnapshot(0, {}).FindCoveringRegister(0));
}

TEST(RegisterMapSnapshotTest, KeysAreUpperCaseAndTrimmedLikeTheMapsNames) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"ain0", "AIN0"}, {"  Ain0\t", "AIN0"}, {"'AIN0'", "AIN0"}, {"\"dac0\"\n", "DAC0"}, {" ' AIN0 ' ", " AIN0 "},
      {"", ""},         {"   ", ""},
  };
  for (const auto& c : cases) {
    char buffer[257];
    std::string_view key;
    // Whitespace and one pair of quotes are stripped, but spaces inside the quotes are kept ("
    // AIN0 "). Empty and blank names succeed with an empty key.
    ASSERT_TRUE(RegisterMapSnapshot::MakeKey(c.name, buffer, sizeof(buffer), &key)) << c.name;
    EXPECT_EQ(std::string(c.key), std::string(key)) << c.name;
  }
  std::string tooLong(300, 'A');
  char buffer[257];
  std::string_view key;
  // 300 characters do not fit the 257-byte buffer, so MakeKey reports failure instead of cutting
  // the name.
  EXPECT_FALSE(RegisterMapSnapshot::MakeKey(tooLong.c_str(), buffer, sizeof(buffer), &key));

  RegisterMapSnapshot snapshot(0, {});
  snapshot.AddName("AIN0", RegisterMapSnapshot::Resolved{0, ZEL_FLOAT32});
  ASSERT_NE(nullptr, snapshot.FindName("AIN0"));
  EXPECT_EQ(ZEL_FLOAT32, snapshot.FindName("AIN0")->type);
  EXPECT_EQ(nullptr, snapshot.FindName("AIN1"));
}

}  // namespace
