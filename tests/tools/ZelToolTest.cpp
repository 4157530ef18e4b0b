// The zel command-line tool, run as a child process against simulated devices on loopback addresses.
// Every file key of the child points into this program's folder; broadcasting, deep search and the
// process registry stay off.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "support/ProgramRun.h"
#include "support/SuiteFolderEnvironment.h"
#include "support/WaitUntil.h"
#include "zelsim/SimDevicesTest.h"
#include "zelsim/StreamSignal.h"

namespace {

constexpr int kTimeoutMs = 300;
// Bound in milliseconds for a child run to end; Run and the terminal test fail the test when zel
// is still going after 20 seconds.
constexpr int kRunBoundMs = 20000;
constexpr uint32_t kHeronSerial = 470010001;
constexpr uint32_t kWrenSerial = 440010002;

// Registered at static initialization, so Google Test owns the environment and runs its SetUp
// before any test; the cast only recovers the derived type. Every test of this program then shares
// its one "zel_tools" folder for logs, lists and CSV files.
testsupport::SuiteFolderEnvironment* const kEnvironment = static_cast<testsupport::SuiteFolderEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new testsupport::SuiteFolderEnvironment("zel_tools")));

// Splits on newlines; a trailing newline adds no empty last element ("a\nb\n" gives two lines),
// and empty text gives none, which the error test relies on when it counts stderr lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

// Splits a CSV row on commas; getline drops a trailing empty field, so "1,2," gives two fields and
// a row missing its last value fails the four-field checks.
std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> fields;
  std::istringstream in(row);
  std::string field;
  while (std::getline(in, field, ',')) {
    fields.push_back(field);
  }
  return fields;
}

// A parse failure is a non-fatal failure that shows the reader's errors and the text; the test
// still goes on with whatever value came back.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << "\n" << text;
  return value;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whole lines of a file that is being written: a last line without its end is left out.
size_t CompleteLines(const std::string& path) {
  // A file the child has not created yet reads as empty and counts 0, so polling can start before
  // the stream begins writing.
  std::string content = testsupport::ReadAll(path);
  size_t count = 0;
  for (char c : content) {
    count += c == '\n' ? 1 : 0;
  }
  return count;
}

// Each test starts with a fresh specific-IPs list holding only the devices already started, which
// is none until StartDevices runs; tests that need a device rewrite the list afterwards.
class ZelToolTest : public zelsim::SimDevicesTest {
 protected:
  void SetUp() override { WriteSpecificIPs(); }

  // The list is written again after StartDevices because the simulator's address is known only
  // once it runs.
  void StartHeron() {
    zelsim::SimDeviceConfig heron;
    heron.serial = kHeronSerial;
    StartDevices({heron});
    WriteSpecificIPs();
  }

  // The started devices' addresses, in a list file of this test's own.
  void WriteSpecificIPs() {
    // numRuns is shared with Start's run names, so every list file and run gets a new number and a
    // list an earlier run used is never rewritten; e.g. SetUp writes ips_1, StartHeron ips_2, and
    // the first Start names its run zel_3.
    ipsFile = kEnvironment->File("ips_" + std::to_string(++numRuns) + ".txt");
    std::ofstream file(ipsFile);
    for (size_t i = 0; i < NumDevices(); ++i) {
      file << Sim(i).Address() << "\n";
    }
  }

  // Every child gets these pairs before its own arguments: with RPC, broadcast and deep search
  // off, searches reach only the addresses in ipsFile, and every file key points into the
  // environment's folder.
  std::vector<std::string> Settings() const {
    std::vector<std::string> settings;
    auto set = [&](const std::string& key, const std::string& value) {
      settings.push_back("--set");
      settings.push_back(key + "=" + value);
    };
    set(ZEL_RPC_ENABLE, "0");
    set(ZEL_SCAN_INADDR_BROADCAST_ENABLED, "0");
    set(ZEL_DEEP_SEARCH_ENABLED, "0");
    set(ZEL_CONSTANTS_FILE, std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json");
    set(ZEL_DEBUG_LOG_FILE, kEnvironment->File("zel_cli.log"));
    set(ZEL_AUTO_IPS_FILE, kEnvironment->File("auto_ips.json"));
    set(ZEL_SPECIFIC_IPS_FILE, ipsFile);
    // All four timeouts get kTimeoutMs, keeping any open or exchange that gets no answer short.
    for (const char* key : {ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS,
                            ZEL_ETHERNET_OPEN_TIMEOUT_MS, ZEL_WIFI_OPEN_TIMEOUT_MS}) {
      set(key, std::to_string(kTimeoutMs));
    }
    return settings;
  }

  std::unique_ptr<testsupport::ProgramRun> Start(
      const std::vector<std::string>& arguments,
      testsupport::ProgramRun::Stderr stderrTo = testsupport::ProgramRun::Stderr::kFile) {
    // The caller's arguments follow the settings, so a test can add its own --set pairs ahead of
    // the command.
    std::vector<std::string> all = Settings();
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::unique_ptr<testsupport::ProgramRun>(new testsupport::ProgramRun(
        ZEL_CLI_PATH, all, kEnvironment->Dir(), "zel_" + std::to_string(++numRuns), stderrTo));
  }

  // Runs zel to its end; a run that does not end within the bound fails the test.
  std::unique_ptr<testsupport::ProgramRun> Run(const std::vector<std::string>& arguments) {
    std::unique_ptr<testsupport::ProgramRun> run = Start(arguments);
    // The run is returned even when it did not end, so the caller's checks still show its output.
    EXPECT_TRUE(run->Wait(kRunBoundMs)) << "zel did not end";
    return run;
  }

  // Runs zel and expects it to succeed; returns its standard output.
  std::string Output(const std::vector<std::string>& arguments) {
    std::unique_ptr<testsupport::ProgramRun> run = Run(arguments);
    // Success means exit status 0 and nothing at all on standard error.
    EXPECT_EQ(0, run->ExitCode()) << run->Err();
    EXPECT_EQ("", run->Err());
    return run->Out();
  }

  std::string HeronIP() { return Sim(0).Address(); }

  uint16_t ReadSimRegister(uint16_t address) {
    uint8_t bytes[2] = {0, 0};
    EXPECT_TRUE(Dev(0).ReadRegisters(address, 1, bytes).Ok());
    // Registers are big-endian: bytes {0x10, 0x92} give 0x1092, that is 4242.
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  }

  // Passed as ZEL_SPECIFIC_IPS_FILE by Settings, so it must be written before Start.
  std::string ipsFile;
  int numRuns = 0;
};

TEST_F(ZelToolTest, HelpListsEveryCommand) {
  std::string help = Output({"--help"});
  // In the help listing each command is indented by two spaces and followed by a space; each
  // command's own --help must print its usage line.
  for (const char* command : {"list", "info", "read", "write", "stream", "log"}) {
    EXPECT_TRUE(Contains(help, std::string("  ") + command + " ")) << command << " missing from:\n" << help;
    EXPECT_TRUE(Contains(Output({command, "--help"}), std::string("Usage: zel ") + command));
  }
}

TEST_F(ZelToolTest, ListShowsEveryDeviceAsTableAndJson) {
  zelsim::SimDeviceConfig heron;
  heron.serial = kHeronSerial;
  zelsim::SimDeviceConfig wren;
  wren.model = "wren";
  wren.serial = kWrenSerial;
  wren.medium = zelsim::SimMedium::kWifi;
  StartDevices({heron, wren});
  WriteSpecificIPs();

  std::vector<std::string> table = Lines(Output({"list"}));
  // One header line plus one row for each of the two devices.
  ASSERT_EQ(3u, table.size());
  std::vector<std::string> expected = {"HERON ETHERNET " + std::to_string(kHeronSerial) + " " + Sim(0).Address(),
                                       "WREN WIFI " + std::to_string(kWrenSerial) + " " + Sim(1).Address()};
  std::vector<std::string> rows;
  // Columns are padded with varying runs of spaces, so each row is rejoined with single spaces
  // before comparing, e.g. "HERON   ETHERNET" becomes "HERON ETHERNET".
  for (const std::string& line : table) {
    std::istringstream words(line);
    std::string word, row;
    while (words >> word) {
      row += (row.empty() ? "" : " ") + word;
    }
    rows.push_back(row);
  }
  EXPECT_EQ("TYPE MEDIUM SERIAL ADDRESS", rows[0]);
  // The search does not fix the order of devices, so either order passes.
  EXPECT_TRUE((rows[1] == expected[0] && rows[2] == expected[1]) ||
              (rows[1] == expected[1] && rows[2] == expected[0]))
      << rows[1] << "\n"
      << rows[2];

  Json::Value devices = ParseJson(Output({"list", "--json"}));
  ASSERT_TRUE(devices.isArray());
  ASSERT_EQ(2u, devices.size());
  for (const Json::Value& device : devices) {
    // The JSON array has no fixed order either, so each entry is matched to its simulator by
    // serial number.
    bool isHeron = device["serial"].asUInt() == kHeronSerial;
    EXPECT_EQ(isHeron ? "HERON" : "WREN", device["type"].asString());
    EXPECT_EQ(isHeron ? ZEL_dtHERON : ZEL_dtWREN, device["typeCode"].asInt());
    EXPECT_EQ(isHeron ? "ETHERNET" : "WIFI", device["medium"].asString());
    EXPECT_EQ(Sim(isHeron ? 0 : 1).Address(), device["address"].asString());
  }

  // The type narrows the search as ZEL_ListAllS does.
  Json::Value wrens = ParseJson(Output({"list", "--type", "WREN", "--json"}));
  ASSERT_EQ(1u, wrens.size());
  EXPECT_EQ(kWrenSerial, wrens[0]["serial"].asUInt());
}

TEST_F(ZelToolTest, InfoShowsTheDeviceFoundBySerialNumberOrAddress) {
  StartHeron();
  char firmware[32];
  // The tool's firmware text is compared against "%.7g" of the simulator's value, so 1.0 is
  // expected as "1".
  snprintf(firmware, sizeof(firmware), "%.7g", Dev(0).Firmware());
  std::vector<std::string> lines = Lines(Output({"info", std::to_string(kHeronSerial)}));
  std::vector<std::string> expected = {"type:             HERON",
                                       "medium:           ETHERNET",
                                       "serial:           " + std::to_string(kHeronSerial),
                                       "address:          " + HeronIP() + ":502",
                                       std::string("firmware:         ") + firmware,
                                       "max packet bytes: " + std::to_string(Dev(0).MaxPacketBytes())};
  EXPECT_EQ(expected, lines);

  Json::Value info = ParseJson(Output({"info", HeronIP(), "--json"}));
  EXPECT_EQ("HERON", info["type"].asString());
  EXPECT_EQ(kHeronSerial, info["serial"].asUInt());
  EXPECT_EQ(HeronIP(), info["address"].asString());
  EXPECT_FLOAT_EQ(Dev(0).Firmware(), info["firmware"].asFloat());
  EXPECT_EQ(Dev(0).MaxPacketBytes(), info["maxPacketBytes"].asInt());

  // DEMO as identifier gives a device of type DEMO, with neither serial number nor address.
  Json::Value demo = ParseJson(Output({"info", "DEMO", "--json"}));
  EXPECT_EQ("DEMO", demo["type"].asString());
}

TEST_F(ZelToolTest, ReadResolvesNamesAndAddresses) {
  StartHeron();
  uint8_t value[2] = {0x03, 0x09};  // 777
  // The value is written straight into the simulator at 55110, so reading it as TEST_UINT16 and as
  // 55110:UINT16 proves both resolve to the same register.
  ASSERT_TRUE(Dev(0).WriteRegisters(55110, 1, value).Ok());
  std::vector<std::string> lines =
      Lines(Output({"read", HeronIP(), "TEST_UINT16", "60028", "55110:UINT16", "DEVICE_NAME_DEFAULT"}));
  // A bare 60028 is accepted with no type, unlike 1234 in the error cases, since the JSON read
  // below shows SERIAL_NUMBER at that address as UINT32.
  std::vector<std::string> expected = {"TEST_UINT16 = 777", "60028 = " + std::to_string(kHeronSerial),
                                       "55110:UINT16 = 777", "DEVICE_NAME_DEFAULT = " + Dev(0).Name()};
  EXPECT_EQ(expected, lines);

  Json::Value values = ParseJson(Output({"read", HeronIP(), "SERIAL_NUMBER", "TEST_UINT16", "--json"}));
  ASSERT_EQ(2u, values.size());
  EXPECT_EQ("SERIAL_NUMBER", values[0]["name"].asString());
  EXPECT_EQ(60028, values[0]["address"].asInt());
  EXPECT_EQ("UINT32", values[0]["type"].asString());
  EXPECT_EQ(kHeronSerial, values[0]["value"].asUInt());
  EXPECT_EQ(777, values[1]["value"].asInt());
}

TEST_F(ZelToolTest, WriteThenReadBack) {
  StartHeron();
  EXPECT_EQ("", Output({"write", HeronIP(), "TEST_UINT16=4242", "TEST_INT32=-5", "DAC0=2.5"}));
  // Checked through the simulator, not through the tool, so a write and read that fail alike
  // cannot pass.
  EXPECT_EQ(4242, ReadSimRegister(55110));
  std::vector<std::string> expected = {"TEST_UINT16 = 4242", "TEST_INT32 = -5", "DAC0 = 2.5"};
  EXPECT_EQ(expected, Lines(Output({"read", HeronIP(), "TEST_UINT16", "TEST_INT32", "DAC0"})));
}

// The stream's CSV holds the simulator's signal: with raw codes, each value is the code the device sent
// for that channel and scan.
TEST_F(ZelToolTest, StreamWritesTheSignalAsCsv) {
  StartHeron();
  std::string csv = kEnvironment->File("stream.csv");
  const int scans = 250;
  // With binary stream values on, each CSV value is the raw code, so it can be compared exactly
  // with the simulator's signal.
  EXPECT_EQ("", Output({"--set", std::string(ZEL_STREAM_AIN_BINARY) + "=1", "stream", HeronIP(), "--channels",
                        "AIN0,AIN1", "--rate", "1000", "--scans", std::to_string(scans), "--csv", csv}));
  std::vector<std::string> lines = Lines(testsupport::ReadAll(csv));
  ASSERT_EQ(static_cast<size_t>(scans + 1), lines.size());
  EXPECT_EQ("scan,time_s,AIN0,AIN1", lines[0]);
  for (int scan = 0; scan < scans; ++scan) {
    std::vector<std::string> fields = Fields(lines[scan + 1]);
    ASSERT_EQ(4u, fields.size()) << lines[scan + 1];
    EXPECT_EQ(std::to_string(scan), fields[0]);
    // time_s is scan divided by the 1000 Hz rate: scan 100 gives 0.1.
    EXPECT_NEAR(scan / 1000.0, std::stod(fields[1]), 1e-6);
    EXPECT_EQ(zelsim::StreamSignal::Code(0, scan), std::stoi(fields[2])) << "scan " << scan;
    // AIN1 is checked against the code of address 2, AIN0 against address 0.
    EXPECT_EQ(zelsim::StreamSignal::Code(2, scan), std::stoi(fields[3])) << "scan " << scan;
  }
  // The tool may exit before the simulator has seen the stream stop, so the check polls for up to
  // two seconds.
  EXPECT_TRUE(testsupport::WaitUntil([&]() { return !Dev(0).Stream().Running(); }, 2000));
}

// On a terminal the stream shows how it goes on one line that it rewrites, and ends it.
TEST_F(ZelToolTest, StreamShowsItsStatusOnATerminal) {
  StartHeron();
  // Standard error is a terminal here, so the tool shows its rewritten status line instead of
  // staying silent.
  std::unique_ptr<testsupport::ProgramRun> run =
      Start({"stream", HeronIP(), "--channels", "AIN0", "--rate", "2000", "--scans", "1000", "--csv",
             kEnvironment->File("status.csv")},
            testsupport::ProgramRun::Stderr::kTerminal);
  ASSERT_TRUE(run->Wait(kRunBoundMs));
  EXPECT_EQ(0, run->ExitCode());
  std::string status = run->Err();
  EXPECT_TRUE(Contains(status, "\rscans 1000  rate ")) << status;
  for (const char* part : {"/s  device backlog ", "  host backlog ", "  skipped 0"}) {
    EXPECT_TRUE(Contains(status, part)) << status;
  }
  // The status line must be ended with a newline once the stream stops.
  EXPECT_EQ('\n', status.empty() ? ' ' : status.back());
  // 1000 scans plus the header give 1001 complete lines.
  EXPECT_EQ(CompleteLines(kEnvironment->File("status.csv")), 1001u);
}

TEST_F(ZelToolTest, LogTellsWhereItIsAndHowToTurnItOn) {
  std::string off = Output({"log"});
  // This environment sets only the log file, so the mode reads NEVER, and the output names the
  // --set that turns logging on.
  EXPECT_TRUE(Contains(off, "mode:  NEVER")) << off;
  EXPECT_TRUE(Contains(off, "--set ZEL_DEBUG_LOG_MODE=CONTINUOUS")) << off;

  Json::Value on = ParseJson(Output({"--set", "ZEL_DEBUG_LOG_MODE=CONTINUOUS", "log", "--json"}));
  EXPECT_EQ("CONTINUOUS", on["mode"].asString());
  EXPECT_EQ("ZEL_INFO", on["level"].asString());
  // The reported file is the one Settings gives every child.
  EXPECT_EQ(kEnvironment->File("zel_cli.log"), on["file"].asString());
}

// Every failure is one line on standard error, nothing on standard output, and the exit status says
// whether the arguments (2) or the library (1) refused.
struct ErrorCase {
  const char* name;
  std::vector<std::string> arguments;  // "IP" stands for the simulated device's address
  int exitCode;
  const char* message;
};

class ZelToolErrorTest : public ZelToolTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ZelToolErrorTest, GivesOneLineAndAnExitStatus) {
  StartHeron();
  std::vector<std::string> arguments = GetParam().arguments;
  for (std::string& argument : arguments) {
    // "IP" is swapped for the simulator's address, known only once StartHeron has run.
    if (argument == "IP") {
      argument = HeronIP();
    }
  }
  std::unique_ptr<testsupport::ProgramRun> run = Run(arguments);
  EXPECT_EQ(GetParam().exitCode, run->ExitCode());
  EXPECT_EQ("", run->Out());
  std::string err = run->Err();
  EXPECT_EQ(1u, Lines(err).size()) << err;
  // rfind from position 0 is 0 only when stderr starts with "zel: ".
  EXPECT_EQ(0u, err.rfind("zel: ", 0)) << err;
  EXPECT_TRUE(Contains(err, GetParam().message)) << err;
}

// Each case's name becomes its test's name; exit status 2 marks arguments the tool refused itself,
// and 1 a library refusal whose message carries the library's error number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZelToolErrorTest,
    ::testing::Values(
        ErrorCase{"UnknownCommand", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
        ErrorCase{"NoCommand", {}, 2, "no command"}, ErrorCase{"UnknownOption", {"list", "--bogus"}, 2, "--bogus"},
        ErrorCase{"MissingIdentifier", {"read"}, 2, "needs ID"},
        ErrorCase{"UnknownName", {"read", "IP", "NO_SUCH_REGISTER"}, 1, "zel: error 1294: "},
        ErrorCase{"AddressWithoutType", {"read", "IP", "1234"}, 2, "1234:UINT16"},
        ErrorCase{"UnknownDataType", {"read", "IP", "1234:WORD"}, 2, "unknown data type"},
        ErrorCase{"DeviceNotFound", {"info", "470099999"}, 1, "zel: error 1227: "},
        ErrorCase{"MalformedValue", {"write", "IP", "TEST_UINT16=abc"}, 2, "'abc' is no UINT16 value"},
        ErrorCase{"ValueOutOfRange", {"write", "IP", "TEST_UINT16=70000"}, 2, "'70000' is no UINT16 value"},
        ErrorCase{"NotAnAssignment", {"write", "IP", "TEST_UINT16"}, 2, "not NAME=VALUE"},
        ErrorCase{"NegativeRate", {"stream", "IP", "--channels", "AIN0", "--rate", "-5"}, 2, "--rate"},
        ErrorCase{"WordForRate", {"stream", "IP", "--channels", "AIN0", "--rate", "fast"}, 2, "--rate"},
        ErrorCase{"EmptyChannels", {"stream", "IP", "--channels", ""}, 2, "--channels"},
        ErrorCase{"EmptyChannelInList", {"stream", "IP", "--channels", "AIN0,,AIN1"}, 2, "--channels"},
        ErrorCase{
            "SecondsAndScans", {"stream", "IP", "-c", "AIN0", "--seconds", "1", "--scans", "5"}, 2, "not both"},
        ErrorCase{"UnknownKey", {"--set", "NO_SUCH_KEY=1", "log"}, 1, "zel: error 1299: "},
        ErrorCase{"SetWithoutValue", {"--set", "ZEL_RPC_ENABLE", "log"}, 2, "KEY=VALUE"},
        ErrorCase{"UnwritableCsv",
                  {"stream", "IP", "-c", "AIN0", "--scans", "5", "--csv", "/nonexistent/x.csv"},
                  1,
                  "cannot write"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// SIGINT or SIGTERM ends a stream at once: the device stops streaming and is closed, the program ends
// with status 0 and the CSV holds whole rows only. With a read of five seconds' scans pending, the
// signal must still end it promptly.
TEST_F(ZelToolTest, SignalStopsTheStreamAndLeavesWholeRows) {
  StartHeron();
  struct SignalCase {
    int signal;
    const char* scansPerRead;
    size_t linesBeforeSignal;
  };
  // SIGINT reads 50 scans at a time and waits for the header plus two rows; SIGTERM reads 5000
  // scans at a time, which at 1000 Hz takes five seconds, so it waits only for the header and the
  // signal arrives while that read is pending.
  for (const SignalCase& signalCase : {SignalCase{SIGINT, "50", 3}, SignalCase{SIGTERM, "5000", 1}}) {
    SCOPED_TRACE(signalCase.signal);
    std::string csv = kEnvironment->File("signal_" + std::to_string(signalCase.signal) + ".csv");
    std::unique_ptr<testsupport::ProgramRun> run =
        Start({"stream", HeronIP(), "--channels", "AIN0,AIN1", "--rate", "1000", "--seconds", "30",
               "--scans-per-read", signalCase.scansPerRead, "--csv", csv});
    // Both must hold: the simulator is streaming and the CSV already has the wanted lines.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&]() { return Dev(0).Stream().Running() && CompleteLines(csv) >= signalCase.linesBeforeSignal; }, 10000))
        << run->Err();
    auto signalled = std::chrono::steady_clock::now();
    run->Signal(signalCase.signal);
    ASSERT_TRUE(run->Wait(5000));
    // Under three seconds, shorter than the five-second read, so a signal that only took effect
    // after the pending read would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));
    EXPECT_EQ(0, run->ExitCode()) << run->Err();
    EXPECT_EQ("", run->Err());
    // The simulator must have stopped streaming by the time the child has exited.
    EXPECT_FALSE(Dev(0).Stream().Running());

    std::string content = testsupport::ReadAll(csv);
    ASSERT_FALSE(content.empty());
    // A last character other than a newline would mean a partial row.
    EXPECT_EQ('\n', content.back());
    std::vector<std::string> lines = Lines(content);
    EXPECT_EQ("scan,time_s,AIN0,AIN1", lines[0]);
    EXPECT_GE(lines.size(), signalCase.linesBeforeSignal);
    for (size_t row = 1; row < lines.size(); ++row) {
      std::vector<std::string> fields = Fields(lines[row]);
      ASSERT_EQ(4u, fields.size()) << lines[row];
      // Rows must number scans from 0 without gaps, so no scan is lost or written twice before the
      // signal.
      EXPECT_EQ(std::to_string(row - 1), fields[0]);
    }
  }
}

}  // namespace
