/*
 * Tests ZEL_LookupConstantValue and ZEL_LookupConstantName against a small register map loaded
 * before each test. The map has a ranged register with per-device constants for two devices and
 * shared constants, plus MODE, OTHER and PLAIN. MODE and OTHER share the altname SETTING, and
 * PLAIN has a constant but no default. Value lookups tolerate case, quotes, spaces, leading zeros,
 * altnames and device prefixes. Name lookups match the scope only as written, and they match a
 * value within a tolerance.
 */
#include <cstring>
#include <string>

#include "RegisterMapFixture.h"

namespace {

const char* kRegisters =
    "{\"address\": 40000, \"name\": \"AIN#(0:13)_RANGE\", \"type\": \"FLOAT32\", \"altnames\": [\"RNG#(0:13)\"],"
    " \"devices\": [{\"device\": \"HERON\", \"constants\": ["
    "    {\"name\": \"BIP_10V\", \"value\": 10, \"default\": true}, {\"name\": \"BIP_1V\", \"value\": 1}]},"
    "  {\"device\": \"WREN\", \"constants\": [{\"name\": \"UNI_3P2V\", \"value\": 3.2, \"default\": true}]}],"
    " \"constants\": [{\"name\": \"BIP_100MV\", \"value\": 0.1, \"altnames\": [\"TENTH\"]}]},"
    "{\"address\": 41000, \"name\": \"MODE\", \"type\": \"UINT16\", \"altnames\": [\"SETTING\"],"
    " \"constants\": [{\"name\": \"Off\", \"value\": 0, \"default\": true}, {\"name\": \"ON\", \"value\": 1}]},"
    "{\"address\": 41001, \"name\": \"OTHER\", \"type\": \"UINT16\", \"altnames\": [\"SETTING\"]},"
    "{\"address\": 41002, \"name\": \"PLAIN\", \"type\": \"UINT16\","
    " \"constants\": [{\"name\": \"ONE\", \"value\": 1}]}";

class ConstantLookupTest : public RegisterMapFixture {
 protected:
  void SetUp() override {
    RegisterMapFixture::SetUp();
    // Every test in this class starts with this map loaded; if the load fails, the test stops
    // here.
    ASSERT_EQ(0, ZEL_LoadConstantsFromFile(Write("map.json", File(kRegisters)).c_str()));
  }

  // The value starts at -99, so every failing lookup in the tables expects -99, showing that
  // nothing was written on failure.
  static double Value(const char* scope, const char* name, int* code) {
    double value = -99;
    *code = ZEL_LookupConstantValue(scope, name, &value);
    return value;
  }
};

TEST_F(ConstantLookupTest, ValuesByScopeDevicePrefixAndName) {
  struct Case {
    const char* scope;
    const char* name;
    int code;
    double value;
  };
  // BIP_1V exists only under HERON, so WREN and scopes without a device give 1294. OSPREY reaches
  // the shared BIP_100MV but has no default. AIN14 is outside 0:13. SETTING names two registers.
  // PLAIN has no default constant. All of these give 1294.
  const Case cases[] = {
      {"HERON:AIN3_RANGE", "BIP_1V", 0, 1},
      {"heron:ain03_range", "bip_1v", 0, 1},
      {" 'Heron:AIN3_RANGE' ", " BIP_1V ", 0, 1},
      {"HERON:RNG0013", "BIP_10V", 0, 10},
      {"HERON:AIN3_RANGE", "default", 0, 10},
      {"WREN:AIN3_RANGE", "DEFAULT", 0, 3.2},
      {"WREN:AIN3_RANGE", "BIP_1V", 1294, -99},
      {"AIN3_RANGE", "BIP_1V", 1294, -99},
      {"AIN3_RANGE", "tenth", 0, 0.1},
      {"OSPREY:AIN3_RANGE", "BIP_100MV", 0, 0.1},
      {"OSPREY:AIN3_RANGE", "default", 1294, -99},
      {"AIN3_RANGE", "default", 1294, -99},
      {"AIN#(0:13)_RANGE", "BIP_100MV", 0, 0.1},
      {"AIN14_RANGE", "BIP_100MV", 1294, -99},
      {"MODE", "off", 0, 0},
      {"MODE", "Default", 0, 0},
      {"SETTING", "ON", 1294, -99},
      {"NOWHERE", "ON", 1294, -99},
      {"TERN:MODE", "ON", 1222, -99},
      {"PLAIN", "default", 1294, -99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " / " + c.name);
    int code = -1;
    double value = Value(c.scope, c.name, &code);
    EXPECT_EQ(c.code, code);
    EXPECT_DOUBLE_EQ(c.value, value);
  }
  // A null scope with a null output pointer is refused with 1272.
  EXPECT_EQ(1272, ZEL_LookupConstantValue(nullptr, "ON", nullptr));
}

TEST_F(ConstantLookupTest, NamesByValueUseTheScopeAsWritten) {
  struct Case {
    const char* scope;
    double value;
    int code;
    const char* name;
  };
  // 1.005 matches BIP_1V, so a value near a constant's value is accepted. WREN has no constant of
  // 1, and 0.5 matches nothing in MODE: both give 1305. Lowercase scopes that value lookups accept
  // give 1294 here.
  const Case cases[] = {
      {"HERON:AIN3_RANGE", 1.005, 0, "BIP_1V"},
      {"HERON:AIN3_RANGE", 10, 0, "BIP_10V"},
      {"WREN:AIN3_RANGE", 1, 1305, ""},
      {"AIN3_RANGE", 0.1, 0, "BIP_100MV"},
      {"MODE", 1, 0, "ON"},
      {"MODE", 0.5, 1305, ""},
      {"heron:ain3_range", 1, 1294, ""},
      {"mode", 1, 1294, ""},
      {"QUAIL:MODE", 1, 1222, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " / " + std::to_string(c.value));
    // Zeroed, so the empty expected names in failing rows show that nothing was written.
    char name[ZEL_MAX_TEXT_SIZE] = {0};
    EXPECT_EQ(c.code, ZEL_LookupConstantName(c.scope, c.value, name));
    EXPECT_STREQ(c.name, name);
  }
}

}  // namespace
