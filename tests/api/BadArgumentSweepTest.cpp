// Every exported function called as a careless or hostile caller would:
// null pointers, negative, zero and huge counts, invalid handles, NaN and
// infinities, over-long texts. Each call must return its code (or, for the
// functions that return nothing, leave the output alone) and return soon:
// nothing may allocate for a count before the arguments are checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "support/TempDir.h"

namespace {

// Rows pass it where an open device, info or interval handle is expected and expect the matching
// invalid-handle code.
constexpr int kBadHandle = 987654;
// A billion entries. Rows pair it with a null pointer or an invalid handle to show those checks
// are answered first, and with the small arrays below to show the count itself is refused within
// kBound.
constexpr int kHuge = 1000000000;
// Functions that return nothing report through their outputs: kUntouched
// means the call returned and left them as they were.
constexpr int kUntouched = -1;
// Far beyond any hang a bad argument could cause, far below what allocating
// for a billion entries costs (seconds).
constexpr auto kBound = std::chrono::seconds(2);

// Register writes of NaN and infinities are expected to succeed, while the configuration, rate and
// thermocouple rows expect the same values refused.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One row of the sweep. function must be spelled as in exported_symbols.txt, since the coverage
// check matches on it; arguments only labels failures; expected is the return code, or kUntouched
// for calls that return nothing.
struct Call {
  const char* function;
  const char* arguments;
  std::function<int()> call;
  int expected;
};

// Each test starts with the constants loaded, a debug log file set and a demo-mode device open,
// and ends with every handle closed and the touched settings set back.
class BadArgumentSweepTest : public ::testing::Test {
 protected:
  // The log path comes from the temporary folder member; a failed ASSERT here ends the test before
  // any row runs.
  void SetUp() override {
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logFile.c_str()));
    std::string constants = std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json";
    ASSERT_EQ(0, ZEL_LoadConstantsFromFile(constants.c_str()));
    ASSERT_EQ(0, ZEL_OpenS("ANY", "ANY", "ZEL_DEMO_MODE", &demo));
  }
  // The sweep's last rows load bad constants, so the good file is loaded again, and the config
  // keys the tests write, including accepted boundary values, are set back to "default". Return
  // codes are not checked here.
  void TearDown() override {
    ZEL_CloseAll();
    std::string constants = std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json";
    ZEL_LoadConstantsFromFile(constants.c_str());
    ZEL_WriteLibraryConfigStringS(ZEL_SEND_RECEIVE_TIMEOUT_MS, "default");
    ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, "default");
    ZEL_WriteLibraryConfigStringS(ZEL_STREAM_PORT, "default");
  }

  // Runs the table; returns the number of calls made.
  size_t Sweep(const std::vector<Call>& calls) {
    // Every row runs even after an earlier one fails, because the checks use EXPECT; each is timed
    // against kBound and its function name recorded for the coverage check.
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(c.function) + "(" + c.arguments + ")");
      // The clock brackets only the call, so the trace and bookkeeping are not timed.
      auto start = std::chrono::steady_clock::now();
      int code = c.call();
      auto elapsed = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(c.expected, code);
      EXPECT_LT(elapsed, kBound);
      // Recorded whatever the outcome, so coverage counts a function even when its row fails.
      called.insert(c.function);
    }
    // Equals the number of calls made, since each row runs exactly once.
    return calls.size();
  }

  // Declared before logFile, and members are built in declaration order, so the folder exists when
  // logFile asks it for a path.
  testsupport::TempDir folder{"zel_sweep"};
  std::string logFile = folder.File("zel.log");
  // Filled by SetUp with the demo device's handle.
  int demo = 0;
  // Names of the functions the sweep called, compared with the exported list at the end.
  std::set<std::string> called;
};

// A void conversion that must leave its 8-byte output as it was.
template <class Convert>
int LeavesOutputAlone(Convert convert) {
  // Eight bytes fit the largest output a row asks for, two 32-bit values. 0xA5 fills it rather
  // than zero so that a conversion writing zeros still shows; any changed byte returns 1, which
  // fails the row's expected kUntouched.
  unsigned char output[8];
  memset(output, 0xA5, sizeof(output));
  convert(output);
  for (unsigned char byte : output) {
    if (byte != 0xA5) {
      return 1;
    }
  }
  return kUntouched;
}

}  // namespace

TEST_F(BadArgumentSweepTest, EveryExportedFunctionRefusesBadArguments) {
  // Single-value output shared by every row that reads one value.
  double value = 0;
  // Large enough for every frame and array row, whose valid counts are at most four.
  double values[64] = {0};
  // Free-space output of ZEL_WriteAperiodicStreamOut.
  int freeValues = 0;
  // NaN and both infinities, for rows that expect such values to be written without error.
  const double nanValues[4] = {kNaN, kInf, -kInf, kNaN};
  // Failure-position output for the frame and array functions; several rows pass nullptr here
  // instead.
  int failed = 0;
  // Four addresses matched one for one with types, reads and ones, so four-frame calls are well
  // formed apart from the argument under test.
  int addresses[4] = {1000, 1002, 1004, 1006};
  int types[4] = {ZEL_FLOAT32, ZEL_FLOAT32, ZEL_FLOAT32, ZEL_FLOAT32};
  // A type code the rows expect refused as ZELE_UNKNOWN_DATA_TYPE.
  int badTypes[4] = {77, 77, 77, 77};
  // Valid directions; badDirections holds a value rows expect refused as ZELE_INVALID_DIRECTION.
  int reads[4] = {ZEL_READ, ZEL_READ, ZEL_READ, ZEL_READ};
  int badDirections[4] = {2, 2, 2, 2};
  // One value per frame, the valid per-frame count.
  int ones[4] = {1, 1, 1, 1};
  // INT_MAX values per frame, which rows expect refused as ZELE_INVALID_VALUE.
  int hugeCounts[4] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};
  // Negative per-frame counts, which ZEL_eAddresses is expected to refuse with
  // ZELE_INVALID_NUM_VALUES rather than ZELE_INVALID_VALUE.
  int negativeCounts[4] = {-1, -1, -1, -1};
  // Register names the rows use as known-good.
  const char* names[4] = {"DAC0", "DAC1", "DAC0", "DAC1"};
  // Only the second name is null, so a count of 2 reaches it after a valid first name.
  const char* namesWithNull[2] = {"DAC0", nullptr};
  // Sized to the library's text maximum, for string and constant-name outputs.
  char text[ZEL_MAX_TEXT_SIZE] = {0};
  char bytes[64] = {0};
  // Zero-filled buffer for raw reads, writes and caller-built packets.
  unsigned char packet[1200] = {0};
  int handle = 0;
  // Output of ZEL_IPToNumber; mac below is the output of ZEL_MACToNumber.
  unsigned int ip = 0;
  unsigned long long mac = 0;
  // Text output of ZEL_GetDeepSearchInfo.
  const char* info = nullptr;
  // 100000 characters, far past any name, key or text limit; each row expects that function's own
  // invalid-name, -length or -value code.
  const std::string longText(100000, 'A');
  const char* tooLong = longText.c_str();
  // Fifty characters, which rows expect refused as ZELE_INVALID_LENGTH when written as a string
  // register.
  const std::string fiftyChars(50, 'x');
  // The process ID keeps the name distinct between concurrent runs; the row expects the load to
  // report ZELE_CONSTANTS_FILE_NOT_FOUND.
  const std::string missingFile = "/nonexistent/zel_" + std::to_string(getpid()) + ".json";
  // A caller-built feedback command claiming far more than any packet.
  unsigned char hugeCommand[16] = {0, 1, 0, 0, 0xFF, 0xFF, 1, 76, 0, 0x03, 0xE8, 2};
  // A command the MBFB row expects refused as ZELE_UNSUPPORTED_CASE.
  unsigned char plainCommand[16] = {0, 1, 0, 0, 0, 6, 1, 3, 0x03, 0xE8, 0, 2};
  // A feedback response whose length field says less than its own header.
  unsigned char shortResponse[16] = {0, 1, 0, 0, 0, 1, 1, 76};
  // A response the ZEL_UpdateValues row expects refused as ZELE_INVALID_FUNCTION.
  unsigned char otherFunction[16] = {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 0};
  // Skipped-interval output for ZEL_WaitForNextInterval.
  int skipped = 0;
  // Temperature output for ZEL_TCVoltsToTemp.
  double tempK = 0;

  // The demo handle; rows that pass it have a valid device, so their expected codes come from the
  // other arguments.
  const int d = demo;
  // Row order matters where rows share state: the interval rows create and clean up their own
  // interval, the constants rows come late because the rows above need the map, and ZEL_CloseAll
  // comes last because it closes the demo handle the other rows use.
  const std::vector<Call> calls = {
      // Single values.
      {"ZEL_eReadAddress", "invalid handle", [&] { return ZEL_eReadAddress(kBadHandle, 1000, ZEL_FLOAT32, &value); },
       ZELE_INVALID_HANDLE},
      {"ZEL_eReadAddress", "handle 0", [&] { return ZEL_eReadAddress(0, 1000, ZEL_FLOAT32, &value); },
       ZELE_INVALID_HANDLE},
      {"ZEL_eReadAddress", "handle INT_MIN", [&] { return ZEL_eReadAddress(INT_MIN, 1000, ZEL_FLOAT32, &value); },
       ZELE_INVALID_HANDLE},
      {"ZEL_eReadAddress", "null value", [&] { return ZEL_eReadAddress(d, 1000, ZEL_FLOAT32, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_eReadAddress", "string type", [&] { return ZEL_eReadAddress(d, 1000, ZEL_STRING, &value); },
       ZELE_NOT_STRING_TYPE},
      {"ZEL_eReadAddress", "unknown type", [&] { return ZEL_eReadAddress(d, 1000, 77, &value); },
       ZELE_UNKNOWN_DATA_TYPE},
      {"ZEL_eReadAddress", "type INT_MIN", [&] { return ZEL_eReadAddress(d, 1000, INT_MIN, &value); },
       ZELE_UNKNOWN_DATA_TYPE},
      {"ZEL_eReadName", "invalid handle", [&] { return ZEL_eReadName(kBadHandle, "DAC0", &value); },
       ZELE_INVALID_HANDLE},
      {"ZEL_eReadName", "null name", [&] { return ZEL_eReadName(d, nullptr, &value); }, ZELE_NULL_POINTER},
      {"ZEL_eReadName", "null value", [&] { return ZEL_eReadName(d, "DAC0", nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_eReadName", "over-long name", [&] { return ZEL_eReadName(d, tooLong, &value); }, ZELE_INVALID_NAME},
      {"ZEL_eReadName", "empty name", [&] { return ZEL_eReadName(d, "", &value); }, ZELE_INVALID_NAME},
      {"ZEL_eWriteAddress", "invalid handle", [&] { return ZEL_eWriteAddress(kBadHandle, 1000, ZEL_FLOAT32, 1); },
       ZELE_INVALID_HANDLE},
      {"ZEL_eWriteAddress", "NaN", [&] { return ZEL_eWriteAddress(d, 1000, ZEL_FLOAT32, kNaN); }, 0},
      {"ZEL_eWriteAddress", "infinity as UINT16", [&] { return ZEL_eWriteAddress(d, 1000, ZEL_UINT16, kInf); }, 0},
      {"ZEL_eWriteAddress", "-infinity as INT32", [&] { return ZEL_eWriteAddress(d, 1000, ZEL_INT32, -kInf); }, 0},
      {"ZEL_eWriteAddress", "byte type", [&] { return ZEL_eWriteAddress(d, 1000, ZEL_BYTE, 1); },
       ZELE_NOT_STRING_TYPE},
      {"ZEL_eWriteAddress", "unknown type", [&] { return ZEL_eWriteAddress(d, 1000, -1, 1); },
       ZELE_UNKNOWN_DATA_TYPE},
      {"ZEL_eWriteName", "invalid handle", [&] { return ZEL_eWriteName(kBadHandle, "DAC0", 1); },
       ZELE_INVALID_HANDLE},
      {"ZEL_eWriteName", "null name", [&] { return ZEL_eWriteName(d, nullptr, 1); }, ZELE_NULL_POINTER},
      {"ZEL_eWriteName", "over-long name", [&] { return ZEL_eWriteName(d, tooLong, 1); }, ZELE_INVALID_NAME},
      {"ZEL_eWriteName", "NaN", [&] { return ZEL_eWriteName(d, "DAC0", kNaN); }, 0},

      // Frames.
      {"ZEL_eReadAddresses", "invalid handle",
       [&] { return ZEL_eReadAddresses(kBadHandle, 4, addresses, types, values, &failed); }, ZELE_INVALID_HANDLE},
      {"ZEL_eReadAddresses", "count 0", [&] { return ZEL_eReadAddresses(d, 0, addresses, types, values, &failed); },
       ZELE_INVALID_VALUE},
      {"ZEL_eReadAddresses", "count -5",
       [&] { return ZEL_eReadAddresses(d, -5, addresses, types, values, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eReadAddresses", "huge count, null addresses",
       [&] { return ZEL_eReadAddresses(d, kHuge, nullptr, types, values, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eReadAddresses", "huge count, null values",
       [&] { return ZEL_eReadAddresses(d, kHuge, addresses, types, nullptr, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eReadAddresses", "huge count, invalid handle",
       [&] { return ZEL_eReadAddresses(kBadHandle, kHuge, addresses, types, values, &failed); },
       ZELE_INVALID_HANDLE},
      {"ZEL_eReadAddresses", "huge count",
       [&] { return ZEL_eReadAddresses(d, kHuge, addresses, types, values, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eReadAddresses", "INT_MAX count",
       [&] { return ZEL_eReadAddresses(d, INT_MAX, addresses, types, values, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eReadAddresses", "null failed address",
       [&] { return ZEL_eReadAddresses(d, 1, addresses, types, values, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_eReadAddresses", "unknown types",
       [&] { return ZEL_eReadAddresses(d, 4, addresses, badTypes, values, &failed); }, ZELE_UNKNOWN_DATA_TYPE},
      {"ZEL_eReadNames", "huge count, null names",
       [&] { return ZEL_eReadNames(d, kHuge, nullptr, values, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eReadNames", "huge count, null values", [&] { return ZEL_eReadNames(d, kHuge, names, nullptr, &failed); },
       ZELE_NULL_POINTER},
      {"ZEL_eReadNames", "huge count", [&] { return ZEL_eReadNames(d, kHuge, names, values, &failed); },
       ZELE_INVALID_VALUE},
      {"ZEL_eReadNames", "huge count, invalid handle",
       [&] { return ZEL_eReadNames(kBadHandle, kHuge, names, values, &failed); }, ZELE_INVALID_HANDLE},
      {"ZEL_eReadNames", "count 0", [&] { return ZEL_eReadNames(d, 0, names, values, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eReadNames", "a null name", [&] { return ZEL_eReadNames(d, 2, namesWithNull, values, &failed); },
       ZELE_NULL_POINTER},
      {"ZEL_eWriteAddresses", "huge count, null values",
       [&] { return ZEL_eWriteAddresses(d, kHuge, addresses, types, nullptr, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eWriteAddresses", "huge count",
       [&] { return ZEL_eWriteAddresses(d, kHuge, addresses, types, values, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eWriteAddresses", "invalid handle",
       [&] { return ZEL_eWriteAddresses(kBadHandle, 4, addresses, types, values, &failed); }, ZELE_INVALID_HANDLE},
      {"ZEL_eWriteAddresses", "count -1",
       [&] { return ZEL_eWriteAddresses(d, -1, addresses, types, values, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eWriteAddresses", "NaN and infinities",
       [&] { return ZEL_eWriteAddresses(d, 4, addresses, types, nanValues, &failed); }, 0},
      {"ZEL_eWriteNames", "huge count, null names",
       [&] { return ZEL_eWriteNames(d, kHuge, nullptr, values, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eWriteNames", "huge count", [&] { return ZEL_eWriteNames(d, kHuge, names, values, &failed); },
       ZELE_INVALID_VALUE},
      {"ZEL_eWriteNames", "invalid handle", [&] { return ZEL_eWriteNames(kBadHandle, 4, names, values, &failed); },
       ZELE_INVALID_HANDLE},
      {"ZEL_eWriteNames", "null values", [&] { return ZEL_eWriteNames(d, 4, names, nullptr, &failed); },
       ZELE_NULL_POINTER},
      {"ZEL_eAddresses", "null directions",
       [&] { return ZEL_eAddresses(d, 4, addresses, types, nullptr, ones, values, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eAddresses", "null counts",
       [&] { return ZEL_eAddresses(d, 4, addresses, types, reads, nullptr, values, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eAddresses", "huge count",
       [&] { return ZEL_eAddresses(d, kHuge, addresses, types, reads, ones, values, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eAddresses", "count 0",
       [&] { return ZEL_eAddresses(d, 0, addresses, types, reads, ones, values, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eAddresses", "INT_MAX values per frame",
       [&] { return ZEL_eAddresses(d, 4, addresses, types, reads, hugeCounts, values, &failed); },
       ZELE_INVALID_VALUE},
      {"ZEL_eAddresses", "negative values per frame",
       [&] { return ZEL_eAddresses(d, 4, addresses, types, reads, negativeCounts, values, &failed); },
       ZELE_INVALID_NUM_VALUES},
      {"ZEL_eAddresses", "direction 2",
       [&] { return ZEL_eAddresses(d, 4, addresses, types, badDirections, ones, values, &failed); },
       ZELE_INVALID_DIRECTION},
      {"ZEL_eAddresses", "invalid handle",
       [&] { return ZEL_eAddresses(kBadHandle, 4, addresses, types, reads, ones, values, &failed); },
       ZELE_INVALID_HANDLE},
      {"ZEL_eNames", "huge count, null names",
       [&] { return ZEL_eNames(d, kHuge, nullptr, reads, ones, values, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eNames", "huge count, null counts",
       [&] { return ZEL_eNames(d, kHuge, names, reads, nullptr, values, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eNames", "huge count", [&] { return ZEL_eNames(d, kHuge, names, reads, ones, values, &failed); },
       ZELE_INVALID_VALUE},
      {"ZEL_eNames", "invalid handle",
       [&] { return ZEL_eNames(kBadHandle, 4, names, reads, ones, values, &failed); }, ZELE_INVALID_HANDLE},
      {"ZEL_eNames", "over-long name", [&] {
         // A one-entry name list holding the over-long name, so the refusal can only come from the
         // name.
         const char* one[1] = {tooLong};
         return ZEL_eNames(d, 1, one, reads, ones, values, &failed);
       },
       ZELE_INVALID_NAME},

      // Arrays and byte arrays.
      {"ZEL_eReadAddressArray", "invalid handle",
       [&] { return ZEL_eReadAddressArray(kBadHandle, 1000, ZEL_FLOAT32, 4, values, &failed); }, ZELE_INVALID_HANDLE},
      {"ZEL_eReadAddressArray", "count -1",
       [&] { return ZEL_eReadAddressArray(d, 1000, ZEL_FLOAT32, -1, values, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eReadAddressArray", "count 0",
       [&] { return ZEL_eReadAddressArray(d, 1000, ZEL_FLOAT32, 0, values, &failed); }, ZELE_INVALID_NUM_VALUES},
      {"ZEL_eReadAddressArray", "huge count, null values",
       [&] { return ZEL_eReadAddressArray(d, 1000, ZEL_FLOAT32, kHuge, nullptr, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eReadAddressArray", "null failed address",
       [&] { return ZEL_eReadAddressArray(d, 1000, ZEL_FLOAT32, 4, values, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_eReadAddressArray", "unknown type",
       [&] { return ZEL_eReadAddressArray(d, 1000, 77, 4, values, &failed); }, ZELE_UNKNOWN_DATA_TYPE},
      {"ZEL_eReadNameArray", "null name", [&] { return ZEL_eReadNameArray(d, nullptr, 4, values, &failed); },
       ZELE_NULL_POINTER},
      {"ZEL_eReadNameArray", "invalid handle",
       [&] { return ZEL_eReadNameArray(kBadHandle, "DAC0", 4, values, &failed); }, ZELE_INVALID_HANDLE},
      {"ZEL_eReadNameArray", "over-long name", [&] { return ZEL_eReadNameArray(d, tooLong, 4, values, &failed); },
       ZELE_INVALID_NAME},
      {"ZEL_eReadNameArray", "count INT_MIN", [&] { return ZEL_eReadNameArray(d, "DAC0", INT_MIN, values, &failed); },
       ZELE_INVALID_VALUE},
      {"ZEL_eWriteAddressArray", "huge count, null values",
       [&] { return ZEL_eWriteAddressArray(d, 1000, ZEL_FLOAT32, kHuge, nullptr, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eWriteAddressArray", "huge count, invalid handle",
       [&] { return ZEL_eWriteAddressArray(kBadHandle, 1000, ZEL_FLOAT32, kHuge, values, &failed); },
       ZELE_INVALID_HANDLE},
      {"ZEL_eWriteAddressArray", "count -1",
       [&] { return ZEL_eWriteAddressArray(d, 1000, ZEL_FLOAT32, -1, values, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eWriteAddressArray", "NaN and infinities",
       [&] { return ZEL_eWriteAddressArray(d, 1000, ZEL_FLOAT32, 4, nanValues, &failed); }, 0},
      {"ZEL_eWriteNameArray", "null values", [&] { return ZEL_eWriteNameArray(d, "DAC0", 4, nullptr, &failed); },
       ZELE_NULL_POINTER},
      {"ZEL_eWriteNameArray", "null name", [&] { return ZEL_eWriteNameArray(d, nullptr, 4, values, &failed); },
       ZELE_NULL_POINTER},
      {"ZEL_eWriteNameArray", "invalid handle",
       [&] { return ZEL_eWriteNameArray(kBadHandle, "DAC0", 4, values, &failed); }, ZELE_INVALID_HANDLE},
      {"ZEL_eReadAddressByteArray", "huge count, null bytes",
       [&] { return ZEL_eReadAddressByteArray(d, 1000, kHuge, nullptr, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eReadAddressByteArray", "huge count, invalid handle",
       [&] { return ZEL_eReadAddressByteArray(kBadHandle, 1000, kHuge, bytes, &failed); }, ZELE_INVALID_HANDLE},
      {"ZEL_eReadAddressByteArray", "huge count, null failed address",
       [&] { return ZEL_eReadAddressByteArray(d, 1000, kHuge, bytes, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_eReadAddressByteArray", "count -1",
       [&] { return ZEL_eReadAddressByteArray(d, 1000, -1, bytes, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eReadNameByteArray", "null name", [&] { return ZEL_eReadNameByteArray(d, nullptr, 4, bytes, &failed); },
       ZELE_NULL_POINTER},
      {"ZEL_eReadNameByteArray", "huge count, invalid handle",
       [&] { return ZEL_eReadNameByteArray(kBadHandle, "DAC0", kHuge, bytes, &failed); }, ZELE_INVALID_HANDLE},
      {"ZEL_eReadNameByteArray", "null bytes", [&] { return ZEL_eReadNameByteArray(d, "DAC0", 4, nullptr, &failed); },
       ZELE_NULL_POINTER},
      {"ZEL_eWriteAddressByteArray", "huge count, null bytes",
       [&] { return ZEL_eWriteAddressByteArray(d, 1000, kHuge, nullptr, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eWriteAddressByteArray", "huge count, invalid handle",
       [&] { return ZEL_eWriteAddressByteArray(kBadHandle, 1000, kHuge, bytes, &failed); }, ZELE_INVALID_HANDLE},
      {"ZEL_eWriteAddressByteArray", "null failed address",
       [&] { return ZEL_eWriteAddressByteArray(d, 1000, 4, bytes, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_eWriteAddressByteArray", "count INT_MIN",
       [&] { return ZEL_eWriteAddressByteArray(d, 1000, INT_MIN, bytes, &failed); }, ZELE_INVALID_VALUE},
      {"ZEL_eWriteNameByteArray", "null name",
       [&] { return ZEL_eWriteNameByteArray(d, nullptr, 4, bytes, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_eWriteNameByteArray", "over-long name",
       [&] { return ZEL_eWriteNameByteArray(d, tooLong, 4, bytes, &failed); }, ZELE_INVALID_NAME},
      {"ZEL_eWriteNameByteArray", "invalid handle",
       [&] { return ZEL_eWriteNameByteArray(kBadHandle, "DAC0", 4, bytes, &failed); }, ZELE_INVALID_HANDLE},

      // Strings.
      {"ZEL_eReadAddressString", "null text", [&] { return ZEL_eReadAddressString(d, 60500, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_eReadAddressString", "invalid handle", [&] { return ZEL_eReadAddressString(kBadHandle, 60500, text); },
       ZELE_INVALID_HANDLE},
      {"ZEL_eReadNameString", "not a string register", [&] { return ZEL_eReadNameString(d, "DAC0", text); },
       ZELE_NOT_STRING_TYPE},
      {"ZEL_eReadNameString", "null name", [&] { return ZEL_eReadNameString(d, nullptr, text); }, ZELE_NULL_POINTER},
      {"ZEL_eReadNameString", "over-long name", [&] { return ZEL_eReadNameString(d, tooLong, text); },
       ZELE_INVALID_NAME},
      {"ZEL_eWriteAddressString", "null text", [&] { return ZEL_eWriteAddressString(d, 60500, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_eWriteAddressString", "50 characters",
       [&] { return ZEL_eWriteAddressString(d, 60500, fiftyChars.c_str()); }, ZELE_INVALID_LENGTH},
      {"ZEL_eWriteAddressString", "100000 characters", [&] { return ZEL_eWriteAddressString(d, 60500, tooLong); },
       ZELE_INVALID_LENGTH},
      {"ZEL_eWriteAddressString", "invalid handle",
       [&] { return ZEL_eWriteAddressString(kBadHandle, 60500, "name"); }, ZELE_INVALID_HANDLE},
      {"ZEL_eWriteNameString", "not a string register", [&] { return ZEL_eWriteNameString(d, "DAC0", "x"); },
       ZELE_NOT_STRING_TYPE},
      {"ZEL_eWriteNameString", "null name", [&] { return ZEL_eWriteNameString(d, nullptr, "x"); },
       ZELE_NULL_POINTER},

      // Raw packets.
      {"ZEL_ReadRaw", "null data", [&] { return ZEL_ReadRaw(d, nullptr, 8); }, ZELE_NULL_POINTER},
      {"ZEL_ReadRaw", "count 0", [&] { return ZEL_ReadRaw(d, packet, 0); }, ZELE_INVALID_VALUE},
      {"ZEL_ReadRaw", "count INT_MIN", [&] { return ZEL_ReadRaw(d, packet, INT_MIN); }, ZELE_INVALID_VALUE},
      {"ZEL_ReadRaw", "invalid handle", [&] { return ZEL_ReadRaw(kBadHandle, packet, 8); }, ZELE_INVALID_HANDLE},
      {"ZEL_WriteRaw", "null data", [&] { return ZEL_WriteRaw(d, nullptr, kHuge); }, ZELE_NULL_POINTER},
      {"ZEL_WriteRaw", "count -1", [&] { return ZEL_WriteRaw(d, packet, -1); }, ZELE_INVALID_VALUE},
      {"ZEL_WriteRaw", "invalid handle", [&] { return ZEL_WriteRaw(kBadHandle, packet, 8); }, ZELE_INVALID_HANDLE},

      // Caller-built packets.
      {"ZEL_AddressesToMBFB", "max bytes 11",
       [&] {
         // The frame count is passed by address, so each row sets its own 4 when the lambda runs
         // and no row sees another's leftover value.
         int frames = 4;
         // 11 bytes is expected to be refused as too small; rows below pass 0 and expect other
         // codes.
         return ZEL_AddressesToMBFB(11, addresses, types, reads, ones, values, &frames, packet);
       },
       ZELE_MAX_BYTES_TOO_SMALL},
      {"ZEL_AddressesToMBFB", "max bytes INT_MIN",
       [&] {
         int frames = 4;
         // The most negative size is expected to get the same code as 11.
         return ZEL_AddressesToMBFB(INT_MIN, addresses, types, reads, ones, values, &frames, packet);
       },
       ZELE_MAX_BYTES_TOO_SMALL},
      {"ZEL_AddressesToMBFB", "null frame count",
       [&] { return ZEL_AddressesToMBFB(0, addresses, types, reads, ones, values, nullptr, packet); },
       ZELE_NULL_POINTER},
      {"ZEL_AddressesToMBFB", "null command",
       [&] {
         // All other arguments are valid, so only the null packet output can cause the refusal.
         int frames = 4;
         return ZEL_AddressesToMBFB(0, addresses, types, reads, ones, values, &frames, nullptr);
       },
       ZELE_NULL_POINTER},
      {"ZEL_AddressesToMBFB", "frame count 0",
       [&] {
         // Zero frames, expected refused as ZELE_INVALID_VALUE.
         int frames = 0;
         return ZEL_AddressesToMBFB(0, addresses, types, reads, ones, values, &frames, packet);
       },
       ZELE_INVALID_VALUE},
      {"ZEL_AddressesToMBFB", "huge frame count",
       [&] {
         // A billion frames against four-entry arrays, expected refused as ZELE_INVALID_VALUE
         // within kBound.
         int frames = kHuge;
         return ZEL_AddressesToMBFB(0, addresses, types, reads, ones, values, &frames, packet);
       },
       ZELE_INVALID_VALUE},
      {"ZEL_AddressesToMBFB", "INT_MAX values per frame",
       [&] {
         // Four frames, each claiming INT_MAX values.
         int frames = 4;
         return ZEL_AddressesToMBFB(0, addresses, types, reads, hugeCounts, values, &frames, packet);
       },
       ZELE_INVALID_VALUE},
      {"ZEL_AddressesToMBFB", "direction 2",
       [&] {
         // Four frames that are valid except for their direction.
         int frames = 4;
         return ZEL_AddressesToMBFB(0, addresses, types, badDirections, ones, values, &frames, packet);
       },
       ZELE_INVALID_DIRECTION},
      {"ZEL_MBFBComm", "null packet", [&] { return ZEL_MBFBComm(d, 1, nullptr, &failed); }, ZELE_NULL_POINTER},
      {"ZEL_MBFBComm", "null failed address", [&] { return ZEL_MBFBComm(d, 1, hugeCommand, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_MBFBComm", "invalid handle", [&] { return ZEL_MBFBComm(kBadHandle, 1, hugeCommand, &failed); },
       ZELE_INVALID_HANDLE},
      {"ZEL_MBFBComm", "length field 65535", [&] { return ZEL_MBFBComm(d, 1, hugeCommand, &failed); },
       ZELE_PACKET_SIZE_TOO_LARGE},
      {"ZEL_MBFBComm", "not a feedback command", [&] { return ZEL_MBFBComm(d, 1, plainCommand, &failed); },
       ZELE_UNSUPPORTED_CASE},
      {"ZEL_UpdateValues", "null response",
       [&] { return ZEL_UpdateValues(nullptr, types, reads, ones, 4, values); }, ZELE_NULL_POINTER},
      {"ZEL_UpdateValues", "null values",
       [&] { return ZEL_UpdateValues(shortResponse, types, reads, ones, 4, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_UpdateValues", "frame count 0",
       [&] { return ZEL_UpdateValues(shortResponse, types, reads, ones, 0, values); }, ZELE_INVALID_VALUE},
      {"ZEL_UpdateValues", "huge frame count",
       [&] { return ZEL_UpdateValues(shortResponse, types, reads, ones, kHuge, values); }, ZELE_INVALID_VALUE},
      {"ZEL_UpdateValues", "INT_MAX values per frame",
       [&] { return ZEL_UpdateValues(shortResponse, types, reads, hugeCounts, 4, values); }, ZELE_INVALID_VALUE},
      {"ZEL_UpdateValues", "length below the header",
       [&] { return ZEL_UpdateValues(shortResponse, types, reads, ones, 1, values); }, ZELE_LENGTH_ERR},
      {"ZEL_UpdateValues", "not a feedback response",
       [&] { return ZEL_UpdateValues(otherFunction, types, reads, ones, 1, values); }, ZELE_INVALID_FUNCTION},

      // Byte layouts: nothing to return, so unusable arguments leave the output alone.
      {"ZEL_ByteArrayToUINT16", "null bytes",
       [&] { return LeavesOutputAlone([](unsigned char* out) { ZEL_ByteArrayToUINT16(nullptr, 0, 2, reinterpret_cast<uint16_t*>(out)); }); },
       kUntouched},
      {"ZEL_ByteArrayToUINT16", "negative start",
       [&] { return LeavesOutputAlone([&](unsigned char* out) { ZEL_ByteArrayToUINT16(packet, -1000000, 2, reinterpret_cast<uint16_t*>(out)); }); },
       kUntouched},
      {"ZEL_ByteArrayToUINT16", "count -1",
       [&] { return LeavesOutputAlone([&](unsigned char* out) { ZEL_ByteArrayToUINT16(packet, 0, -1, reinterpret_cast<uint16_t*>(out)); }); },
       kUntouched},
      {"ZEL_UINT16ToByteArray", "null values",
       [&] { return LeavesOutputAlone([](unsigned char* out) { ZEL_UINT16ToByteArray(nullptr, 0, 2, out); }); },
       kUntouched},
      {"ZEL_UINT16ToByteArray", "negative start",
       [&] { return LeavesOutputAlone([](unsigned char* out) {
           // Valid input values, so only the INT_MIN start is wrong.
           const uint16_t in[2] = {1, 2};
           ZEL_UINT16ToByteArray(in, INT_MIN, 2, out);
         }); },
       kUntouched},
      {"ZEL_ByteArrayToUINT32", "null values", [&] { ZEL_ByteArrayToUINT32(packet, 0, 2, nullptr); return kUntouched; },
       kUntouched},
      {"ZEL_ByteArrayToUINT32", "negative start",
       [&] { return LeavesOutputAlone([&](unsigned char* out) { ZEL_ByteArrayToUINT32(packet, -2, 2, reinterpret_cast<uint32_t*>(out)); }); },
       kUntouched},
      {"ZEL_UINT32ToByteArray", "null bytes", [&] {
         // The output is null, so there is nothing to compare; the row only checks that the call
         // returns within kBound.
         const uint32_t in[2] = {1, 2};
         ZEL_UINT32ToByteArray(in, 0, 2, nullptr);
         return kUntouched;
       },
       kUntouched},
      {"ZEL_UINT32ToByteArray", "count 0",
       [&] { return LeavesOutputAlone([](unsigned char* out) {
           // Count 0 converts nothing, so the output must keep the fill pattern.
           const uint32_t in[2] = {1, 2};
           ZEL_UINT32ToByteArray(in, 0, 0, out);
         }); },
       kUntouched},
      {"ZEL_ByteArrayToINT32", "null bytes",
       [&] { return LeavesOutputAlone([](unsigned char* out) { ZEL_ByteArrayToINT32(nullptr, 0, 2, reinterpret_cast<int32_t*>(out)); }); },
       kUntouched},
      {"ZEL_INT32ToByteArray", "negative start",
       [&] { return LeavesOutputAlone([](unsigned char* out) {
           // Start -1 with valid input values.
           const int32_t in[2] = {1, 2};
           ZEL_INT32ToByteArray(in, -1, 2, out);
         }); },
       kUntouched},
      {"ZEL_ByteArrayToFLOAT32", "count INT_MIN",
       [&] { return LeavesOutputAlone([&](unsigned char* out) { ZEL_ByteArrayToFLOAT32(packet, 0, INT_MIN, reinterpret_cast<float*>(out)); }); },
       kUntouched},
      {"ZEL_FLOAT32ToByteArray", "null values",
       [&] { return LeavesOutputAlone([](unsigned char* out) { ZEL_FLOAT32ToByteArray(nullptr, 0, 2, out); }); },
       kUntouched},

      // IP and MAC texts.
      {"ZEL_NumberToIP", "null text", [&] { return ZEL_NumberToIP(0xC0A80001, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_IPToNumber", "null text", [&] { return ZEL_IPToNumber(nullptr, &ip); }, ZELE_NULL_POINTER},
      {"ZEL_IPToNumber", "null number", [&] { return ZEL_IPToNumber("10.0.0.1", nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_IPToNumber", "over-long text", [&] { return ZEL_IPToNumber(tooLong, &ip); }, ZELE_INVALID_IP},
      {"ZEL_IPToNumber", "empty text", [&] { return ZEL_IPToNumber("", &ip); }, ZELE_INVALID_IP},
      {"ZEL_NumberToMAC", "null text", [&] { return ZEL_NumberToMAC(~0ULL, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_MACToNumber", "null text", [&] { return ZEL_MACToNumber(nullptr, &mac); }, ZELE_NULL_POINTER},
      {"ZEL_MACToNumber", "null number", [&] { return ZEL_MACToNumber("00:11:22:33:44:55", nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_MACToNumber", "over-long text", [&] { return ZEL_MACToNumber(tooLong, &mac); }, ZELE_INVALID_VALUE},

      // Configuration.
      {"ZEL_WriteLibraryConfigS", "null key", [&] { return ZEL_WriteLibraryConfigS(nullptr, 1); },
       ZELE_NULL_POINTER},
      {"ZEL_WriteLibraryConfigS", "over-long key", [&] { return ZEL_WriteLibraryConfigS(tooLong, 1); },
       ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigS", "negative time-out",
       [&] { return ZEL_WriteLibraryConfigS(ZEL_SEND_RECEIVE_TIMEOUT_MS, -1); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigS", "NaN time-out",
       [&] { return ZEL_WriteLibraryConfigS(ZEL_SEND_RECEIVE_TIMEOUT_MS, kNaN); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigS", "infinite time-out",
       [&] { return ZEL_WriteLibraryConfigS(ZEL_USB_SEND_RECEIVE_TIMEOUT_MS, kInf); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigS", "log ring of 1e8 entries",
       [&] { return ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 1e8); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigS", "log ring of 1e9 entries",
       [&] { return ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 1e9); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigS", "negative log ring",
       [&] { return ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, -1); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigS", "stream port 70000",
       [&] { return ZEL_WriteLibraryConfigS(ZEL_STREAM_PORT, 70000); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigS", "NaN sleep factor",
       [&] { return ZEL_WriteLibraryConfigS(ZEL_STREAM_SLEEP_FACTOR, kNaN); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigS", "-infinite sleep factor",
       [&] { return ZEL_WriteLibraryConfigS(ZEL_STREAM_SLEEP_FACTOR, -kInf); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigS", "NaN boolean",
       [&] { return ZEL_WriteLibraryConfigS(ZEL_OLD_FIRMWARE_CHECK, kNaN); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigS", "transfers per second 0",
       [&] { return ZEL_WriteLibraryConfigS(ZEL_STREAM_TRANSFERS_PER_SECOND, 0); },
       ZELE_INVALID_SETTING_OR_CONSTANT},
      {"ZEL_ReadLibraryConfigS", "null key", [&] { return ZEL_ReadLibraryConfigS(nullptr, &value); },
       ZELE_NULL_POINTER},
      {"ZEL_ReadLibraryConfigS", "null value", [&] { return ZEL_ReadLibraryConfigS(ZEL_STREAM_PORT, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_ReadLibraryConfigS", "over-long key", [&] { return ZEL_ReadLibraryConfigS(tooLong, &value); },
       ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigStringS", "null key", [&] { return ZEL_WriteLibraryConfigStringS(nullptr, "1"); },
       ZELE_NULL_POINTER},
      {"ZEL_WriteLibraryConfigStringS", "null text",
       [&] { return ZEL_WriteLibraryConfigStringS(ZEL_STREAM_PORT, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_WriteLibraryConfigStringS", "over-long key", [&] { return ZEL_WriteLibraryConfigStringS(tooLong, "1"); },
       ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigStringS", "over-long number",
       [&] { return ZEL_WriteLibraryConfigStringS(ZEL_STREAM_PORT, tooLong); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigStringS", "negative time-out as text",
       [&] { return ZEL_WriteLibraryConfigStringS(ZEL_SEND_RECEIVE_TIMEOUT_MS, "-1"); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigStringS", "nan as text",
       [&] { return ZEL_WriteLibraryConfigStringS(ZEL_STREAM_SLEEP_FACTOR, "nan"); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_WriteLibraryConfigStringS", "1e999 as text",
       [&] { return ZEL_WriteLibraryConfigStringS(ZEL_STREAM_PORT, "1e999"); }, ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_ReadLibraryConfigStringS", "null key", [&] { return ZEL_ReadLibraryConfigStringS(nullptr, text); },
       ZELE_NULL_POINTER},
      {"ZEL_ReadLibraryConfigStringS", "null text",
       [&] { return ZEL_ReadLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_ReadLibraryConfigStringS", "over-long key", [&] { return ZEL_ReadLibraryConfigStringS(tooLong, text); },
       ZELE_INVALID_CONFIG_VALUE},
      {"ZEL_LoadConfigurationFile", "null name", [&] { return ZEL_LoadConfigurationFile(nullptr); },
       ZELE_NULL_POINTER},

      // Names, types and constants.
      {"ZEL_NamesToAddresses", "count 0", [&] { return ZEL_NamesToAddresses(0, names, addresses, types); },
       ZELE_INVALID_VALUE},
      {"ZEL_NamesToAddresses", "huge count, null addresses",
       [&] { return ZEL_NamesToAddresses(kHuge, names, nullptr, types); }, ZELE_NULL_POINTER},
      {"ZEL_NamesToAddresses", "null names", [&] { return ZEL_NamesToAddresses(kHuge, nullptr, addresses, types); },
       ZELE_NULL_POINTER},
      {"ZEL_NamesToAddresses", "a null name",
       [&] {
         // Outputs sized for the two names the row passes.
         int outAddresses[2];
         int outTypes[2];
         return ZEL_NamesToAddresses(2, namesWithNull, outAddresses, outTypes);
       },
       ZELE_NULL_POINTER},
      {"ZEL_NameToAddress", "null name", [&] { return ZEL_NameToAddress(nullptr, &failed, &handle); },
       ZELE_NULL_POINTER},
      {"ZEL_NameToAddress", "null type", [&] { return ZEL_NameToAddress("DAC0", &failed, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_NameToAddress", "over-long name", [&] { return ZEL_NameToAddress(tooLong, &failed, &handle); },
       ZELE_INVALID_NAME},
      {"ZEL_AddressToType", "null type", [&] { return ZEL_AddressToType(1000, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_AddressToType", "address -1", [&] {
         // A local type output keeps this row from touching the shared arrays.
         int type = 0;
         return ZEL_AddressToType(-1, &type);
       },
       ZELE_INVALID_ADDRESS},
      {"ZEL_AddressesToTypes", "count -1", [&] { return ZEL_AddressesToTypes(-1, addresses, types); },
       ZELE_INVALID_VALUE},
      {"ZEL_AddressesToTypes", "huge count, null types",
       [&] { return ZEL_AddressesToTypes(kHuge, addresses, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_LookupConstantValue", "null scope", [&] { return ZEL_LookupConstantValue(nullptr, "X", &value); },
       ZELE_NULL_POINTER},
      {"ZEL_LookupConstantValue", "null value", [&] { return ZEL_LookupConstantValue("DAC0", "X", nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_LookupConstantValue", "over-long scope", [&] { return ZEL_LookupConstantValue(tooLong, "X", &value); },
       ZELE_INVALID_NAME},
      {"ZEL_LookupConstantName", "null scope", [&] { return ZEL_LookupConstantName(nullptr, 0, text); },
       ZELE_NULL_POINTER},
      {"ZEL_LookupConstantName", "null name", [&] { return ZEL_LookupConstantName("DAC0", 0, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_LookupConstantName", "NaN value", [&] { return ZEL_LookupConstantName("DAC0", kNaN, text); },
       ZELE_INVALID_SETTING_OR_CONSTANT},
      {"ZEL_ErrorToString", "null text", [&] { ZEL_ErrorToString(1224, nullptr); return kUntouched; }, kUntouched},
      {"ZEL_ErrorToString", "code INT_MIN", [&] {
         // Only requires the text written for INT_MIN to end inside the buffer, whatever it says.
         ZEL_ErrorToString(INT_MIN, text);
         return strlen(text) < ZEL_MAX_TEXT_SIZE ? kUntouched : 1;
       },
       kUntouched},

      // Open, close, handle information.
      {"ZEL_Open", "null handle", [&] { return ZEL_Open(0, 0, "ZEL_DEMO_MODE", nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_Open", "connection type 99", [&] { return ZEL_Open(0, 99, "ZEL_DEMO_MODE", &handle); },
       ZELE_INVALID_CONNECTION_TYPE},
      {"ZEL_Open", "connection type INT_MIN", [&] { return ZEL_Open(0, INT_MIN, "ZEL_DEMO_MODE", &handle); },
       ZELE_INVALID_CONNECTION_TYPE},
      {"ZEL_OpenS", "null device type", [&] { return ZEL_OpenS(nullptr, "ANY", "ANY", &handle); },
       ZELE_NULL_POINTER},
      {"ZEL_OpenS", "null handle", [&] { return ZEL_OpenS("ANY", "ANY", "ZEL_DEMO_MODE", nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_OpenS", "over-long device type", [&] { return ZEL_OpenS(tooLong, "ANY", "ANY", &handle); },
       ZELE_UNKNOWN_DEVICE_TYPE_STRING},
      {"ZEL_OpenS", "over-long connection type", [&] { return ZEL_OpenS("ANY", tooLong, "ANY", &handle); },
       ZELE_UNKNOWN_CONNECTION_TYPE_STRING},
      {"ZEL_Close", "invalid handle", [&] { return ZEL_Close(kBadHandle); }, ZELE_INVALID_HANDLE},
      {"ZEL_Close", "handle 0", [&] { return ZEL_Close(0); }, ZELE_INVALID_HANDLE},
      {"ZEL_Close", "handle INT_MIN", [&] { return ZEL_Close(INT_MIN); }, ZELE_INVALID_HANDLE},
      {"ZEL_GetHandleInfo", "invalid handle",
       [&] { return ZEL_GetHandleInfo(kBadHandle, &handle, &handle, &handle, &handle, &handle, &handle); },
       ZELE_INVALID_HANDLE},
      {"ZEL_GetHandleInfo", "all outputs null",
       [&] { return ZEL_GetHandleInfo(d, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, 0},
      {"ZEL_CleanInfo", "unknown info handle", [&] { return ZEL_CleanInfo(kBadHandle); }, ZELE_INVALID_INFO_HANDLE},
      {"ZEL_CleanInfo", "info handle -1", [&] { return ZEL_CleanInfo(-1); }, ZELE_INVALID_INFO_HANDLE},
      {"Internal_ZEL_GetHandles", "null outputs", [&] { return Internal_ZEL_GetHandles(nullptr, nullptr); },
       ZELE_NULL_POINTER},
      {"Internal_ZEL_SetOpenMode", "invalid handle", [&] { return Internal_ZEL_SetOpenMode(kBadHandle, 1); },
       ZELE_INVALID_HANDLE},
      {"Internal_ZEL_OpenAll", "null outputs",
       [&] { return Internal_ZEL_OpenAll(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }, ZELE_NULL_POINTER},

      // Address-list information, listing, reconnection and streaming.
      {"ZEL_ListAll", "null outputs",
       [&] { return ZEL_ListAll(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_ListAllS", "null texts",
       [&] { return ZEL_ListAllS(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_ListAllS", "null device type",
       [&] {
         // A non-null count output, so the refusal must come from the null device type alone.
         int found = -1;
         return ZEL_ListAllS(nullptr, "ANY", &found, nullptr, nullptr, nullptr, nullptr);
       },
       ZELE_NULL_POINTER},
      {"ZEL_ListAllExtended", "huge counts",
       [&] {
         // Huge counts with every array null: the row expects ZELE_NULL_POINTER within kBound.
         return ZEL_ListAllExtended(0, 0, kHuge, nullptr, nullptr, kHuge, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
       },
       ZELE_NULL_POINTER},
      {"ZEL_GetSpecificIPsInfo", "null outputs", [&] { return ZEL_GetSpecificIPsInfo(nullptr, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_GetDeepSearchInfo", "null outputs", [&] { return ZEL_GetDeepSearchInfo(nullptr, &info); },
       ZELE_NULL_POINTER},
      {"ZEL_RegisterDeviceReconnectCallback", "invalid handle",
       [&] { return ZEL_RegisterDeviceReconnectCallback(kBadHandle, nullptr); }, ZELE_INVALID_HANDLE},
      {"ZEL_eStreamStart", "huge scan list", [&] { return ZEL_eStreamStart(d, kHuge, kHuge, nullptr, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_eStreamStart", "NaN rate", [&] {
         // Valid scan list and handle; only the NaN scan rate is wrong.
         double rate = kNaN;
         return ZEL_eStreamStart(d, 10, 4, addresses, &rate);
       },
       ZELE_INVALID_VALUE},
      {"ZEL_eStreamStop", "invalid handle", [&] { return ZEL_eStreamStop(kBadHandle); }, ZELE_INVALID_HANDLE},
      {"ZEL_StreamBurst", "NaN rate, no values", [&] {
         // The largest unsigned sample count with no values buffer: the null pointer must be
         // reported first.
         double rate = kNaN;
         return ZEL_StreamBurst(d, 4, addresses, &rate, 0xFFFFFFFFu, nullptr);
       },
       ZELE_NULL_POINTER},
      {"ZEL_StreamBurst", "NaN rate", [&] {
         // One sample and a buffer, so the NaN rate alone draws ZELE_INVALID_VALUE.
         double rate = kNaN;
         return ZEL_StreamBurst(d, 4, addresses, &rate, 1, values);
       },
       ZELE_INVALID_VALUE},
      {"ZEL_GetStreamTCPReceiveBufferStatus", "null outputs",
       [&] { return ZEL_GetStreamTCPReceiveBufferStatus(d, nullptr, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_eStreamRead", "null data", [&] { return ZEL_eStreamRead(d, nullptr, nullptr, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_eStreamReadNoWait", "count -1",
       [&] { return ZEL_eStreamReadNoWait(d, -1, values, nullptr, nullptr, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_SetStreamCallback", "no stream", [&] { return ZEL_SetStreamCallback(d, nullptr, nullptr); },
       ZELE_NO_STREAM_RUNNING},
      {"ZEL_InitializeAperiodicStreamOut", "bad index, infinite rate",
       [&] { return ZEL_InitializeAperiodicStreamOut(d, -1, -1, kInf); }, ZELE_INVALID_STREAM_OUT_INDEX},
      {"ZEL_InitializeAperiodicStreamOut", "infinite rate",
       [&] { return ZEL_InitializeAperiodicStreamOut(d, 0, 1000, kInf); }, ZELE_INVALID_VALUE},
      {"ZEL_InitializeAperiodicStreamOut", "rate 0", [&] { return ZEL_InitializeAperiodicStreamOut(d, 0, 1000, 0); },
       ZELE_INVALID_VALUE},
      {"ZEL_WriteAperiodicStreamOut", "huge count, null values",
       [&] { return ZEL_WriteAperiodicStreamOut(d, 0, kHuge, nullptr, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_WriteAperiodicStreamOut", "bad index",
       [&] { return ZEL_WriteAperiodicStreamOut(d, 4, 1, values, &freeValues); }, ZELE_INVALID_STREAM_OUT_INDEX},
      {"ZEL_WriteAperiodicStreamOut", "not configured",
       [&] { return ZEL_WriteAperiodicStreamOut(d, 3, 1, values, &freeValues); }, ZELE_STREAM_OUT_NOT_INITIALIZED},
      {"ZEL_PeriodicStreamOut", "NaN rate, null values",
       [&] { return ZEL_PeriodicStreamOut(d, 0, 0, kNaN, kHuge, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_PeriodicStreamOut", "negative count",
       [&] { return ZEL_PeriodicStreamOut(d, 0, 1000, 1000, -5, values); }, ZELE_INVALID_VALUE},
      {"ZEL_PeriodicStreamOut", "NaN rate", [&] { return ZEL_PeriodicStreamOut(d, 0, 1000, kNaN, 1, values); },
       ZELE_INVALID_VALUE},
      {"ZEL_PeriodicStreamOut", "rate above 100000",
       [&] { return ZEL_PeriodicStreamOut(d, 0, 1000, 100000.5, 1, values); }, ZELE_INVALID_VALUE},

      // Thermocouples.
      {"ZEL_TCVoltsToTemp", "type 0", [&] { return ZEL_TCVoltsToTemp(0, 0.001, 300, &tempK); }, ZELE_INVALID_VALUE},
      {"ZEL_TCVoltsToTemp", "null output", [&] { return ZEL_TCVoltsToTemp(6001, 0.001, 300, nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_TCVoltsToTemp", "NaN volts", [&] { return ZEL_TCVoltsToTemp(6001, kNaN, 300, &tempK); },
       ZELE_VOLTAGE_OUT_OF_RANGE},
      {"ZEL_TCVoltsToTemp", "infinite volts", [&] { return ZEL_TCVoltsToTemp(6001, kInf, 300, &tempK); },
       ZELE_VOLTAGE_OUT_OF_RANGE},
      {"ZEL_TCVoltsToTemp", "NaN cold junction", [&] { return ZEL_TCVoltsToTemp(6001, 0.001, kNaN, &tempK); },
       ZELE_TEMPERATURE_OUT_OF_RANGE},
      {"ZEL_TCVoltsToTemp", "-infinite cold junction",
       [&] { return ZEL_TCVoltsToTemp(6001, 0.001, -kInf, &tempK); }, ZELE_TEMPERATURE_OUT_OF_RANGE},

      // Timing.
      {"ZEL_GetHostTick", "", [&] { return ZEL_GetHostTick() >= 0 ? kUntouched : 1; }, kUntouched},
      {"ZEL_GetHostTick32Bit", "null outputs", [&] { ZEL_GetHostTick32Bit(nullptr, nullptr); return kUntouched; },
       kUntouched},
      {"ZEL_StartInterval", "negative period", [&] { return ZEL_StartInterval(77, -1); }, ZELE_INVALID_VALUE},
      {"ZEL_StartInterval", "period INT_MIN", [&] { return ZEL_StartInterval(INT_MIN, INT_MIN); },
       ZELE_INVALID_VALUE},
      {"ZEL_WaitForNextInterval", "unknown interval", [&] { return ZEL_WaitForNextInterval(kBadHandle, &skipped); },
       ZELE_INVALID_INTERVAL_HANDLE},
      {"ZEL_WaitForNextInterval", "null skipped count", [&] {
         // Starts interval 78 with a period of 1 so the handle exists and only the null
         // skipped-count pointer is wrong; this EXPECT reports under the row's trace, and the
         // interval is cleaned up whatever the code.
         EXPECT_EQ(0, ZEL_StartInterval(78, 1));
         int code = ZEL_WaitForNextInterval(78, nullptr);
         ZEL_CleanInterval(78);
         return code;
       },
       ZELE_NULL_POINTER},
      {"ZEL_CleanInterval", "unknown interval", [&] { return ZEL_CleanInterval(kBadHandle); },
       ZELE_INVALID_INTERVAL_HANDLE},

      // Log.
      {"ZEL_Log", "null text", [&] { return ZEL_Log(ZEL_ERROR, nullptr); }, ZELE_NULL_POINTER},
      {"ZEL_Log", "level INT_MAX, over-long text", [&] { return ZEL_Log(INT_MAX, tooLong); }, ZELE_LOG_NOT_OPEN},
      {"ZEL_Log", "level INT_MIN", [&] { return ZEL_Log(INT_MIN, "x"); }, ZELE_LOG_NOT_OPEN},
      {"ZEL_ResetLog", "log never opened", [&] { return ZEL_ResetLog(); }, ZELE_LOG_NOT_OPEN},

      // Constants loading last: a bad load must not leave the library worse, but the rows above need the map.
      {"ZEL_LoadConstantsFromString", "null text", [&] { return ZEL_LoadConstantsFromString(nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_LoadConstantsFromString", "over-long garbage", [&] { return ZEL_LoadConstantsFromString(tooLong); },
       ZELE_INVALID_CONSTANTS_FILE},
      {"ZEL_LoadConstantsFromFile", "null name", [&] { return ZEL_LoadConstantsFromFile(nullptr); },
       ZELE_NULL_POINTER},
      {"ZEL_LoadConstantsFromFile", "missing file",
       [&] { return ZEL_LoadConstantsFromFile(missingFile.c_str()); }, ZELE_CONSTANTS_FILE_NOT_FOUND},
      {"ZEL_LoadConstants", "after a failed load", [&] {
         // After the failed loads above, the call only has to return within kBound.
         ZEL_LoadConstants();
         return kUntouched;
       },
       kUntouched},
      {"ZEL_CloseAll", "twice", [&] { return ZEL_CloseAll() + ZEL_CloseAll(); }, 0},
  };
  // Failures are reported per row inside Sweep; the call count is kept for the report.
  size_t made = Sweep(calls);

  // Every exported function was called.
  std::ifstream list(std::string(ZEL_TEST_SOURCE_DIR) + "/api/exported_symbols.txt");
  // The list holds whitespace-separated names, and each must appear among the called functions;
  // called names missing from the list go unreported.
  std::string symbol;
  size_t exported = 0;
  while (list >> symbol) {
    ++exported;
    EXPECT_TRUE(called.count(symbol)) << symbol << " is not in the sweep";
  }
  // Pins the list's length, so adding an export means updating this count and adding rows for it.
  EXPECT_EQ(87u, exported);
  // Adds the call count to the test's XML report.
  RecordProperty("calls", static_cast<int>(made));
  std::printf("bad-argument sweep: %zu calls over %zu functions\n", made, called.size());
}

// Each refused write must leave the value read back before it unchanged, compared exactly as
// doubles.
TEST_F(BadArgumentSweepTest, RefusedSettingsKeepTheirOldValue) {
  struct Case {
    const char* key;
    double refused;
  };
  // Covers negative, zero, too-large and infinite values; ports are refused at 0 and 65536.
  const Case cases[] = {
      {ZEL_SEND_RECEIVE_TIMEOUT_MS, -1},       {ZEL_USB_SEND_RECEIVE_TIMEOUT_MS, -5},
      {ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 1e8},    {ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 1e9},
      {ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, -1},     {ZEL_STREAM_PORT, 0},
      {ZEL_RPC_HEARTBEAT_PORT, 65536},         {ZEL_LIMIT_NUM_BYTES_PER_PACKET, 0},
      {ZEL_STREAM_BUFFER_MAX_NUM_SECONDS, -1}, {ZEL_STREAM_SLEEP_FACTOR, 0},
      {ZEL_STREAM_SLEEP_FACTOR, kInf},         {ZEL_AUTO_RECONNECT_WAIT_MS, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.refused));
    double before = 0;
    // ASSERT stops the test when a key cannot be read, since comparing values would then mean
    // nothing.
    ASSERT_EQ(0, ZEL_ReadLibraryConfigS(c.key, &before));
    EXPECT_EQ(ZELE_INVALID_CONFIG_VALUE, ZEL_WriteLibraryConfigS(c.key, c.refused));
    double after = 0;
    ASSERT_EQ(0, ZEL_ReadLibraryConfigS(c.key, &after));
    EXPECT_EQ(before, after);
  }
  // The alias refuses for all its targets, which keep their values.
  double usb = 0;
  // The USB time-out is read before the refused write to the general time-out, then compared after
  // it.
  ASSERT_EQ(0, ZEL_ReadLibraryConfigS(ZEL_USB_SEND_RECEIVE_TIMEOUT_MS, &usb));
  EXPECT_EQ(ZELE_INVALID_CONFIG_VALUE, ZEL_WriteLibraryConfigStringS(ZEL_SEND_RECEIVE_TIMEOUT_MS, "-3000"));
  double usbAfter = 0;
  ASSERT_EQ(0, ZEL_ReadLibraryConfigS(ZEL_USB_SEND_RECEIVE_TIMEOUT_MS, &usbAfter));
  EXPECT_EQ(usb, usbAfter);
  // The bounds themselves are accepted.
  EXPECT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 1000000));
  EXPECT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 0));
  EXPECT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_SEND_RECEIVE_TIMEOUT_MS, 0));
  EXPECT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_PORT, 65535));
}
