/*
 * Checks that the library resolves register names to addresses and types, addresses back to types,
 * and firmware limits, all against a small register map the fixture writes into a temporary
 * folder. SetUp loads that map through ZEL_LoadConstantsFromFile before any test body runs. Each
 * test then goes through the C API, through the interpreter object from
 * ModbusInterpreter::GetInterpreter, or through the debug log's lookup hook. Failed calls return
 * positive error codes, and ErrorText reads the text kept for the last failure. The Address helper
 * negates a failing code, so one int carries either an address or an error.
 */
#include <string>
#include <vector>

#include "RegisterMapFixture.h"
#include "os_indep/config/ModbusInterpreter.h"
#include "os_indep/config/ModbusMapHooks.h"

namespace {

// Entries for File(), which wraps them into the "registers" array. Addresses of a ranged name step
// by the type's size: AIN5 is 0 + 5 * 2 = 10, DIO22_EF_READ_A is 200 + 22 * 2 = 244, and WIDE1 is
// 400 + 1 * 4 = 404. "dup" and "DUP" differ only in case, so they meet once names are upper-cased.
// COMPLEX is a type the map does not know, and ALIEN lists only one device.
const char* kRegisters =
    "{\"address\": 0, \"name\": \"AIN#(0:13)\", \"type\": \"FLOAT32\", \"altnames\": [\"VOLTS#(0:13)\"]},"
    "{\"address\": 100, \"name\": \"X#(1:4)\", \"type\": \"uint16\"},"
    "{\"address\": 200, \"name\": \"DIO#(0:22)_EF_READ_A\", \"type\": \"UINT32\"},"
    "{\"address\": 300, \"name\": \"dup\", \"type\": \"UINT16\"},"
    "{\"address\": 301, \"name\": \"DUP\", \"type\": \"INT32\", \"altnames\": [\"ALIAS\"]},"
    "{\"address\": 400, \"name\": \"WIDE#(0:1)\", \"type\": \"UINT64\"},"
    "{\"address\": 500, \"name\": \"BUF\", \"type\": \"BYTE\", \"isBuffer\": true},"
    "{\"address\": 600, \"name\": \"ODD\", \"type\": \"COMPLEX\"},"
    "{\"address\": 700, \"name\": \"NEWER\", \"type\": \"UINT32\", "
    " \"devices\": [\"WREN\", {\"device\": \"heron\", \"fwmin\": 1.02, \"fwmax\": 2}]},"
    "{\"address\": 800, \"name\": \"ALIEN\", \"type\": \"UINT32\", \"devices\": [\"TERN\"]}";

class RegisterLookupTest : public RegisterMapFixture {
 protected:
  void SetUp() override {
    RegisterMapFixture::SetUp();
    // An ASSERT that fails in SetUp stops the test before its body, so no test runs against a map
    // that did not load.
    ASSERT_EQ(0, ZEL_LoadConstantsFromFile(Write("map.json", File(kRegisters)).c_str()));
  }
};

TEST_F(RegisterLookupTest, NamesResolveToAddressesAndTypes) {
  struct Case {
    const char* name;
    int address;  // negative: the error code
    int type;
  };
  // Lookups ignore case, surrounding whitespace and one pair of quotes, and accept leading zeros
  // up to four digits ("AIN0005", but not "AIN00005"). The template text itself ("AIN#(0:13)"),
  // indexes outside the range (AIN14, X0), an unknown type, an unlisted device and a bare number
  // all fail with 1294 and type -1. "volts12" reaches AIN12 at 24 through the alternative name,
  // and "DUP" is expected at the 301 entry.
  const Case cases[] = {
      {"AIN0", 0, ZEL_FLOAT32},
      {"ain5", 10, ZEL_FLOAT32},
      {"  'AIN05' ", 10, ZEL_FLOAT32},
      {"\"AIN005\"\n", 10, ZEL_FLOAT32},
      {"AIN0005", 10, ZEL_FLOAT32},
      {"AIN0013", 26, ZEL_FLOAT32},
      {"AIN013", 26, ZEL_FLOAT32},
      {"volts12", 24, ZEL_FLOAT32},
      {"AIN14", -1294, -1},
      {"AIN00005", -1294, -1},
      {"AIN", -1294, -1},
      {"AIN#(0:13)", -1294, -1},
      {"X1", 100, ZEL_UINT16},
      {"X4", 103, ZEL_UINT16},
      {"X0", -1294, -1},
      {"DIO22_EF_READ_A", 244, ZEL_UINT32},
      {"DIO07_EF_READ_A", 214, ZEL_UINT32},
      {"DUP", 301, ZEL_INT32},
      {"alias", 301, ZEL_INT32},
      {"WIDE1", 404, ZEL_UINT64},
      {"ODD", -1294, -1},
      {"ALIEN", -1294, -1},
      {"NEWER", 700, ZEL_UINT32},
      {"12345", -1294, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The -5 start shows that the call writes the type even when it fails, setting it to -1.
    int type = -5;
    EXPECT_EQ(c.address, Address(c.name, &type));
    EXPECT_EQ(c.type, type);
  }
}

TEST_F(RegisterLookupTest, UnmatchedNamesAreListedAndOthersStillFilled) {
  const char* names[] = {"FOO", "X2", "BAR"};
  int addresses[3] = {0, 0, 0};
  int types[3] = {0, 0, 0};
  // One unknown name makes the whole call return 1294, yet the known name X2 still gets 101; each
  // unknown slot is set to -1.
  EXPECT_EQ(1294, ZEL_NamesToAddresses(3, names, addresses, types));
  EXPECT_EQ(std::vector<int>({-1, 101, -1}), std::vector<int>(addresses, addresses + 3));
  EXPECT_EQ(std::vector<int>({-1, ZEL_UINT16, -1}), std::vector<int>(types, types + 3));
  EXPECT_EQ("ZELE_INVALID_NAME: [FOO, BAR]", ErrorText(1294));
  EXPECT_EQ("ZELE_INVALID_NAME: [FOO, BAR]", ErrorText(1294)) << "the list stays until the next lookup";

  // 257 characters is one past the limit, which gives the size message instead of the list of
  // names.
  std::string huge(257, 'A');
  const char* tooLong[] = {"X1", huge.c_str()};
  EXPECT_EQ(1294, ZEL_NamesToAddresses(2, tooLong, addresses, types));
  EXPECT_NE(std::string::npos,
            ErrorText(1294).find("Name exceeds the max size of ZEL_MAX_NAME_SIZE (which is 256)"));
  std::string longest(256, 'A');
  // Exactly 256 characters passes the size check and then fails only as an unknown name.
  EXPECT_EQ(-1294, Address(longest.c_str()));

  const char* withNull[] = {"X1", nullptr};
  // A null entry or a null array gives 1272, and a count of zero gives 1255.
  EXPECT_EQ(1272, ZEL_NamesToAddresses(2, withNull, addresses, types));
  EXPECT_EQ(1255, ZEL_NamesToAddresses(0, names, addresses, types));
  EXPECT_EQ(1272, ZEL_NamesToAddresses(1, nullptr, addresses, types));
}

TEST_F(RegisterLookupTest, AddressesResolveToTheFirstCoveringRegister) {
  struct Case {
    int address;
    int type;  // negative: the error code
  };
  // Only an element's first register has a type. The second register of a FLOAT32 (1, 27),
  // addresses past a range (28, 104), part-way into a UINT64 (402), an entry of unknown type (600)
  // and a negative address all give 1250.
  const Case cases[] = {{0, ZEL_FLOAT32}, {26, ZEL_FLOAT32}, {1, -1250},   {27, -1250},
                        {28, -1250},      {103, ZEL_UINT16}, {104, -1250}, {300, ZEL_UINT16},
                        {301, ZEL_INT32}, {404, ZEL_UINT64}, {402, -1250}, {600, -1250},
                        {-3, -1250},      {500, ZEL_BYTE}};
  for (const Case& c : cases) {
    int type = -5;
    int code = ZEL_AddressToType(c.address, &type);
    // Folds success and failure into one value: the type on success, the negated code otherwise.
    EXPECT_EQ(c.type, code == 0 ? type : -code) << c.address;
  }
  EXPECT_EQ(1272, ZEL_AddressToType(99, nullptr));
  int type = 0;
  EXPECT_EQ(1250, ZEL_AddressToType(99, &type));
  // The first read of the text names the failed address, and a second read gives the bare text.
  // The name list of the previous test stays instead.
  EXPECT_EQ("ZELE_INVALID_ADDRESS: 99", ErrorText(1250));
  EXPECT_EQ("ZELE_INVALID_ADDRESS", ErrorText(1250)) << "the address is shown once";

  const int addresses[] = {0, 99, 100};
  int types[3] = {7, 7, 7};
  // As with names, every slot is filled: the unknown address 99 gets -1 between two resolved
  // types, and the call reports 1250.
  EXPECT_EQ(1250, ZEL_AddressesToTypes(3, addresses, types));
  EXPECT_EQ(std::vector<int>({ZEL_FLOAT32, -1, ZEL_UINT16}), std::vector<int>(types, types + 3));
  EXPECT_EQ(1255, ZEL_AddressesToTypes(0, addresses, types));

  boost::shared_ptr<ModbusInterpreter> map =
      ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ModbusInterpreter::ANY_MODBUS_FILE);
  // 24 is AIN12, and the reverse lookup gives the template name, not the expanded one.
  EXPECT_EQ("AIN#(0:13)", map->AddressToRegisterName(24));
  EXPECT_TRUE(map->GetIsBuffer(500));
  EXPECT_FALSE(map->GetIsBuffer(100));
  EXPECT_TRUE(map->GetIsBuffer(12345)) << "an unknown address counts as a buffer";

  // The debug log's door to register names.
  std::string name;
  int dataType = -1;
  ModbusMapHooks::LookupFunction lookup = ModbusMapHooks::GetLookupRegister();
  ASSERT_TRUE(static_cast<bool>(lookup));
  // 102 lies inside X#(1:4) as X3, and the hook reports the template name and its type.
  EXPECT_TRUE(lookup(102, name, dataType));
  EXPECT_EQ("X#(1:4)", name);
  EXPECT_EQ(ZEL_UINT16, dataType);
  EXPECT_FALSE(lookup(99, name, dataType));
}

TEST_F(RegisterLookupTest, FirmwareMinimumsApplyToTheListedDeviceOnly) {
  boost::shared_ptr<ModbusInterpreter> map =
      ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ModbusInterpreter::ANY_MODBUS_FILE);
  // Returns the int code thrown by ThrowIfOldFirmware, or 0 when it returns normally.
  auto check = [&](int deviceType, double firmware, std::vector<int> addresses) {
    try {
      map->ThrowIfOldFirmware(deviceType, firmware, 0, addresses);
    } catch (int code) {
      return code;
    }
    return 0;
  };
  // HERON is listed for NEWER (700) with fwmin 1.02, so 1.01 fails. Address 0 has no device list
  // and adds no failure of its own.
  EXPECT_EQ(1307, check(ZEL_dtHERON, 1.01, {0, 700}));
  EXPECT_EQ(0, check(ZEL_dtHERON, 1.02, {700}));
  EXPECT_EQ(0, check(ZEL_dtHERON, 1.0199999, {700})) << "within the tolerance";
  // WREN is listed as a bare name, with no firmware minimum to enforce.
  EXPECT_EQ(0, check(ZEL_dtWREN, 0.5, {700}));
  EXPECT_EQ(0, check(ZEL_dtOSPREY, 0.5, {700})) << "a device the register does not list is not checked";
  // Addresses the map does not hold are skipped rather than reported.
  EXPECT_EQ(0, check(ZEL_dtHERON, 0.5, {12345}));
  EXPECT_EQ(0, check(ZEL_dtHERON, 99.0, {700})) << "the maximum is not enforced";
}

}  // namespace
