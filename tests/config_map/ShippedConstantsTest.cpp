/*
 * Checks the shipped data/zel_constants.json through the library and against its own JSON, read
 * separately with jsoncpp. The first test expands every name and alternative name and compares
 * each address and type the library resolves with values computed from the entry. It also records
 * every 16-bit register each entry spans, so that a second claim on any register fails. The second
 * test pins names the library and the simulator rely on, two constant values, and the rows of the
 * simulator's register table when that table is present.
 */
#include <json/reader.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "RegisterMapFixture.h"
#include "os_indep/command/TypeConverter.h"
#include "os_indep/config/Interpreter.h"
#include "os_indep/config/RangedName.h"

namespace {

// Root of the source tree, taken from the ZEL_TEST_SOURCE_DIR macro.
const std::string kSourceDir = ZEL_TEST_SOURCE_DIR;

// The codes must equal the library's ZEL_ type constants, since they are compared with the types
// it returns. Only these exact upper-case spellings are known, and anything else gives -1.
int TypeCode(const std::string& type) {
  static const std::map<std::string, int> types = {{"UINT16", 0}, {"UINT32", 1},  {"INT32", 2}, {"FLOAT32", 3},
                                                   {"UINT64", 4}, {"STRING", 98}, {"BYTE", 99}};
  auto found = types.find(type);
  return found == types.end() ? -1 : found->second;
}

class ShippedConstantsTest : public RegisterMapFixture {
 protected:
  void SetUp() override {
    RegisterMapFixture::SetUp();
    std::string path = kSourceDir + "/data/zel_constants.json";
    ASSERT_EQ(0, ZEL_LoadConstantsFromFile(path.c_str()));
    std::ifstream in(path.c_str());
    Json::CharReaderBuilder builder;
    std::string errors;
    // The library load above must also succeed, so the raw JSON checked here is the same file the
    // library resolved.
    ASSERT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
  }
  Json::Value root;
};

TEST_F(ShippedConstantsTest, EveryNameResolvesAndNoRegistersOverlap) {
  std::map<long, std::string> owner;  // every 16-bit register any entry spans
  int resolved = 0;
  for (const Json::Value& entry : root["registers"]) {
    std::string name = entry["name"].asString();
    SCOPED_TRACE(name);
    int type = TypeCode(entry["type"].asString());
    ASSERT_NE(-1, type);
    long start = entry["address"].asInt();
    // STRING and BYTE elements step one register apart, and other types step by their register
    // count: FLOAT32 steps 2.
    int step = type == ZEL_STRING || type == ZEL_BYTE ? 1 : TypeConverter::TypeToNumRegs(type);
    // A STRING register spans its whole text (the longest device string).
    int span = type == ZEL_STRING ? (ZEL_STRING_MAX_SIZE + 1) / 2 : step;
    std::vector<std::string> names = {name};
    for (const Json::Value& alt : entry["altnames"]) {
      names.push_back(alt.asString());
    }
    // Only the primary name sets the element count used for the overlap check; alternative names
    // are checked only in the resolution loop below.
    RangedName own(name);
    for (int element = 0; element < own.GetNumElements(); ++element) {
      for (int r = 0; r < span; ++r) {
        // For AIN#(0:13), FLOAT32 at 0: element 13 with r = 1 claims register 0 + 13 * 2 + 1 = 27.
        long address = start + static_cast<long>(element) * step + r;
        EXPECT_EQ(0u, owner.count(address)) << address << " also in " << owner[address];
        owner[address] = name;
      }
    }
    for (const std::string& each : names) {
      // Names are upper-cased before expansion, and Expand supplies each expanded name with its
      // element offset.
      RangedName ranged(Interpreter::ToUpperCase(each));
      ranged.Expand([&](const std::string& expanded, int offset) {
        int resolvedType = -1;
        EXPECT_EQ(start + offset * step, Address(expanded.c_str(), &resolvedType)) << expanded;
        EXPECT_EQ(type, resolvedType) << expanded;
        ++resolved;
      });
    }
    int addressType = -1;
    // Only the start address is checked for a type, which holds for the first element of a ranged
    // entry.
    EXPECT_EQ(0, ZEL_AddressToType(static_cast<int>(start), &addressType));
    EXPECT_EQ(type, addressType);
  }
  // The floor keeps a missing or nearly empty register list from passing with no checks made.
  EXPECT_GT(resolved, 500);
}

TEST_F(ShippedConstantsTest, NamesTheLibraryAndTheSimulatorUse) {
  struct Case {
    const char* name;
    int address;
    int type;
  };
  const Case cases[] = {
      {"STREAM_DATA_CR", 4500, ZEL_UINT16},
      {"STREAM_ENABLE", 4990, ZEL_UINT32},
      {"STREAM_SCANRATE_HZ", 4002, ZEL_FLOAT32},
      {"STREAM_SETTLING_US", 4008, ZEL_FLOAT32},
      {"STREAM_NUM_SCANS", 4020, ZEL_UINT32},
      {"STREAM_SCANLIST_ADDRESS3", 4106, ZEL_UINT32},
      {"STREAM_OUT0_TARGET", 4040, ZEL_UINT32},
      {"STREAM_OUT3_BUFFER_ALLOCATE_NUM_BYTES", 4056, ZEL_UINT32},
      {"STREAM_OUT1_ENABLE", 4092, ZEL_UINT32},
      {"STREAM_OUT2_LOOP_NUM_VALUES", 4064, ZEL_UINT32},
      {"STREAM_OUT0_BUFFER_U16", 4400, ZEL_UINT16},
      {"STREAM_OUT1_BUFFER_U32", 4412, ZEL_UINT32},
      {"STREAM_OUT3_BUFFER_F32", 4426, ZEL_FLOAT32},
      {"STREAM_OUT0_SET_LOOP", 4070, ZEL_UINT32},
      {"STREAM_OUT0_BUFFER_STATUS", 4080, ZEL_UINT32},
      {"PRODUCT_ID", 65000, ZEL_UINT16},
      {"SERIAL_NUMBER", 60028, ZEL_UINT32},
      {"FIRMWARE_VERSION", 60004, ZEL_FLOAT32},
      {"DEVICE_NAME_DEFAULT", 60500, ZEL_STRING},
      {"CONNECTION_TYPE", 49600, ZEL_UINT32},
      {"ETHERNET_MAX_PACKET_BYTES", 49910, ZEL_UINT16},
      {"AIN13", 26, ZEL_FLOAT32},
      {"AIN0013_RANGE", 40026, ZEL_FLOAT32},
      {"TEST_BYTE_BUFFER", 55200, ZEL_BYTE},
  };
  for (const Case& c : cases) {
    int type = -1;
    EXPECT_EQ(c.address, Address(c.name, &type)) << c.name;
    EXPECT_EQ(c.type, type) << c.name;
  }
  double value = 0;
  // The key is a device and register joined by a colon, and the second argument names the value to
  // look up.
  EXPECT_EQ(0, ZEL_LookupConstantValue("HERON:AIN2_RANGE", "BIP_100MV", &value));
  EXPECT_DOUBLE_EQ(0.1, value);
  EXPECT_EQ(0, ZEL_LookupConstantValue("WREN:AIN_ALL_RANGE", "default", &value));
  EXPECT_DOUBLE_EQ(10, value);

  // The simulator documents the registers it implements: same addresses.
  std::ifstream doc((kSourceDir + "/sim/REGISTERS.md").c_str());
  if (!doc.is_open()) {
    GTEST_SKIP() << "no simulator register documentation";
  }
  // Matches a table row "| NAME | start [+ stride n] | TYPE" followed by a space, "(" or "|". The
  // stride group is not compared.
  std::regex row(R"(^\| ([A-Z0-9_#():]+) \| (\d+)(?: \+ (\d+)n)? \| ([A-Z0-9]+)[ (|])");
  std::string line;
  int checked = 0;
  while (std::getline(doc, line)) {
    std::smatch match;
    // Rows whose type TypeCode does not know, such as header or prose rows, are skipped.
    if (!std::regex_search(line, match, row) || TypeCode(match[4]) < 0) {
      continue;
    }
    RangedName name(match[1]);
    std::string first;
    // Keeps the first name Expand gives at offset 0, so a ranged row is checked only at its start
    // address.
    name.Expand([&](const std::string& expanded, int offset) {
      if (offset == 0 && first.empty()) {
        first = expanded;
      }
    });
    int type = -1;
    EXPECT_EQ(std::stoi(match[2]), Address(first.c_str(), &type)) << line;
    EXPECT_EQ(TypeCode(match[4]), type) << line;
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

}  // namespace
